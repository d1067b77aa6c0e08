"""Through Python, a load gives exactly the records and fields plugin_dump --json writes
(to_dict against the parsed JSON, attributes by their Python spelling), and the
document plugin_dump --overrides writes."""

import kestrel
import pytest

from support import MAPS, assert_attributes_match, assert_same, corpus, dump, sample_data

# Of the sample's navigation meshes (most of its JSON), those compared.
NAVMESH_SAMPLES = 150


def assert_lists_match(loaded, document, types):
    """Each of the dump's record lists for types, and "all" for the records listed there,
    against the records of the load."""
    for type_code in types:
        records = getattr(loaded, MAPS[type_code])
        for dumped in document[type_code]:
            record = records[dumped["formId"]]
            assert_same(dumped, record.to_dict(), f"{type_code} {dumped['formId']:#x}")
            assert_attributes_match(record, dumped, f"{type_code} {dumped['formId']:#x}")
    for dumped in document["all"]:
        header = loaded.records[dumped["formId"]]
        assert_same(dumped, header.to_dict(), f"all {dumped['formId']:#x}")
        assert_attributes_match(header, dumped, f"all {dumped['formId']:#x}")


def test_the_corpus_gives_the_whole_dump():
    data = corpus()
    loaded = kestrel.load(data)
    document = dump(data, "--json")

    assert_same(document["loadOrder"], [entry.to_dict() for entry in loaded.entries])
    assert loaded.counts == document["counts"]
    assert len(loaded.records) == len(document["all"])
    for type_code, name in MAPS.items():
        assert len(getattr(loaded, name)) == len(document[type_code]), type_code
    assert_lists_match(loaded, document, MAPS)


def test_the_sample_data_gives_the_dump():
    data = sample_data()
    loaded = kestrel.load(data)
    # Every record but the navigation meshes in one document, a spread of those in another.
    other_types = sorted({header.type for header in loaded.records.values()} - {"NAVM"})
    document = dump(data, "--json", *[option for type_code in other_types for option in ("--type", type_code)])
    assert loaded.counts == document["counts"]
    assert_same(document["loadOrder"], [entry.to_dict() for entry in loaded.entries])
    decoded = [type_code for type_code in MAPS if type_code != "NAVM"]
    for type_code in decoded:
        assert len(getattr(loaded, MAPS[type_code])) == len(document[type_code]), type_code
    assert len(document["all"]) == len(loaded.records) - len(loaded.navmeshes)
    assert_lists_match(loaded, document, decoded)

    navmesh_ids = sorted(loaded.navmeshes)
    chosen = navmesh_ids[:: max(1, len(navmesh_ids) // NAVMESH_SAMPLES)] + navmesh_ids[-1:]
    options = [option for form_id in chosen for option in ("--form-id", str(form_id))]
    navmeshes = dump(data, "--json", "--type", "NAVM", *options)
    assert len(navmeshes["NAVM"]) == len(set(chosen))
    assert_lists_match(loaded, navmeshes, ["NAVM"])


@pytest.mark.parametrize("data", [corpus, sample_data], ids=["corpus", "sample"])
def test_overrides_are_the_dump_overrides(data):
    folder = data()
    loaded = kestrel.load(folder, overrides=True)
    document = dump(folder, "--overrides")
    assert document["overrides"], "the data defines some ids more than once"
    assert_same(document, loaded.overrides())


def test_history_lists_every_definition_in_the_order_read():
    folder = corpus()
    loaded = kestrel.load(folder, overrides=True)
    document = dump(folder, "--overrides")
    for overridden in document["overrides"]:
        assert_same(overridden["files"], loaded.history(overridden["formId"]))
    overridden_ids = {overridden["formId"] for overridden in document["overrides"]}
    defined_once = next(form_id for form_id in loaded.records if form_id not in overridden_ids)
    assert len(loaded.history(defined_once)) == 1
    assert loaded.history(defined_once)[0]["master"] is None
    assert loaded.history(0xFFFFFFFF) == []


def test_overrides_need_a_load_that_follows_them():
    loaded = kestrel.load(corpus())
    with pytest.raises(ValueError, match="overrides=True"):
        loaded.overrides()
    with pytest.raises(ValueError, match="overrides=True"):
        loaded.history(0x800)
