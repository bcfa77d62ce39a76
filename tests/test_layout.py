"""The native code's namespaces follow its folders (scripts/check_namespaces.py)."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import check_namespaces  # noqa: E402


def test_namespaces_follow_the_folders():
    run = subprocess.run([sys.executable, str(ROOT / "scripts" / "check_namespaces.py")], capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stdout


@pytest.mark.parametrize(("text", "expected"), [
    ("namespace orvenna::smatrix::block {\nint x;\n}\n", []),
    ("namespace orvenna::smatrix::block::detail {\nint x;\n}\n", []),
    ("namespace orvenna::smatrix {\nnamespace block {\nint x;\n}\n}\n", []),
    ("namespace orvenna::smatrix::block {\nint x;\n}\nnamespace orvenna::smatrix {\nusing namespace block;\n}\n", []),
    ("#define ORVENNA_X 1\n", []),
    ("namespace orvenna::structure {\nint x;\n}\n",
     ["opens no namespace of its folder orvenna::smatrix::block",
      "namespace orvenna::structure outside its folder's orvenna::smatrix::block"]),
    ("// namespace orvenna::smatrix::block {\nint y;\n", ["opens no namespace of its folder orvenna::smatrix::block"]),
], ids=["own", "nested_by_name", "nested_blocks", "parent_reopened", "macros_only", "other_module", "commented_out"])
def test_strays_are_named(tmp_path, text, expected):
    folder = tmp_path / "native" / "smatrix" / "block"
    folder.mkdir(parents=True)
    (folder / "probe.hpp").write_text(text)
    assert check_namespaces.strays(tmp_path / "native") == [f"native/smatrix/block/probe.hpp: {e}" for e in expected]
