"""The type stubs name what the module has: every public name and every
member of every class, no more and no less."""

import ast
from pathlib import Path

import vexil_exchange as vx

STUB = ast.parse(Path(vx.__file__).with_name("__init__.pyi").read_text())
# Aliases the stubs define for annotations only.
STUB_ONLY = {"Words", "Memory"}


def stub_names(body):
    names = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                names[target.id] = node
    return names


def test_every_public_name_has_a_stub_and_every_stub_a_name():
    stubs = set(stub_names(STUB.body)) - STUB_ONLY
    public = {name for name in dir(vx) if not name.startswith("_")} | {"__version__"}
    public -= {"annotations"}
    assert stubs == public


def test_every_stubbed_member_exists_on_its_class():
    for name, node in stub_names(STUB.body).items():
        if not isinstance(node, ast.ClassDef):
            continue
        cls = getattr(vx, name)
        if issubclass(cls, BaseException):
            continue  # its stubbed fields are set on each instance
        for member in stub_names(node.body):
            assert hasattr(cls, member), f"{name}.{member}"
