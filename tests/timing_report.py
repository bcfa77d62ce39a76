"""Time bounds the tests check, reported on request: with ORVENNA_TIMING_REPORT naming a file, each check
appends to it a line of the test, the file and line of the check, and the figure over its bound that decides it
(of several, the largest where each must hold, the smallest where one must)."""

import math
import os
import sys


def _report(frame, pairs, decisive):
    path = os.environ.get("ORVENNA_TIMING_REPORT")
    if path and pairs:
        test = os.environ.get("PYTEST_CURRENT_TEST", "?").rsplit(" ", 1)[0]
        ratio = decisive(f / b if b > 0 else math.inf for f, b in pairs)
        with open(path, "a") as out:
            out.write(f"{test}\t{os.path.basename(frame.f_code.co_filename)}:{frame.f_lineno}\t{ratio!r}\n")


def each_within(pairs):
    """Whether each (figure, bound) of `pairs` has its figure below its bound."""
    pairs = list(pairs)
    _report(sys._getframe(1), pairs, max)
    return all(f < b for f, b in pairs)


def one_within(pairs):
    """Whether one (figure, bound) of `pairs` has its figure below its bound."""
    pairs = list(pairs)
    _report(sys._getframe(1), pairs, min)
    return any(f < b for f, b in pairs)


def within(figure, bound):
    """Whether `figure` is below `bound`."""
    _report(sys._getframe(1), [(figure, bound)], max)
    return figure < bound
