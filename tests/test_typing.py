"""mypy over the examples and the README's Python blocks, against the package
the tests import, with the configuration in pyproject.toml ([tool.mypy]).

The built package tree (PYTHONPATH=build/<dir>/pkg) holds the modules and the
extension; the type checker reads the committed stubs and py.typed beside them,
laid out as the wheel ships them when the tree lacks them.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import orvenna
from readme_blocks import python_source

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


def _typed_package_root(scratch: pathlib.Path) -> pathlib.Path:
    """A directory whose orvenna/ has the imported package's modules, its stubs and py.typed."""
    package = pathlib.Path(orvenna.__file__).resolve().parent
    if (package / "py.typed").is_file() and (package / "_orvenna" / "__init__.pyi").is_file():
        return package.parent
    source = ROOT / "src" / "orvenna"
    staged = scratch / "typed" / "orvenna"
    (staged / "_orvenna").mkdir(parents=True)
    for module in package.glob("*.py"):
        shutil.copy(module, staged)
    shutil.copy(source / "py.typed", staged)
    for stub in (source / "_orvenna").glob("*.pyi"):
        shutil.copy(stub, staged / "_orvenna")
    return staged.parent


def _mypy(files: list[pathlib.Path], scratch: pathlib.Path, root: pathlib.Path) -> subprocess.CompletedProcess[str]:
    """mypy over the package at `root` (its folder, checked as the package orvenna) and `files`. The package is found through MYPYPATH
    alone: found on the inherited PYTHONPATH, mypy would take it for an installed package and report
    nothing inside it."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["MYPYPATH"] = str(root)
    cmd = [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "pyproject.toml"),
           "--cache-dir", str(scratch / "mypy_cache"), str(root / "orvenna"), *map(str, files)]
    return subprocess.run(cmd, cwd=ROOT, env=env, capture_output=True, text=True, timeout=600)


def _checked(lines: list[str], files: int, root: pathlib.Path) -> None:
    """A run that stopped early (bad configuration, crash) must not pass for a clean one."""
    package = len([*(root / "orvenna").rglob("*.py"), *(root / "orvenna").rglob("*.pyi")])
    summary = rf"(Found \d+ errors? in \d+ files? \(checked|Success: no issues found in) {files + package} source files\)?"
    assert lines and re.fullmatch(summary, lines[-1]), "\n".join(lines)


# The configuration must stay strict enough to catch these; each row is a file
# of its own in the same mypy run, and must draw the error code given.
FAULTS = [
    ("package_attribute", "import orvenna\n\norvenna.Solvr\n", "attr-defined"),
    ("public_module_name", "from orvenna.structure import Layr\n", "attr-defined"),
    ("native_function", 'from orvenna import _smatrix\n\n_smatrix.solver_rt_requst("u")\n', "attr-defined"),
    ("argument_type", "import numpy as np\n\nnp.linspace(400.0, 800.0, 4.5)\n", "call-overload"),
    ("own_argument_type", "def quarter_wave(n: float) -> float:\n    return 550.0 / (4 * n)\n\n\n"
                          'quarter_wave("1.38")\n', "arg-type"),
    ("unannotated_function", "def quarter_wave(n):\n    return 550.0 / (4 * n)\n", "no-untyped-def"),
    # The dictionaries are typed key by key: a film without its flags, a
    # misspelt report or result key, an observable used as the wrong dtype.
    ("film_missing_key", 'import numpy as np\nfrom orvenna.types import Film\n\n'
                         'Film(name="L", nk=np.zeros(3, complex), d_nm=90.0)\n', "typeddict-item"),
    ("report_key", "from orvenna import _smatrix\n\n\ndef merit(p: _smatrix.NeedlePipeline) -> float:\n"
                   '    return p.run()["final_mff"]\n', "typeddict-item"),
    ("solve_result_key", "import orvenna\n\n\ndef rs(s: orvenna.Solver) -> None:\n"
                         '    s.solve(1)["RS"]\n', "typeddict-item"),
    ("untyped_return", "import numpy as np\nimport numpy.typing as npt\nimport orvenna\n\n\n"
                       "def rs(s: orvenna.Solver) -> npt.NDArray[np.complex128]:\n"
                       '    return s.solve(1)["Rs"]\n', "return-value"),
]


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """mypy's output lines over the examples, the README module and the fault files (one run)."""
    scratch = tmp_path_factory.mktemp("typing")
    readme = scratch / "readme_blocks.py"
    readme.write_text(python_source())
    faults = []
    for name, text, _ in FAULTS:
        faults.append(scratch / f"fault_{name}.py")
        faults[-1].write_text(text)
    files = [*EXAMPLES, readme, *faults]
    root = _typed_package_root(scratch)
    run = _mypy(files, scratch, root)
    lines = (run.stdout + run.stderr).splitlines()
    _checked(lines, len(files), root)
    return lines


def test_examples_and_readme_type_check(report):
    assert EXAMPLES, "no examples/*.py found"
    unexpected = [line for line in report[:-1] if not re.match(r".*fault_\w+\.py:\d+: ", line)]
    assert not unexpected, "mypy reports errors:\n" + "\n".join(unexpected)


@pytest.mark.parametrize(("name", "code"), [(name, code) for name, _, code in FAULTS],
                         ids=[name for name, _, _ in FAULTS])
def test_configuration_catches(report, name, code):
    mine = [line for line in report if f"fault_{name}.py:" in line and ": error:" in line]
    assert any(line.endswith(f"[{code}]") for line in mine), "\n".join(report)


def test_package_itself_is_checked(tmp_path):
    """A type broken in the package is reported: the run checks orvenna's own modules and stubs."""
    planted = tmp_path / "planted"
    shutil.copytree(_typed_package_root(tmp_path) / "orvenna", planted / "orvenna",
                    ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    types_py = planted / "orvenna" / "types.py"
    source = types_py.read_text()
    assert "    final_mf: float\n" in source
    types_py.write_text(source.replace("    final_mf: float\n", "    final_mf: flaot\n"))
    lines = (_mypy([], tmp_path, planted).stdout).splitlines()
    _checked(lines, 0, planted)
    assert any(re.match(r".*orvenna/types\.py:\d+: error: .*\[name-defined\]$", line) for line in lines), \
        "\n".join(lines)
