"""The fenced code blocks of README.md, for the tests that run and type-check
its Python examples."""

import pathlib
import re

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"

_FENCE = re.compile(r"^```(?P<info>[^\n`]*)\n(?P<body>.*?)^```[ \t]*$", re.S | re.M)


def fenced_blocks(text: str | None = None) -> list[tuple[str, str]]:
    """(info string, body) of every fenced block, in order."""
    text = README.read_text() if text is None else text
    return [(m["info"].strip(), m["body"]) for m in _FENCE.finditer(text)]


def python_source(text: str | None = None) -> str:
    """The README's Python blocks in order as one module, each line on the line
    number it has in README.md (everything between the blocks is blank), so
    mypy's and Python's line numbers point into the README."""
    text = README.read_text() if text is None else text
    lines = [""] * (text.count("\n") + 1)
    for m in _FENCE.finditer(text):
        if m["info"].strip() == "python":
            first = text.count("\n", 0, m.start("body"))
            body = m["body"].splitlines()
            lines[first:first + len(body)] = body
    return "\n".join(lines)
