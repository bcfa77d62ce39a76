#!/usr/bin/env bash
# Builds the cp312-abi3 wheel and imports it under Python 3.13 in a fresh
# virtual environment: the stable-ABI promise, checked. The arguments go to
# `pip wheel` (`make test` passes the build tree's settings, so the wheel's
# compile reuses its objects through ccache).
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf dist
.venv/bin/python -m pip wheel -q --no-build-isolation --no-deps -w dist "$@" .
wheel=$(ls dist/orvenna-*.whl)
case "$wheel" in *cp312-abi3*) ;; *) echo "wheel is not cp312-abi3: $wheel" >&2; exit 1 ;; esac
# Read the whole listing first: grep -q closing the pipe early would break it under pipefail.
listing=$(.venv/bin/python -m zipfile -l "$wheel")
grep -q "_orvenna.abi3.so" <<<"$listing" || { echo "wheel lacks _orvenna.abi3.so" >&2; exit 1; }
PY313=""
# A Debian python3.13 without its python3.13-venv package cannot make a venv.
for cand in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13.*/bin/python3.13 "$(command -v python3.13 || true)"; do
    [ -n "$cand" ] && [ -x "$cand" ] && "$cand" -c 'import ensurepip' 2>/dev/null && { PY313=$cand; break; }
done
if [ -z "$PY313" ]; then echo "check_wheel: Python 3.13 not found, skipping the 3.13 import" >&2; exit 0; fi
[ -x .venv313/bin/python ] || "$PY313" -m venv .venv313
.venv313/bin/python -m pip install -q --force-reinstall --no-deps "$wheel"
.venv313/bin/python -c 'import numpy' 2>/dev/null || .venv313/bin/python -m pip install -q numpy
.venv313/bin/python -c '
import sys, orvenna
assert orvenna.build_profile() == "release", orvenna.build_profile()
print("wheel imports on Python %d.%d: %s" % (sys.version_info[:2] + (orvenna._orvenna.__all__,)))'
