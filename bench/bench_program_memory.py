"""Peak memory of loading a program document, against `json.loads` of the same text.

Each measurement runs in its own subprocess: the document text is read first,
the peak resident set is reset (/proc/self/clear_refs), then the text is
loaded. The rise of the peak (VmHWM) over the resident set before is printed
as a multiple of the text's size, for `json.loads`, `load_program` (text
given as a str) and `load_program_file`, side by side. The target is a load
within 6x of its text.
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np

from common import status_kib

N_LAYERS = 500_000
N_TABLE = 400_000


def layers_document():
    materials = [{"name": n, "model": "Konstant", "params": {"n": v}}
                 for n, v in (("air", 1.0), ("H", 2.3), ("L", 1.46), ("glass", 1.52))]
    layers = [["air", 0]] + [{"material_code": "HL"[i % 2], "thickness_nm": 100.0 + (i % 1000) * 0.125}
                             for i in range(N_LAYERS)] + [["glass", 0]]
    return {"kind": "program", "schema_version": 1,
            "sections": {"materials": materials, "structures": [{"label": "s", "layers": layers}]}}


def table_document():
    wl = np.linspace(300.0, 1100.0, N_TABLE)
    n = 1.45 + 0.01 * np.sin(wl / 50.0)
    material = {"name": "T", "model": "TableMaterial", "n_data": {"wavelengths": wl.tolist(), "values": n.tolist()}}
    return {"kind": "program", "schema_version": 1, "sections": {"materials": [material]}}


CASES = [(f"{N_LAYERS} layers", layers_document), (f"table of {N_TABLE} points", table_document)]
LOADERS = ["json.loads", "load_program", "load_program_file"]


def child(path, loader):
    from orvenna import _structure as st

    wl = np.linspace(400.0, 800.0, 41)
    with open(path) as f:
        text = f.read()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    if loader == "json.loads":
        doc = json.loads(text)
    elif loader == "load_program":
        doc = st.load_program(text, wl)
    else:
        doc = st.load_program_file(path, wl)
    rise = (status_kib("VmHWM") - before) * 1024
    print(json.dumps({"rise": rise}))
    del doc


def main():
    if len(sys.argv) == 3:
        child(sys.argv[1], sys.argv[2])
        return
    print(f"{'document':28s} {'MB':>7s} " + " ".join(f"{n:>18s}" for n in LOADERS) + "   (peak rise / text size)")
    with tempfile.TemporaryDirectory() as tmp:
        for name, build in CASES:
            path = os.path.join(tmp, "doc.json")
            with open(path, "w") as f:
                json.dump(build(), f)
            size = os.path.getsize(path)
            ratios = []
            for loader in LOADERS:
                out = subprocess.run([sys.executable, __file__, path, loader], capture_output=True, text=True,
                                     check=True).stdout
                ratios.append(json.loads(out.splitlines()[-1])["rise"] / size)
            print(f"{name:28s} {size / 1e6:7.1f} " + " ".join(f"{r:18.1f}" for r in ratios))


if __name__ == "__main__":
    main()
