"""The type stubs installed beside the module name what the module has, so that editors
complete the names that work."""

import ast
import inspect
from pathlib import Path

import kestrel

STUBS = Path(kestrel.__file__).with_name("kestrel.pyi")


def public(names):
    return {name for name in names if not name.startswith("_")}


def stub_classes():
    tree = ast.parse(STUBS.read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    return classes, functions


def members(node, classes):
    """The names a stub class declares, with those of its stub bases."""
    names = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
    for base in node.bases:
        if isinstance(base, ast.Name) and base.id in classes:
            names |= members(classes[base.id], classes)
    return names


def test_the_stubs_lie_beside_the_module():
    assert STUBS.is_file()


def test_every_public_name_of_the_module_is_in_the_stubs():
    classes, functions = stub_classes()
    runtime = public(dir(kestrel))
    assert runtime == public(classes) | functions


def test_every_record_class_has_the_attributes_its_stub_declares():
    classes, _ = stub_classes()
    for name, node in classes.items():
        if name.startswith("_") or "Generic" in ast.unparse(node):
            continue
        declared = public(members(node, classes))
        actual = public(name for name, _ in inspect.getmembers(getattr(kestrel, name)))
        assert declared == actual, name
