"""The load against a reader of the same files written apart from the library
(plugin_reader.py): the same load order, and for every load-order id the header of the
last file's definition."""

import kestrel
import pytest

from plugin_reader import LoadOrder
from support import corpus, sample_data


@pytest.mark.parametrize("folder", [corpus, sample_data], ids=["corpus", "sample"])
def test_every_record_is_the_last_definition_the_reader_finds(folder):
    data = folder()
    loaded = kestrel.load(data)
    order = LoadOrder.from_folder(data)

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
