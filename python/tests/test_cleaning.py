"""What a cleaning would find (LoadOrder.cleaning(), plugin_dump --cleaning --json) and
which overrides are identical (plugin_dump --overrides), against the same worked out
from the files by the reader written apart from the library (plugin_reader.py) and
zlib's CRC-32, on the real corpus, the sample data and a load order written here whose
files number their form ids each their own way.

Two versions are the same when their types are equal, their flags are equal but for
the compressed flag, and their chunk lists (inflated, "XXXX" folded) have the same types
and sizes in order with equal data, where a byte may differ only as the top byte of a
4-byte little-endian value whose three bytes below are equal, whose top bytes both name
a master in the load order or the file itself, and which resolve to one load-order id."""

import errno
import json
import struct
import subprocess
import zlib

import kestrel
import pytest

from plugin_reader import COMPRESSED, DELETED_FLAG, LoadOrder
from support import chunk, corpus, environment_path, plugin, record, sample_data

# Deleted records of these types are "UDR".
PLACED = {"REFR", "PGRE", "PMIS", "ACHR", "ACRE", "PARW", "PBAR", "PBEA", "PCON", "PFLA", "PHZD"}


def resolve_value(order, entry, value):
    """The load-order id of a 4-byte value as a form id of entry's file; None when its
    top byte names neither a master in the load order nor the file itself."""
    masters = entry.plugin.masters
    top = value >> 24
    if top > len(masters) or (top < len(masters) and order.entry(masters[top]) is None):
        return None
    return order.resolve(entry, value) if value else 0


def same_data(order, entry_a, a, entry_b, b):
    if a == b:
        return True
    last = None
    for at, (x, y) in enumerate(zip(a, b)):
        if x == y:
            continue
        # The top byte of a value that lies in the chunk, whose three bytes below are equal.
        if at < 3 or (last is not None and at - last < 4):
            return False
        lower = int.from_bytes(a[at - 3 : at], "little")
        resolved = resolve_value(order, entry_a, x << 24 | lower)
        if resolved is None or resolved != resolve_value(order, entry_b, y << 24 | lower):
            return False
        last = at
    return True


def same(order, entry_a, a, entry_b, b):
    if a.type != b.type or (a.flags & ~COMPRESSED) != (b.flags & ~COMPRESSED):
        return False
    chunks_a, chunks_b = a.chunks(), b.chunks()
    if [(code, len(data)) for code, data in chunks_a] != [(code, len(data)) for code, data in chunks_b]:
        return False
    return all(same_data(order, entry_a, x, entry_b, y) for (_, x), (_, y) in zip(chunks_a, chunks_b))


def definitions(order):
    """Load-order id -> [(entry, record)] in the order read."""
    versions = {}
    for entry, record in order.records():
        versions.setdefault(order.resolve(entry, record.stored_id), []).append((entry, record))
    return versions


def expected_cleaning(folder):
    order = LoadOrder.from_folder(folder)
    versions = definitions(order)
    files = []
    for entry in order.entries:
        masters = entry.plugin.masters
        itm = []
        for record in entry.plugin.records:
            top = record.stored_id >> 24
            if top >= len(masters):
                continue
            origin = order.entry(masters[top])
            if origin is None:
                continue
            form_id = order.resolve(entry, record.stored_id)
            defined = versions[form_id]
            before = defined[: next(i for i, (_, r) in enumerate(defined) if r is record)]
            own = [(e, r) for e, r in before if e is origin and r.stored_id >> 24 >= len(origin.plugin.masters)]
            if not own or not same(order, *own[-1], entry, record):
                continue
            winner = defined[-1][1] is record
            if winner and any(not same(order, *own[-1], e, other) for e, other in defined):
                continue
            itm.append(form_id)
        deleted = [r for r in entry.plugin.records if r.flags & DELETED_FLAG]
        files.append(
            {
                "file": entry.name,
                "crc32": f"{zlib.crc32(entry.plugin.data):08X}",
                "itm": len(itm),
                "udr": sum(r.type in PLACED for r in deleted),
                "nav": sum(r.type == "NAVM" for r in deleted),
                "itmFormIds": sorted(itm),
            }
        )
    return {"files": files}


def expected_identical(folder):
    """Load-order id -> [(file, identical, master)] of every id defined more than once,
    and file -> its identical count: an override is identical when it is the same as the
    latest earlier version from a file its own names as a master."""
    order = LoadOrder.from_folder(folder)
    overrides = {}
    counts = {entry.name: 0 for entry in order.entries}
    for form_id, defined in definitions(order).items():
        listed = []
        for index, (entry, record) in enumerate(defined):
            masters = [order.entry(name) for name in entry.plugin.masters]
            earlier = next(
                ((e, r) for e, r in reversed(defined[:index]) if e is not entry and any(e is m for m in masters)),
                None,
            )
            is_override = record.stored_id >> 24 < len(entry.plugin.masters)
            identical = earlier is not None and is_override and same(order, *earlier, entry, record)
            counts[entry.name] += identical
            listed.append([entry.name, identical, earlier[0].name if earlier else None])
        if len(defined) > 1:
            overrides[form_id] = listed
    return overrides, counts


# The files below: Lib.esm numbers nothing but itself; Base.esm lists Lib.esm and numbers
# itself 1; the plugins list Base.esm at 2 (Patch.esp), at 0 (Changer.esp, Restorer.esp)
# and Lib.esm at 1 (Restorer.esp); Light.esl is a light master; Absent.esp names a master
# in no load order. Each record's expected fate is known by construction.
LOAD_ORDER = ["Lib.esm", "Extra.esm", "Base.esm", "Light.esl", "Patch.esp", "Changer.esp", "Restorer.esp",
              "Late.esp", "LightPatch.esp", "Absent.esp"]
# By the rule, and so by construction.
ITM = {
    "Patch.esp": [0x02000800, 0x02000802],
    "Restorer.esp": [0x02000800, 0x02000803],
    "LightPatch.esp": [0xFE000A01],
}


def nav_mesh(form_id, flags=0):
    """A mesh in no world or cell, with no vertices, triangles or links."""
    data = struct.pack("<IIII", 12, 0x5A5A5A5A, 0, 0) + bytes(20) + struct.pack("<I", 0) + bytes(32)
    return record(b"NAVM", form_id, chunk(b"NVNM", data), flags)


def form_list(form_id, name, ids, flags=0, version_control=0):
    payload = chunk(b"EDID", name + b"\0") + b"".join(chunk(b"LNAM", id.to_bytes(4, "little")) for id in ids)
    return record(b"FLST", form_id, payload, flags, version_control)


def static(form_id, name):
    return record(b"STAT", form_id, chunk(b"EDID", name + b"\0"))


def renumbered(folder):
    folder.mkdir()
    files = {
        "Lib.esm": plugin([], [static(0x900, b"Lib")]),
        "Extra.esm": plugin([], [static(0x801, b"Extra")]),
        "Base.esm": plugin(
            ["Lib.esm"],
            [
                form_list(0x01000800, b"List", [0x01000801, 0x900]),
                form_list(0x01000802, b"Packed", [0x01000801, 0x900]),
                form_list(0x01000803, b"Moved", [0x01000801]),
                form_list(0x01000804, b"Restored", [0x01000801]),
                form_list(0x01000805, b"Pointer", [0x900]),
                static(0x01000801, b"Thing"),
                record(b"REFR", 0x01000806, chunk(b"NAME", (0x01000801).to_bytes(4, "little"))),
                nav_mesh(0x01000807),
            ],
        ),
        "Light.esl": plugin(["Lib.esm"], [form_list(0x01000A01, b"Glow", [0x01000A02, 0x900]), static(0x01000A02, b"Lamp")]),
        "Patch.esp": plugin(
            ["Lib.esm", "Extra.esm", "Base.esm"],
            [
                form_list(0x02000800, b"List", [0x02000801, 0x900], version_control=0x00ABCDEF),
                form_list(0x02000802, b"Packed", [0x02000801, 0x900], flags=COMPRESSED),
                form_list(0x02000803, b"Moved", [0x801]),
                record(b"REFR", 0x02000806, chunk(b"NAME", (0x02000801).to_bytes(4, "little")), DELETED_FLAG),
                nav_mesh(0x02000807, DELETED_FLAG),
                record(b"REFR", 0x03000900, chunk(b"NAME", (0x02000801).to_bytes(4, "little")), DELETED_FLAG),
            ],
        ),
        "Changer.esp": plugin(["Base.esm"], [form_list(0x804, b"Restored", [0x801, 0x801])]),
        "Restorer.esp": plugin(
            ["Base.esm", "Lib.esm"],
            [
                form_list(0x804, b"Restored", [0x801]),
                form_list(0x803, b"Moved", [0x801]),
                form_list(0x800, b"List", [0x801, 0x01000900]),
            ],
        ),
        "LightPatch.esp": plugin(["Light.esl", "Lib.esm"], [form_list(0xA01, b"Glow", [0xA02, 0x01000900])]),
        "Absent.esp": plugin(
            ["Lib.esm", "Missing.esm", "Base.esm"],
            [form_list(0x02000805, b"Pointer", [0x01000900]), static(0x01000900, b"Lib")],
        ),
        # Changes Base.esm's 0x803 once more after Restorer.esp restored it.
        "Late.esp": plugin(["Base.esm"], [form_list(0x803, b"Moved again", [0x801])]),
    }
    for name, data in files.items():
        (folder / name).write_bytes(data)
    (folder / "loadorder.txt").write_text("".join(name + "\n" for name in LOAD_ORDER))
    return folder


@pytest.fixture(params=["corpus", "sample", "renumbered"])
def folder(request, tmp_path):
    if request.param == "renumbered":
        return renumbered(tmp_path / "data")
    return corpus() if request.param == "corpus" else sample_data()


def test_counts_crcs_and_ids_are_the_readers(folder):
    expected = expected_cleaning(folder)
    assert kestrel.load(folder, cleaning=True).cleaning() == expected

    dump = environment_path("KESTREL_PLUGIN_DUMP")
    written = subprocess.run([dump, "--data", folder, "--cleaning", "--json"], check=True, capture_output=True)
    assert json.loads(written.stdout) == expected


def test_the_reader_finds_what_the_files_were_written_to_hold(tmp_path):
    expected = expected_cleaning(renumbered(tmp_path / "data"))
    found = {file["file"]: file["itmFormIds"] for file in expected["files"] if file["itmFormIds"]}
    assert found == ITM
    udr_nav = {file["file"]: (file["udr"], file["nav"]) for file in expected["files"] if file["udr"] or file["nav"]}
    assert udr_nav == {"Patch.esp": (2, 1)}


def test_identical_overrides_are_the_readers(folder):
    overrides, counts = expected_identical(folder)
    dump = environment_path("KESTREL_PLUGIN_DUMP")
    written = json.loads(subprocess.run([dump, "--data", folder, "--overrides"], check=True, capture_output=True).stdout)
    assert {
        entry["formId"]: [[file["file"], file["identical"], file["master"]] for file in entry["files"]]
        for entry in written["overrides"]
    } == overrides
    assert {file["file"]: file["identical"] for file in written["files"]} == counts


@pytest.mark.parametrize("view", ["cleaning", "overrides"])
def test_a_file_changed_before_its_versions_are_compared_again_raises(tmp_path, view):
    folder = renumbered(tmp_path / "data")
    patch = folder / "Patch.esp"

    def progress(done, listed, read):
        # After the last entry: the load is done, the comparisons not yet.
        if done == listed:
            with open(patch, "ab") as file:
                file.write(b"more")

    with pytest.raises(OSError, match="Patch.esp has changed since it was loaded") as raised:
        kestrel.load(folder, progress=progress, **{view: True})
    assert raised.value.errno == errno.ESTALE
    assert raised.value.filename == str(patch)


def test_cleaning_needs_the_load_to_look():
    with pytest.raises(ValueError, match="cleaning=True"):
        kestrel.load(corpus()).cleaning()
