"""The signature line a docstring begins with, read without its type annotations.

A binding that declares a typed signature shows it, annotations and all, as the
first line of its docstring ("solve($self, requested: int) -> dict[...]").
`untyped_signature` gives the same line as it reads without them
("solve($self, requested)"), with every name, its order, its defaults spelled as
declared and the parameter markers kept, so a test can pin the call form of a
function without restating its types.
"""

import ast


def untyped_signature(doc: str) -> str:
    line = doc.split("\n", 1)[0]
    source = "def " + line.replace("$self", "self", 1) + ": ..."
    fn = ast.parse(source).body[0]
    args = fn.args

    def default_text(node):
        return ast.get_source_segment(source, node)

    positional = args.posonlyargs + args.args
    pos_defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    parts = []
    for i, (arg, default) in enumerate(zip(positional, pos_defaults)):
        name = "$self" if i == 0 and arg.arg == "self" and "$self" in line else arg.arg
        parts.append(name if default is None else f"{name}={default_text(default)}")
        if args.posonlyargs and i == len(args.posonlyargs) - 1:
            parts.append("/")
    if args.vararg:
        parts.append("*" + args.vararg.arg)
    elif args.kwonlyargs:
        parts.append("*")
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        parts.append(arg.arg if default is None else f"{arg.arg}={default_text(default)}")
    if args.kwarg:
        parts.append("**" + args.kwarg.arg)
    return f"{fn.name}({', '.join(parts)})"
