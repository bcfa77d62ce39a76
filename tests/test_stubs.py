"""The committed type stubs of the extension match the built extension.

A changed signature, docstring or new function changes the stubs; the
failure says to regenerate them with `make stubs` and commit the result.
"""

import ast
import importlib.util
import pathlib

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
