"""The text signature inside the annotated first line of a docstring.

A function's docstring opens with its signature as the stubs show it, with
annotations ("XYZ_to_Lab(xyz: numpy.typing.NDArray[numpy.float64], ...) ->
..."). With the annotations taken out it must read as the plain text signature
("XYZ_to_Lab(xyz, illuminant=None)"): the same names in the same order, the
defaults written as they are.
"""

import ast


def text_signature(line):
    """`line` without its parameter and return annotations, `$self` kept."""
    src = "def " + line.replace("$self", "self_") + ": ..."
    fn = ast.parse(src).body[0]
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = dict(zip(positional[len(positional) - len(a.defaults):], a.defaults))
    defaults.update((arg, d) for arg, d in zip(a.kwonlyargs, a.kw_defaults) if d is not None)
    raw = src.encode()  # the parser's offsets count UTF-8 bytes
    edits = []  # (start, end, replacement) in raw
    for arg in positional + a.kwonlyargs + [x for x in (a.vararg, a.kwarg) if x]:
        if arg.annotation is None:
            continue
        name_end = arg.col_offset + len(arg.arg.encode())
        if arg in defaults:
            edits.append((name_end, defaults[arg].col_offset, b"="))
        else:
            edits.append((name_end, arg.annotation.end_col_offset, b""))
    if fn.returns is not None:
        close = raw.rindex(b")", 0, fn.returns.col_offset)
        edits.append((close + 1, fn.returns.end_col_offset, b""))
    for start, end, text in sorted(edits, reverse=True):
        raw = raw[:start] + text + raw[end:]
    return raw.decode()[len("def "):-len(": ...")].replace("self_", "$self")
