"""What a cleaning would find (LoadOrder.cleaning(), plugin_dump --cleaning --json),
against the same counts worked out from the files by the reader written apart from the
library (plugin_reader.py) and zlib's CRC-32: ITM by the rule, two versions the same
when their types, their flags but the compressed flag and their inflated payloads are
equal."""

import json
import subprocess
import zlib

import kestrel
import pytest

from plugin_reader import COMPRESSED, DELETED_FLAG, LoadOrder
from support import corpus, environment_path, sample_data

# Deleted records of these types are "UDR".
PLACED = {"REFR", "PGRE", "PMIS", "ACHR", "ACRE", "PARW", "PBAR", "PBEA", "PCON", "PFLA", "PHZD"}


def same(a, b):
    return a.type == b.type and (a.flags & ~COMPRESSED) == (b.flags & ~COMPRESSED) and a.payload() == b.payload()


def expected_cleaning(folder):
    order = LoadOrder.from_folder(folder)
    versions = {}  # load-order id -> [(entry, record)] in the order read
    for entry, record in order.records():
        versions.setdefault(order.resolve(entry, record.stored_id), []).append((entry, record))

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
            own = [r for e, r in defined if e is origin and r.stored_id >> 24 >= len(origin.plugin.masters)]
            if not own or not same(record, own[-1]):
                continue
            winner = defined[-1][1] is record
            if winner and any(not same(other, own[-1]) for _, other in defined):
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


@pytest.mark.parametrize("folder", [corpus, sample_data], ids=["corpus", "sample"])
def test_counts_crcs_and_ids_are_the_readers(folder):
    data = folder()
    expected = expected_cleaning(data)
    assert kestrel.load(data, cleaning=True).cleaning() == expected

    dump = environment_path("KESTREL_PLUGIN_DUMP")
    written = subprocess.run([dump, "--data", data, "--cleaning", "--json"], check=True, capture_output=True)
    assert json.loads(written.stdout) == expected


def test_cleaning_needs_the_load_to_look():
    with pytest.raises(ValueError, match="cleaning=True"):
        kestrel.load(corpus()).cleaning()
