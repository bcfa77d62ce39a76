#!/usr/bin/env python3
"""Checks that the C++ namespaces follow the folders under native/.

A file in native/<a>/<b>/ declares its code in orvenna::<a>::<b> or a namespace
nested inside it (native/structure/layer.hpp may use orvenna::structure::layer);
anonymous namespaces and aliases are free. Besides its own, a file may reopen
a namespace enclosing its folder's (a header of bindings/common hands its
names to orvenna::bindings with a using-directive), and a header of macros
alone opens none. Prints each file that strays and exits 1 if any does.
"""

import pathlib
import re
import sys

NATIVE = pathlib.Path(__file__).resolve().parent.parent / "native"
# What moves the namespace nesting: a namespace opened by name or anonymously,
# any other opening brace, a closing brace. Aliases (`namespace nb = ...;`)
# open nothing.
TOKEN = re.compile(r"\bnamespace(?:\s+([A-Za-z_][\w:]*))?\s*\{|[{}]")
CLEAN = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.DOTALL)


def namespaces(text: str) -> list[list[str]]:
    """The full name of each named namespace the text opens, nested ones inside their parents."""
    text = CLEAN.sub(" ", text)
    text = re.sub(r'R"([^(]*)\((?:.|\n)*?\)\1"', " ", text)
    stack: list[list[str] | None] = []  # per open brace: the namespace it opened, or None
    opened = []
    for m in TOKEN.finditer(text):
        if m.group(0) == "}":
            if stack:
                stack.pop()
            continue
        if m.group(0) == "{":
            stack.append(None)
            continue
        outer = next((s for s in reversed(stack) if s is not None), [])
        full = outer + (m.group(1).split("::") if m.group(1) else ["<anonymous>"])
        stack.append(full)
        if m.group(1):
            opened.append(full)
    return opened


def strays(root: pathlib.Path = NATIVE) -> list[str]:
    found = []
    for path in sorted([*root.rglob("*.hpp"), *root.rglob("*.cpp")]):
        folder = ["orvenna", *path.parent.relative_to(root).parts]
        where = path.relative_to(root.parent)
        text = path.read_text()
        # Highway's per-target copies live in a namespace of its own naming.
        names = [n for n in namespaces(text) if "HWY_NAMESPACE" not in n]
        own = [n for n in names if n[:len(folder)] == folder]
        code = [line for line in CLEAN.sub(" ", text).splitlines() if line.strip() and not line.lstrip().startswith("#")]
        if not own and code:
            found.append(f"{where}: opens no namespace of its folder {'::'.join(folder)}")
        for name in names:
            if name[:len(folder)] != folder and name != folder[:len(name)]:
                found.append(f"{where}: namespace {'::'.join(name)} outside its folder's {'::'.join(folder)}")
    return found


if __name__ == "__main__":
    problems = strays()
    print("\n".join(problems) or "namespaces follow the folders")
    sys.exit(1 if problems else 0)
