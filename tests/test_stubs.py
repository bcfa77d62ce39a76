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


def test_every_module_the_stubs_import_imports_at_run_time():
    """A stub that imports a module (a submodule file, or an `import a.b` in its
    text) lets a type checker accept that import path: each must also work in a
    fresh interpreter, so code that type-checks runs."""
    import subprocess
    import sys

    modules = {f"orvenna._orvenna.{p.stem}" for p in STUB_DIR.glob("_*.pyi") if p.stem != "__init__"}
    for path in STUB_DIR.glob("*.pyi"):
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.Import):
                modules |= {alias.name for alias in node.names if alias.name.startswith("orvenna")}
    assert "orvenna._orvenna._smatrix" in modules and "orvenna.types" in modules
    probe = "import importlib, sys\nfor name in sys.argv[1:]:\n    importlib.import_module(name)\n"
    run = subprocess.run([sys.executable, "-c", probe, *sorted(modules)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    run = subprocess.run([sys.executable, "-c", "from orvenna._orvenna._smatrix import Solver"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
