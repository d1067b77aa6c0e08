"""Compares a load with the independent reader of plugin files (plugin_reader.py) on a
data folder too large for the tests: for every record the load keeps, its file, editor
id, chunks, placement and, for a container, its items' load-order ids. Prints each
difference and a count; exits with 1 when there is any. Run with the module on
PYTHONPATH:

    PYTHONPATH=build/release/python python3 python/tests/compare_with_reader.py DIR
"""

import sys

import kestrel

from plugin_reader import LoadOrder


def differences(folder):
    loaded = kestrel.load(folder)
    order = LoadOrder.from_folder(folder)
    winners = order.winners()
    if len(winners) != len(loaded.records):
        yield f"{len(loaded.records)} records loaded, {len(winners)} read"
    for form_id, (entry, record) in winners.items():
        header = loaded.records.get(form_id)
        where = f"{form_id:#010x} {record.type} of {entry.name}"
        if header is None:
            yield f"{where}: not loaded"
            continue
        if header.file != entry.name:
            yield f"{where}: file {header.file}"
        if header.editor_id != record.editor_id:
            yield f"{where}: editor id {header.editor_id!r}, read {record.editor_id!r}"
        if header.chunks() != record.chunks():
            yield f"{where}: chunks differ"
        placement = record.placement
        if placement is None or placement.parent_cell is None:
            if header.placement is not None:
                yield f"{where}: a placement, read none"
        else:
            world = None if placement.world is None else order.resolve(entry, placement.world)
            expected = (tuple(placement.position), tuple(placement.rotation),
                        order.resolve(entry, placement.parent_cell), world)
            got = header.placement
            if got is None or (got.position, got.rotation, got.parent_cell, got.world) != expected:
                yield f"{where}: placement {got}, read {expected}"
        if record.type == "CONT":
            items = [order.resolve(entry, int.from_bytes(body[:4], "little"))
                     for name, body in record.chunks() if name == "CNTO"]
            if [item.resolved_form_id for item in loaded.containers[form_id].objects] != items:
                yield f"{where}: container items differ"


def main(folder):
    count = 0
    for difference in differences(folder):
        print(difference)
        count += 1
    print(f"{count} differences")
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
