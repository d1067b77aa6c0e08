"""What the module's tests share: where their data is, plugin files written for a test,
plugin_dump's JSON for a data folder, and the check that a to_dict() value is what the
dump wrote for it.

The checks here are an oracle of their own: they know the dump only as parsed JSON,
and the attribute spelling only as the rule "an underscore before each capital,
lowered"."""

import json
import math
import os
import re
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import kestrel
import pytest

# The record maps of a LoadOrder under the dump's lists.
MAPS = {
    "REFR": "object_refs",
    "CLMT": "climates",
    "NPC_": "npcs",
    "CONT": "containers",
    "GMST": "game_settings",
    "WRLD": "worlds",
    "NAVM": "navmeshes",
}

NON_FINITE = {"nan": math.nan, "inf": math.inf, "-inf": -math.inf}


def environment_path(name):
    value = os.environ.get(name)
    if not value or not Path(value).exists():
        pytest.skip(f"{name} does not name an existing path")
    return Path(value)


def corpus():
    folder = environment_path("KESTREL_CORPUS_DIR") / "blank"
    if not folder.is_dir():
        pytest.skip(f"no corpus at {folder}")
    return folder


def sample_data():
    return environment_path("KESTREL_SAMPLE_DATA")


def make_data(folder, lines, files=()):
    """A data folder in folder: the corpus files named in files, and "loadorder.txt"
    holding lines."""
    folder.mkdir(exist_ok=True)
    for name in files:
        shutil.copy(corpus() / name, folder / name)
    (folder / "loadorder.txt").write_text("".join(line + "\n" for line in lines))
    return folder


def chunk(code, data):
    """A chunk as a plugin file stores it: its four-letter type, its 16-bit size, its data."""
    return code + struct.pack("<H", len(data)) + data


def record(code, form_id, payload, flags=0, version_control=0, form_version=0):
    """A record: its 24-byte header and payload, deflated (behind its size) when flags
    has the compressed flag 0x00040000."""
    if flags & 0x00040000:
        payload = struct.pack("<I", len(payload)) + zlib.compress(payload)
    return code + struct.pack("<IIIIHH", len(payload), flags, form_id, version_control, form_version, 0) + payload


def plugin(masters=(), records=()):
    """A plugin file's bytes: a TES4 header naming masters, then the records (bytes)."""
    header = chunk(b"HEDR", struct.pack("<fII", 1.7, 0, 0x800))
    for master in masters:
        header += chunk(b"MAST", master.encode() + b"\0") + chunk(b"DATA", bytes(8))
    return record(b"TES4", 0, header) + b"".join(records)


def dump(data, *options):
    """plugin_dump's JSON document for the data folder."""
    program = environment_path("KESTREL_PLUGIN_DUMP")
    result = subprocess.run([str(program), "--data", str(data), *options], capture_output=True, check=True)
    return json.loads(result.stdout)


def attribute(key):
    """A dump key in Python spelling: navMeshRefs -> nav_mesh_refs."""
    return re.sub("([A-Z])", lambda match: "_" + match.group(1).lower(), key)


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def assert_same(dumped, value, path="$"):
    """value, as to_dict() gives it, is what the dump wrote (dumped, as json parsed it): the
    same keys, lists and values, a float the 32-bit float the dump's number stands for
    (or its "nan", "inf", "-inf")."""
    if isinstance(value, float):
        if isinstance(dumped, str):
            assert dumped in NON_FINITE, f"{path}: the dump has {dumped!r}, to_dict {value!r}"
            expected = NON_FINITE[dumped]
            assert math.isnan(value) if math.isnan(expected) else value == expected, path
            return
        assert isinstance(dumped, (int, float)) and not isinstance(dumped, bool), f"{path}: {dumped!r}"
        assert float32(dumped) == value, f"{path}: the dump has {dumped!r}, to_dict {value!r}"
        return
    if isinstance(value, dict):
        assert isinstance(dumped, dict), f"{path}: the dump has {dumped!r}"
        assert dumped.keys() == value.keys(), f"{path}: keys {sorted(dumped)} against {sorted(value)}"
        for key, item in value.items():
            assert_same(dumped[key], item, f"{path}.{key}")
        return
    if isinstance(value, list):
        assert isinstance(dumped, list) and len(dumped) == len(value), f"{path}: lengths differ"
        for index, (dumped_item, item) in enumerate(zip(dumped, value)):
            assert_same(dumped_item, item, f"{path}[{index}]")
        return
    assert type(dumped) is type(value) and dumped == value, f"{path}: the dump has {dumped!r}, to_dict {value!r}"


# What a record header reads again from its file when asked: attributes that are no dump key.
READ_ON_DEMAND = {"editor_id", "placement"}


def assert_attributes_match(view, dumped, path="$"):
    """view's attributes are the dumped object's keys in Python spelling, holding its values
    (methods, and what is read on demand, aside)."""
    names = {
        name
        for name in dir(view)
        if not name.startswith("_")
        and not (isinstance(view, kestrel.RecordHeader) and name in READ_ON_DEMAND)
        and not callable(getattr(type(view), name))
    }
    assert names == {attribute(key) for key in dumped}, path
    for key, dumped_value in dumped.items():
        name = attribute(key)
        assert_value_matches(getattr(view, name), dumped_value, f"{path}.{name}")


def assert_value_matches(value, dumped, path):
    if hasattr(value, "to_dict"):
        assert_attributes_match(value, dumped, path)
    elif isinstance(value, (tuple, kestrel.ListView)):
        assert isinstance(dumped, list) and len(value) == len(dumped), f"{path}: lengths differ"
        for index, (item, dumped_item) in enumerate(zip(value, dumped)):
            assert_value_matches(item, dumped_item, f"{path}[{index}]")
    else:
        assert_same(dumped, value, path)
