"""The committed type stubs of the extension match the built extension.

A changed signature, docstring or new function changes the stubs; the
failure says to regenerate them with `make stubs` and commit the result.
"""

import ast
import importlib.util
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUB_DIR = ROOT / "src" / "orvenna" / "_orvenna"


def _generator():
    spec = importlib.util.spec_from_file_location("gen_stubs", ROOT / "scripts" / "gen_stubs.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_committed_stubs_match_the_built_extension():
    wanted = _generator().stubs()
    present = {p.name: p.read_text() for p in STUB_DIR.glob("*.pyi")}
    stale = sorted(name for name in wanted.keys() | present.keys() if wanted.get(name) != present.get(name))
    assert not stale, f"stale stubs {stale}: run `make stubs` and commit src/orvenna/_orvenna/"


def test_stubs_parse_and_the_package_is_marked_typed():
    assert (ROOT / "src" / "orvenna" / "py.typed").is_file()
    for path in STUB_DIR.glob("*.pyi"):
        ast.parse(path.read_text(), filename=str(path))


# Every parameter and return of every stub carries a type: a binding that takes
# a handle and checks its argument by hand shows up here untyped unless it
# states its Python signature.
FULLY_TYPED = sorted(p.name for p in STUB_DIR.glob("*.pyi"))


@pytest.mark.parametrize("name", FULLY_TYPED, ids=FULLY_TYPED)
def test_every_parameter_and_return_is_annotated(name):
    untyped = []
    for node in ast.walk(ast.parse((STUB_DIR / name).read_text())):
        if not isinstance(node, ast.FunctionDef):
            continue
        a = node.args
        params = a.posonlyargs + a.args + a.kwonlyargs + [x for x in (a.vararg, a.kwarg) if x]
        untyped += [f"{node.name}({p.arg})" for i, p in enumerate(params)
                    if p.annotation is None and not (i == 0 and p.arg in ("self", "cls"))]
        if node.returns is None:
            untyped.append(f"{node.name} -> ?")
    assert not untyped, untyped
