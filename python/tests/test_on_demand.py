"""What a record reads again from its file when asked: refused once the file changed,
the same from a load that read only the index, every editor id by name, and every
version an override replaced."""

import errno
import logging
import os
import shutil

import kestrel
import pytest

from support import MAPS, corpus, make_data, sample_data

# Blank.esm's 0xCF0, overridden by both "Master Dependent" files.
OVERRIDDEN = 0xCF0
FILES = ["Blank.esm", "Blank - Master Dependent.esm", "Blank - Master Dependent.esp"]


def copied_corpus(folder):
    return make_data(folder, FILES, FILES)


@pytest.mark.parametrize(
    "change",
    [
        lambda path: path.write_bytes(path.read_bytes() + b"more"),
        lambda path: os.utime(path, ns=(path.stat().st_atime_ns, path.stat().st_mtime_ns + 2_000_000_000)),
        lambda path: (shutil.copy(path, path.with_suffix(".new")), os.replace(path.with_suffix(".new"), path)),
        lambda path: path.unlink(),
    ],
    ids=["grown", "touched", "replaced by a rename", "removed"],
)
def test_a_file_changed_since_the_load_is_refused(tmp_path, change):
    data = copied_corpus(tmp_path / "data")
    loaded = kestrel.load(data)
    record = loaded.records[OVERRIDDEN]
    assert record.file == "Blank - Master Dependent.esp"
    assert record.chunks() == record.chunks()
    change(data / "Blank - Master Dependent.esp")
    for read in (lambda: record.chunks(), lambda: record.editor_id):
        with pytest.raises(OSError) as raised:
            read()
        assert raised.value.errno == errno.ESTALE
        assert "Blank - Master Dependent.esp" in raised.value.strerror
        assert raised.value.filename == str(data / "Blank - Master Dependent.esp")
    # The other files still read: Blank.esm's compressed cell.
    assert loaded.records[0xCF9].file == "Blank.esm"
    assert loaded.records[0xCF9].editor_id == "TestInteriorCell"


def test_a_load_of_the_index_alone_holds_the_same_records_with_empty_maps():
    data = sample_data()
    full = kestrel.load(data)
    index = kestrel.load(data, decode=False)
    assert {name: len(getattr(index, name)) for name in MAPS.values()} == {name: 0 for name in MAPS.values()}
    assert index.counts["all"] == full.counts["all"]
    assert {form_id: header.to_dict() for form_id, header in index.records.items()} == {
        form_id: header.to_dict() for form_id, header in full.records.items()
    }
    some = sorted(full.records)[::97]
    assert [index.records[form_id].chunks() for form_id in some] == [full.records[form_id].chunks() for form_id in some]
    marker = 0x105F3A
    assert index.records[marker].placement == full.records[marker].placement
    assert index.references_in(full.records[marker].placement.parent_cell) == full.references_in(
        full.records[marker].placement.parent_cell
    )


def test_editor_ids_map_to_form_ids_ignoring_ascii_case():
    loaded = kestrel.load(sample_data())
    editor_ids = loaded.editor_ids
    assert editor_ids["Faendal"] == editor_ids["FAENDAL"] == editor_ids["faendal"] == 0x13480
    assert "fAeNdAl" in editor_ids
    with pytest.raises(KeyError):
        editor_ids["Faendal2"]
    for absent in ("", "Fa\u0151ndal", 5, None):
        assert absent not in editor_ids
        assert editor_ids.get(absent, "none") == "none"
    named = {form_id: header.editor_id for form_id, header in loaded.records.items() if header.editor_id is not None}
    assert len(editor_ids) == len(set(name.lower() for name in named.values()))
    for name, form_id in editor_ids.items():
        assert named[form_id].lower() == name.lower()
    assert set(editor_ids) == set(editor_ids.keys())
    assert loaded.editor_ids is not editor_ids and len(loaded.editor_ids) == len(editor_ids)


def test_versions_are_every_definition_in_the_order_read():
    loaded = kestrel.load(corpus(), overrides=True)
    versions = loaded.records[OVERRIDDEN].versions()
    assert [version["file"] for version in versions] == FILES
    assert versions[-1]["chunks"] == loaded.records[OVERRIDDEN].chunks()
    assert [version["file"] for version in loaded.records[0xCF9].versions()] == ["Blank.esm"]
    with pytest.raises(ValueError, match="overrides=True"):
        kestrel.load(corpus()).records[OVERRIDDEN].versions()


def test_a_broken_record_logs_an_error_and_reads_as_nothing(tmp_path, caplog):
    data = copied_corpus(tmp_path / "data")
    # Blank.esm's compressed cell (80 bytes stored), its stream broken behind its declared size.
    path = data / "Blank.esm"
    raw = bytearray(path.read_bytes())
    offset = raw.index(b"CELL" + (80).to_bytes(4, "little"))
    raw[offset + 24 + 4 : offset + 24 + 12] = b"\xff" * 8
    path.write_bytes(bytes(raw))
    loaded = kestrel.load(data, decode=False)
    cell = loaded.records[0xCF9]
    assert cell.flags & 0x40000
    with caplog.at_level(logging.ERROR, logger="kestrel"):
        assert cell.chunks() == []
        assert cell.editor_id is None
    assert any("Blank.esm" in message and "does not inflate" in message for message in caplog.messages)
