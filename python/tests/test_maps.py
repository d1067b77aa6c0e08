"""The record maps and lists behave as read-only Python collections, and records as
read-only objects."""

import collections.abc

import kestrel
import pytest

from support import corpus, sample_data


@pytest.fixture(scope="module")
def loaded():
    return kestrel.load(corpus())


@pytest.fixture(scope="module")
def sample():
    return kestrel.load(sample_data())


def test_a_map_is_a_read_only_mapping_of_form_ids(loaded):
    records = loaded.records
    ids = list(records)
    assert isinstance(records, collections.abc.Mapping)
    assert len(records) == len(ids) == len(set(ids)) == loaded.counts["all"]
    assert set(records.keys()) == set(ids)
    assert len(records.keys()) == len(records.values()) == len(records.items()) == len(ids)
    for form_id, header in records.items():
        assert form_id in records
        assert header.form_id == form_id
        assert records[form_id] == header
        assert records.get(form_id) == header
    assert [header.form_id for header in records.values()] == ids
    assert dict(records).keys() == set(ids)


@pytest.mark.parametrize(
    "key",
    [0xFFFFFFFF, 0, -1, 1 << 32, 1 << 70, "0x800", 2048.0, None, (2048,)],
    ids=["absent", "zero", "negative", "past 32 bits", "huge", "text", "float", "None", "tuple"],
)
def test_an_absent_id_raises_and_inserts_nothing(loaded, key):
    records = loaded.records
    before = len(records)
    with pytest.raises(KeyError) as raised:
        records[key]
    assert raised.value.args == (key,)
    assert key not in records
    assert records.get(key) is None
    assert records.get(key, "fallback") == "fallback"
    assert len(records) == before == len(loaded.records)


def test_keys_values_and_items_are_views_that_answer_in(loaded):
    records = loaded.records
    form_id, header = next(iter(records.items()))
    assert form_id in records.keys()
    assert 0xFFFFFFFF not in records.keys()
    assert (form_id, header) in records.items()
    assert (form_id, records[next(other for other in records if other != form_id)]) not in records.items()
    assert header in records.values()
    with pytest.raises(TypeError):
        records.get()


def test_each_map_holds_its_records_type(sample):
    for name, type_name in [
        ("records", "RecordHeader"),
        ("object_refs", "ObjectRef"),
        ("climates", "Climate"),
        ("npcs", "Npc"),
        ("containers", "Container"),
        ("game_settings", "GameSetting"),
        ("worlds", "World"),
        ("navmeshes", "NavMesh"),
    ]:
        records = getattr(sample, name)
        assert len(records) > 0, name
        assert type(next(iter(records.values()))) is getattr(kestrel, type_name)


def test_records_are_read_only(sample):
    npc = next(iter(sample.npcs.values()))
    with pytest.raises(AttributeError):
        npc.editor_id = "Changed"
    with pytest.raises(AttributeError):
        npc.base_stats.level = 99
    with pytest.raises(AttributeError):
        npc.extra = 1
    with pytest.raises(TypeError):
        kestrel.Npc()
    with pytest.raises(TypeError):
        kestrel.LoadOrder()
    with pytest.raises(TypeError):

        class Derived(kestrel.Npc):
            pass


def test_a_record_equals_itself_only(sample):
    first, second = list(sample.npcs)[:2]
    assert sample.npcs[first] == sample.npcs[first]
    assert hash(sample.npcs[first]) == hash(sample.npcs[first])
    assert sample.npcs[first] != sample.npcs[second]
    assert sample.npcs[first].base_stats == sample.npcs[first].base_stats
    assert {sample.npcs[first], sample.npcs[first], sample.npcs[second]} == {sample.npcs[first], sample.npcs[second]}


def test_a_list_inside_a_record_is_a_read_only_sequence(sample):
    mesh = max(sample.navmeshes.values(), key=lambda navmesh: len(navmesh.nav_mesh.triangles)).nav_mesh
    triangles = mesh.triangles
    dumped = mesh.to_dict()["triangles"]
    assert isinstance(triangles, collections.abc.Sequence)
    assert len(triangles) == len(dumped) > 2
    assert [triangle.to_dict() for triangle in triangles] == dumped
    assert triangles[-1].to_dict() == dumped[-1]
    assert [triangle.to_dict() for triangle in triangles[1:3]] == dumped[1:3]
    assert [triangle.to_dict() for triangle in triangles[::-2]] == dumped[::-2]
    assert triangles.to_list() == dumped
    for index in (len(dumped), -len(dumped) - 1):
        with pytest.raises(IndexError):
            triangles[index]
    with pytest.raises(TypeError):
        triangles["0"]
    with pytest.raises(TypeError):
        triangles[0] = triangles[1]
    assert [list(vertex) for vertex in mesh.vertices] == mesh.to_dict()["vertices"]


def test_repr_names_the_type_and_form_id(sample):
    form_id, npc = next(iter(sample.npcs.items()))
    assert repr(npc) == f"<kestrel.Npc 0x{form_id:08X}>"
    assert repr(npc.base_stats) == f"<kestrel.BaseStats of 0x{form_id:08X}>"
    assert repr(sample.npcs) == f"<kestrel.RecordMap of {len(sample.npcs)} kestrel.Npc>"
    assert repr(sample.entries[0]).startswith("<kestrel.LoadOrderEntry ")
