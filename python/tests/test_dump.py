"""Through Python, a load gives exactly the records and fields plugin_dump --json writes
(to_dict against the parsed JSON, attributes by their Python spelling), and the
document plugin_dump --overrides writes."""

import os
import shutil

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


def cut_after(data, file, folder):
    """A data folder whose load order is data's up to file, its files linked from data."""
    folder.mkdir()
    lines = []
    for line in (data / "loadorder.txt").read_text().splitlines():
        lines.append(line)
        if line == file:
            break
    for line in lines:
        if (data / line).is_file():
            (folder / line).symlink_to(data / line)
    (folder / "loadorder.txt").write_text("".join(line + "\n" for line in lines))
    return folder


def test_history_gives_each_version_as_a_load_that_ends_with_it(tmp_path):
    data = sample_data()
    overridden = dump(data, "--overrides")["overrides"]
    # One overridden id of each type.
    chosen = {entry["type"]: entry for entry in overridden}
    loaded = kestrel.load(data, history=[entry["formId"] for entry in chosen.values()])
    earlier_versions = 0
    for type_code, entry in chosen.items():
        form_id = entry["formId"]
        history = loaded.history(form_id)
        assert_same(entry["files"], [{key: value for key, value in version.items() if key != "record"} for version in history])
        for index, version in enumerate(history):
            later_files = [later["file"] for later in history[index + 1 :]]
            if version["file"] in later_files:
                continue
            cut = kestrel.load(cut_after(data, version["file"], tmp_path / f"{form_id:x}-{index}"))
            expected = (getattr(cut, MAPS[type_code]) if type_code in MAPS else cut.records)[form_id].to_dict()
            record = version["record"]
            if type_code == "WRLD":
                # Meshes are linked to their world after a load: a version has none.
                assert record.pop("navMeshRefs") == []
                expected.pop("navMeshRefs")
            assert record == expected, f"{type_code} {form_id:#x} version {index + 1}"
            earlier_versions += index + 1 < len(history)
    assert earlier_versions >= len(chosen), "versions that lost to a later one are compared too"


def test_overrides_and_history_need_a_load_that_follows_them():
    # 0xCF0 is Blank.esm's, overridden by both "Master Dependent" files.
    loaded = kestrel.load(corpus(), history=[0xCF0])
    with pytest.raises(ValueError, match="overrides=True"):
        loaded.overrides()
    with pytest.raises(ValueError, match="history=\\[form_id\\]"):
        loaded.history(0x800)
    history = loaded.history(0xCF0)
    assert [version["file"] for version in history] == [
        "Blank.esm",
        "Blank - Master Dependent.esm",
        "Blank - Master Dependent.esp",
    ]
    # A header of each version, from its own file.
    assert [version["record"] for version in history] == [
        {**loaded.records[0xCF0].to_dict(), "file": version["file"]} for version in history
    ]


def test_file_names_read_as_the_file_system_spells_them(tmp_path):
    """A name in UTF-8 is its characters; a byte that is no UTF-8 is the str os.fsdecode
    gives, which os.fsencode turns back into the name. plugin_dump --json writes both so."""
    data = tmp_path / "data"
    data.mkdir()
    shutil.copy(corpus() / "Blank.esm", data / "Café.esm")
    # Listed in Latin-1, and missing: a missing file keeps its entry.
    (data / "loadorder.txt").write_bytes("Café.esm\n".encode() + b"Caf\xe9.esp\n")
    latin = os.fsdecode(b"Caf\xe9.esp")

    loaded = kestrel.load(data, overrides=True)

    assert [entry.file for entry in loaded.entries] == ["Café.esm", latin]
    assert os.fsencode(loaded.entries[1].file) == b"Caf\xe9.esp"
    assert loaded.entries[0].to_dict()["file"] == "Café.esm"
    assert repr(loaded.entries[0]) == "<kestrel.LoadOrderEntry 'Café.esm', standard 0>"
    document = loaded.overrides()
    assert [entry["file"] for entry in document["loadOrder"]] == ["Café.esm", latin]
    assert [file["file"] for file in document["files"]] == ["Café.esm", latin]
    assert [entry["file"] for entry in dump(data, "--counts")["loadOrder"]] == ["Café.esm", latin]
