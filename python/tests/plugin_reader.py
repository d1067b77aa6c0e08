"""A reader of plugin files for the tests, written from the file format alone and apart
from the library, so that what the library reports can be checked against it: every
record with the file it came from, where it lies, the groups around it, its chunks
(inflated, "XXXX" folded), its editor id, its placement, and its form ids in load-order
numbering. Standard library only; slow and simple on purpose: every size is checked and
a fault raises ReadError.

    order = LoadOrder.from_folder("data")          # "loadorder.txt" and its files
    for entry, record in order.records():         # file order, load order
        print(entry.name, hex(order.resolve(entry, record.stored_id)), record.editor_id)

Run as a program, it prints one JSON line per record of a data folder (file, formId,
type, offset, editorId, placement) for comparisons at sizes the tests do not load."""

import json
import struct
import sys
import zlib
from dataclasses import dataclass, field
from pathlib import Path

HEADER = struct.Struct("<4sIIIIHH")  # type, size, flags, form id, version control, form version, unknown
CHUNK = struct.Struct("<4sH")
COMPRESSED = 0x00040000
MASTER_FLAG = 0x1
LIGHT_FLAG = 0x200
DELETED_FLAG = 0x20
PLACED_TYPES = {"REFR", "ACHR", "PGRE", "PMIS", "PHZD", "PARW", "PBAR", "PBEA", "PCON", "PFLA"}
CELL_CHILDREN_GROUPS = {6, 8, 9}
WORLD_CHILDREN_GROUP = 1


class ReadError(Exception):
    pass


def text(data):
    """A string chunk as the library gives text: one character per byte, up to the first NUL."""
    return data.split(b"\0", 1)[0].decode("latin-1")


@dataclass
class Placement:
    position: tuple
    rotation: tuple
    parent_cell: object  # stored id, in the file's own numbering; None outside any cell's group
    world: object  # stored id, or None outside any world


@dataclass
class Record:
    file: "PluginFile" = field(repr=False)
    type: str
    data_size: int
    flags: int
    stored_id: int
    version_control: int
    form_version: int
    unknown: int
    offset: int  # of the 24-byte header in the file
    groups: tuple  # (group type, label as a little-endian uint32) around it, outermost first

    def payload(self):
        start = self.offset + HEADER.size
        data = self.file.data[start : start + self.data_size]
        if not self.flags & COMPRESSED:
            return data
        if len(data) < 4:
            raise ReadError(f"{self.file.name}: compressed record at {self.offset:#x} has no size")
        (size,) = struct.unpack_from("<I", data)
        inflated = zlib.decompress(data[4:])
        if len(inflated) != size:
            raise ReadError(f"{self.file.name}: record at {self.offset:#x} inflates to {len(inflated)}, not {size}")
        return inflated

    def chunks(self):
        """(four-letter type, bytes) in order; an "XXXX" chunk gives the size of the next
        chunk and is not listed itself."""
        data = self.payload()
        chunks = []
        position = 0
        extended = None
        while position < len(data):
            if len(data) - position < CHUNK.size:
                raise ReadError(f"{self.file.name}: chunk header cut short in record at {self.offset:#x}")
            code, size = CHUNK.unpack_from(data, position)
            position += CHUNK.size
            if extended is not None:
                size, extended = extended, None
            if position + size > len(data):
                raise ReadError(f"{self.file.name}: chunk {code!r} runs past record at {self.offset:#x}")
            body = data[position : position + size]
            position += size
            if code == b"XXXX":
                if size != 4:
                    raise ReadError(f"{self.file.name}: XXXX of {size} bytes at {self.offset:#x}")
                (extended,) = struct.unpack("<I", body)
                continue
            chunks.append((code.decode("latin-1"), body))
        if extended is not None:
            raise ReadError(f"{self.file.name}: XXXX with nothing after it at {self.offset:#x}")
        return chunks

    def chunk(self, code):
        return next((body for name, body in self.chunks() if name == code), None)

    @property
    def editor_id(self):
        body = self.chunk("EDID")
        return None if body is None else text(body)

    @property
    def placement(self):
        """Position, rotation and the enclosing cell and world, stored ids; None unless a
        placed type with a DATA chunk of 24 bytes."""
        if self.type not in PLACED_TYPES:
            return None
        body = self.chunk("DATA")
        if body is None or len(body) != 24:
            return None
        values = struct.unpack("<6f", body)
        cell = next((label for kind, label in reversed(self.groups) if kind in CELL_CHILDREN_GROUPS), None)
        world = next((label for kind, label in reversed(self.groups) if kind == WORLD_CHILDREN_GROUP), None)
        return Placement(values[:3], values[3:], cell, world)


@dataclass
class PluginFile:
    name: str
    data: bytes = field(repr=False)
    header_flags: int = 0
    masters: list = field(default_factory=list)
    records: list = field(default_factory=list, repr=False)  # every record but TES4, in file order

    @property
    def is_light(self):
        return self.name.lower().endswith(".esl") or bool(self.header_flags & LIGHT_FLAG)


def read_plugin(path, name=None):
    path = Path(path)
    plugin = PluginFile(name or path.name, path.read_bytes())
    data = plugin.data

    def walk(start, end, groups):
        position = start
        while position < end:
            if end - position < HEADER.size:
                raise ReadError(f"{plugin.name}: header cut short at {position:#x}")
            code, size, flags, form_id, vc, fv, unknown = HEADER.unpack_from(data, position)
            if code == b"GRUP":
                if size < HEADER.size or position + size > end:
                    raise ReadError(f"{plugin.name}: group at {position:#x} of size {size}")
                label, kind = struct.unpack_from("<Ii", data, position + 8)
                walk(position + HEADER.size, position + size, groups + ((kind, label),))
                position += size
                continue
            if position + HEADER.size + size > end:
                raise ReadError(f"{plugin.name}: record at {position:#x} runs past its group or file")
            record = Record(plugin, code.decode("latin-1"), size, flags, form_id, vc, fv, unknown, position, groups)
            if record.type == "TES4":
                plugin.header_flags = flags
                plugin.masters = [text(body) for name, body in record.chunks() if name == "MAST"]
            else:
                plugin.records.append(record)
            position += HEADER.size + size

    walk(0, len(data), ())
    return plugin


@dataclass
class Entry:
    name: str
    plugin: PluginFile = field(repr=False)
    is_light: bool
    index: int

    @property
    def prefix(self):
        return 0xFE000000 | (self.index << 12) if self.is_light else self.index << 24


class LoadOrder:
    """Files in load order, numbered as the game numbers them: standard files 0, 1, ...
    and light files (".esl" or the light flag) 0, 1, ... apart. Every file must load."""

    def __init__(self, files):
        self.entries = []
        counts = {False: 0, True: 0}
        for name, path in files:
            plugin = read_plugin(path, name)
            light = plugin.is_light
            self.entries.append(Entry(name, plugin, light, counts[light]))
            counts[light] += 1

    @classmethod
    def from_folder(cls, folder):
        folder = Path(folder)
        # Names of files are the file system's text, as os.fsdecode gives them.
        lines = (folder / "loadorder.txt").read_bytes().decode("utf-8", "surrogateescape").splitlines()
        names = [line.strip() for line in lines if line.strip() and not line.startswith("#")]
        return cls([(name, folder / name) for name in names])

    def entry(self, name):
        """The last entry of that name, ignoring case; None when there is none."""
        return next((entry for entry in reversed(self.entries) if entry.name.lower() == name.lower()), None)

    def resolve(self, entry, stored_id):
        """A form id of entry's file in load-order numbering: its top byte indexes the
        file's masters, anything past them is the file itself; a master in no load order
        is read at index 0, as the library reads it."""
        top = stored_id >> 24
        target = entry
        if top < len(entry.plugin.masters):
            target = self.entry(entry.plugin.masters[top])
            if target is None:
                return stored_id & 0xFFFFFF
        mask = 0xFFF if target.is_light else 0xFFFFFF
        return target.prefix | (stored_id & mask)

    def records(self):
        for entry in self.entries:
            for record in entry.plugin.records:
                yield entry, record

    def winners(self):
        """Load-order id -> (entry, record) of the last definition."""
        return {self.resolve(entry, record.stored_id): (entry, record) for entry, record in self.records()}


def main(folder):
    order = LoadOrder.from_folder(folder)
    for form_id, (entry, record) in sorted(order.winners().items()):
        placement = record.placement
        line = {"file": entry.name, "formId": form_id, "type": record.type, "offset": record.offset,
                "editorId": record.editor_id, "placement": None}
        if placement:
            line["placement"] = {"position": placement.position, "rotation": placement.rotation,
                                 "parentCell": None if placement.parent_cell is None else order.resolve(entry, placement.parent_cell),
                                 "world": None if placement.world is None else order.resolve(entry, placement.world)}
        print(json.dumps(line))


if __name__ == "__main__":
    main(sys.argv[1])
