#!/usr/bin/env bash
# Installs what is missing: the Debian build dependencies, a Python 3.12
# virtual environment in .venv and the pip requirements. Safe to re-run.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(g++ make pkg-config ccache libtbb-dev libmimalloc-dev libxxhash-dev nlohmann-json3-dev
              libfftw3-dev libhwy-dev libgtest-dev)
missing=()
for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

find_python() {
    local want=$1 cand
    # Debian ships ensurepip (which venv needs) in a separate pythonX.Y-venv package.
    for cand in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$want".*/bin/python"$want" \
                "$(command -v "python$want" || true)"; do
        [ -n "$cand" ] && [ -x "$cand" ] && "$cand" -c 'import ensurepip' 2>/dev/null && { echo "$cand"; return 0; }
    done
    return 1
}

PY312=$(find_python 3.12) || { echo "setup: Python 3.12 not found (install it with pyenv)" >&2; exit 1; }
if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
    rm -rf .venv
    "$PY312" -m venv .venv
fi
stamp=.venv/.requirements-stamp
reqs=$(cat requirements-dev.txt ${WITH_DEMO:+requirements-demo.txt} | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$reqs" ]; then
    .venv/bin/python -m pip install -q --upgrade pip
    .venv/bin/python -m pip install -q -r requirements-dev.txt ${WITH_DEMO:+-r requirements-demo.txt}
    echo "$reqs" > "$stamp"
fi
