"""The load against a reader of the same files written apart from the library
(plugin_reader.py): the same load order, and for every load-order id the header of the
last file's definition; and what each record reads again from its file: its file, editor
id, chunks, placement and, for a container, its items' load-order ids."""

import kestrel
import pytest

from plugin_reader import LoadOrder
from support import corpus, sample_data


@pytest.fixture(scope="module", params=[corpus, sample_data], ids=["corpus", "sample"])
def both(request):
    data = request.param()
    return kestrel.load(data), LoadOrder.from_folder(data)


def test_every_record_is_the_last_definition_the_reader_finds(both):
    loaded, order = both
    assert [(entry.file, entry.light, entry.index) for entry in loaded.entries] == [
        (entry.name, entry.is_light, entry.index) for entry in order.entries
    ]
    winners = order.winners()
    assert len(loaded.records) == len(winners)
    for form_id, (entry, record) in winners.items():
        header = loaded.records[form_id]
        assert (header.type, header.data_size, header.flags, header.version_control, header.form_version) == (
            record.type,
            record.data_size,
            record.flags,
            record.version_control,
            record.form_version,
        ), f"{form_id:#010x} of {entry.name}"


def test_every_record_reads_again_as_the_reader_reads_it(both):
    loaded, order = both
    for form_id, (entry, record) in order.winners().items():
        header = loaded.records[form_id]
        where = f"{form_id:#010x} of {entry.name}"
        assert header.file == entry.name, where
        assert header.editor_id == record.editor_id, where
        assert header.chunks() == record.chunks(), where
        placement = record.placement
        if placement is None or placement.parent_cell is None:
            assert header.placement is None, where
            continue
        assert header.placement.position == pytest.approx(placement.position, abs=0), where
        assert header.placement.rotation == pytest.approx(placement.rotation, abs=0), where
        assert header.placement.parent_cell == order.resolve(entry, placement.parent_cell), where
        world = None if placement.world is None else order.resolve(entry, placement.world)
        assert header.placement.world == world, where


def test_container_items_resolve_as_the_reader_resolves_them(both):
    loaded, order = both
    containers = 0
    for form_id, (entry, record) in order.winners().items():
        if record.type != "CONT":
            continue
        items = [body for name, body in record.chunks() if name == "CNTO"]
        expected = [order.resolve(entry, int.from_bytes(body[:4], "little")) for body in items]
        assert [item.resolved_form_id for item in loaded.containers[form_id].objects] == expected
        containers += 1
    assert containers > 0 or not loaded.containers


def test_every_cell_lists_the_references_that_stand_in_it(both):
    loaded, order = both
    cells = {}
    for form_id, header in loaded.records.items():
        placement = header.placement
        if placement is not None:
            cells.setdefault(placement.parent_cell, []).append(form_id)
    for cell, references in cells.items():
        assert loaded.references_in(cell) == tuple(sorted(references))
    assert loaded.references_in(0xFFFFFFFF) == ()
