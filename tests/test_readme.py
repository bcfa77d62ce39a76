"""The README's Python blocks run as written, in order, in one namespace, and
compute what their comments say.

The blocks are executed statement by statement, like an interactive session:
the value of each bare expression (`res["R_avg"].shape`, `spec.merit(...)`) is
kept by its source text, so the claims next to them are checked. They run in a
temporary working directory holding a copy of examples/, as from the root of a
clone, so nothing is written into the repository.
"""

import ast
import pathlib
import re
import shutil

import pytest

from readme_blocks import README, fenced_blocks, python_source

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_every_fenced_block_is_python_or_shell():
    # A Python block fenced under another name would escape both the run and the type check.
    assert {info for info, _ in fenced_blocks()} <= {"python", "sh"}


def test_pip_runs_as_a_module_of_the_environments_python():
    # A bare `pip` is whichever comes first on the PATH, perhaps an older
    # Python's, whose pip refuses the cp312-abi3 wheel.
    text = README.read_text()
    calls = [m.start() for m in re.finditer(r"\bpip (?=install|wheel)", text)]
    assert calls
    assert [text[i - 3:i + 3] for i in calls if text[i - 3:i] != "-m "] == []


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    """(namespace, {expression source: value}) after running every block."""
    workdir = tmp_path_factory.mktemp("readme")
    shutil.copytree(ROOT / "examples", workdir / "examples")
    source = python_source()
    namespace: dict[str, object] = {"__name__": "__readme__"}
    shown: dict[str, object] = {}
    with pytest.MonkeyPatch.context() as mp:
        mp.chdir(workdir)
        for node in ast.parse(source).body:
            if isinstance(node, ast.Expr):
                code = compile(ast.Expression(node.value), "README.md", "eval")
                shown[ast.get_source_segment(source, node)] = eval(code, namespace)
            else:
                exec(compile(ast.Module([node], []), "README.md", "exec"), namespace)
    return namespace, shown


def test_all_blocks_run_in_order(session):
    namespace, _ = session
    for name in ("res", "result", "spec", "curves", "report"):
        assert name in namespace


def test_solver_result_is_angle_major(session):
    _, shown = session
    assert shown['res["R_avg"].shape'] == (2, 401)


@pytest.mark.parametrize("expression", ["sw.calculate_merit(sim, targets)", "spec.merit(curves, 1e6)"],
                         ids=["weaver-merit", "merit-spec"])
def test_merits_score_curves_not_missing_key_penalties(session, expression):
    # A curve on the wrong grid or a key without its curve costs 1e6 each.
    value = session[1][expression]
    assert 0.0 < value < 1e6


def test_program_coating_mean_reflectance(session):
    namespace, _ = session
    assert f"{namespace['result']['R_avg'][0].mean():.4f}" == "0.0035"


def test_needle_design_reaches_the_stated_merit(session):
    namespace, shown = session
    final_mf, layers = shown['report["final_mf"], report["final_layer_count"]']
    assert final_mf == pytest.approx(0.2, abs=0.05)
    assert layers == 11 == len(shown['report["stack"].films()'])
    # The bare-glass merit the comment quotes: Rs = Rp = Fresnel reflectance at
    # normal incidence, tolerance 0.01, on each of the design's wavelengths.
    r_glass = ((1.0 - 1.52) / (1.0 + 1.52)) ** 2
    assert round(2 * namespace["wl_ar"].size * (r_glass / 0.01) ** 2) == 979
