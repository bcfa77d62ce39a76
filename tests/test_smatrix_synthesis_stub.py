"""The synthesis classes and functions of `_smatrix` carry a type on every
parameter and return in the committed stub.

A binding that takes a handle and checks its argument by hand shows up
untyped unless it states its Python signature; this catches a new or
changed synthesis binding that forgot to.
"""

import ast
import pathlib

import pytest

from orvenna._orvenna import _smatrix as sm

STUB = pathlib.Path(__file__).resolve().parent.parent / "src" / "orvenna" / "_orvenna" / "_smatrix.pyi"
# The synthesis part of the submodule's registration order.
SYNTHESIS = sm.__all__[sm.__all__.index("SimCurves"):sm.__all__.index("Solver")]


def _untyped(fn):
    a = fn.args
    params = a.posonlyargs + a.args + a.kwonlyargs + [x for x in (a.vararg, a.kwarg) if x]
    missing = [p.arg for i, p in enumerate(params) if p.annotation is None and not (i == 0 and p.arg == "self")]
    if fn.returns is None:
        missing.append("return")
    return missing


def _stub_entries():
    tree = ast.parse(STUB.read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and node.name in SYNTHESIS:
            out[node.name] = _untyped(node)
        elif isinstance(node, ast.ClassDef) and node.name in SYNTHESIS:
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    out[f"{node.name}.{item.name}"] = _untyped(item)
    return out


ENTRIES = _stub_entries()


def test_every_synthesis_name_is_in_the_stub():
    top = {name.split(".")[0] for name in ENTRIES}
    assert top == set(SYNTHESIS)


@pytest.mark.parametrize("name", sorted(ENTRIES), ids=sorted(ENTRIES))
def test_synthesis_stub_entry_is_fully_typed(name):
    assert ENTRIES[name] == []
