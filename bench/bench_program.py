"""Loading a program document: 1000 layers over 20 materials (with groups),
loaded and expanded into solver rows, against `json.loads` of the same text.

Prints the best of several runs of each, side by side, and the ratio
(orvenna time / json.loads time); the target is a load within 5x of json.loads.

Then chains of many blocks (two structures, blocks alternating between them)
at 20,000, 80,000 and 320,000 blocks: `load_program` against `json.loads` of
the same text, and `Architect.add_structure` one block at a time against a
Python loop appending the same arguments to a list. Each size is four times
the last, so the growth column reads 4 for a pass over the blocks and 16 for
a pass per block; the target is a load within 5x of json.loads at every size.

Last, three growths at 8,000, 32,000 and 128,000 (CPU time, best of 3):
blocks of as many distinct
structures added one at a time, each structure written after it is added;
`Architect.validate` of a structure of that many layers whose materials the
provider lacks (as many distinct issues); and a curve stored in that many
frames one `set_data` at a time, then spread over all of them by one
`unweave`. The growth column reads 4 for one pass and 16 for a pass per item.
"""

import json
import time

import numpy as np

from common import best_time, require_release_build
from orvenna import _spectralweave as sw
from orvenna import _structure as st

N_LAYERS = 1000
N_MATERIALS = 20
REPEATS = 7
WL = np.linspace(400.0, 800.0, 41)


def document():
    materials = []
    for i in range(N_MATERIALS):
        if i % 3 == 0:
            materials.append({"name": f"m{i}", "model": "Konstant", "params": {"n": 1.4 + 0.05 * i, "k": 1e-4}})
        elif i % 3 == 1:
            materials.append({"name": f"m{i}", "model": "Cauchy", "params": {"A": 1.4 + 0.04 * i, "B": 0.004, "C": 0.0}})
        else:
            materials.append({"name": f"m{i}", "model": "Sellmeier",
                              "params": {"B1": 1.0 + 0.05 * i, "C1": 0.006, "B2": 0.2, "C2": 0.02, "B3": 1.0,
                                         "C3": 103.0}})
    groups = [{"name": f"m{i}", "thick_factor": 1.01, "n_factor": 0.995} for i in range(0, N_MATERIALS, 4)]
    layers = [{"material_code": f"m{i % N_MATERIALS}", "thickness_nm": 50.0 + (i % 7) * 10.0,
               "roughness_nm": 0.2, "optimize": i % 2 == 0} for i in range(N_LAYERS)]
    return json.dumps({"kind": "program", "schema_version": 1, "name": "bench",
                       "sections": {"materials": materials, "groups": groups,
                                    "structures": [{"label": "stack", "layers": layers}]}})


def chain_document(n_blocks):
    materials = [{"name": "H", "model": "Konstant", "params": {"n": 2.3}},
                 {"name": "L", "model": "Konstant", "params": {"n": 1.46}}]
    structures = [{"label": "HL", "layers": [["H", 60.0], ["L", 95.0]]}, {"label": "cavity", "layers": [["L", 190.0]]}]
    blocks = [{"structure": ["HL", "cavity"][i % 2], "repeat_count": 1 + i % 2, "label": f"b{i}"}
              for i in range(n_blocks)]
    return json.dumps({"kind": "program", "schema_version": 1, "name": "chain", "sections": {
        "materials": materials, "structures": structures, "architect": {"blocks": blocks}}})


def chains():
    print(f"\nchains of many blocks (best of 3)")
    print(f"{'blocks':>8}{'load [ms]':>12}{'/ json.loads':>14}{'growth':>8}{'add [ms]':>12}{'/ list loop':>13}"
          f"{'growth':>8}")
    last = None
    for n in (20000, 80000, 320000):
        text = chain_document(n)
        t_json = best_time(lambda: json.loads(text), 3)
        t_load = best_time(lambda: st.load_program(text, WL), 3)
        hl, cavity = st.Structure([st.Layer(60.0, "H"), st.Layer(95.0, "L")]), st.Structure([st.Layer(190.0, "L")])
        pairs = [(hl, 1), (cavity, 2)]

        def add():
            a = st.Architect()
            for i in range(n):
                s, r = pairs[i % 2]
                a.add_structure(s, repeat=r, label="b")

        def append():
            out = []
            for i in range(n):
                s, r = pairs[i % 2]
                out.append((s, r, "b"))

        t_add, t_list = best_time(add, 3), best_time(append, 3)
        growth = ("", "") if last is None else (f"{t_load / last[0]:.1f}", f"{t_add / last[1]:.1f}")
        print(f"{n:>8}{t_load * 1e3:>12.1f}{t_load / t_json:>14.2f}{growth[0]:>8}{t_add * 1e3:>12.1f}"
              f"{t_add / t_list:>13.2f}{growth[1]:>8}")
        last = (t_load, t_add)


def growths():
    cpu = time.process_time
    print(f"\ngrowth of calls over many items (CPU time, best of 3)")
    print(f"{'items':>8}{'add+write [ms]':>16}{'growth':>8}{'validate [ms]':>15}{'growth':>8}"
          f"{'frames [ms]':>13}{'growth':>8}")
    last = None
    for n in (8000, 32000, 128000):
        structures = [st.Structure([st.Layer(60.0, "H")]) for _ in range(n)]

        def add_and_write():
            a = st.Architect()
            for s in structures:
                a.add_structure(s)
                s.append_layer(st.Layer(95.0, "L"))

        a = st.Architect(materials=st.DictProvider({}))
        a.add_structure(st.Structure([st.Layer(10.0, f"M{i % 7}") for i in range(n)]), kind=1)
        grids = [np.array([400.0 + i, 400.5 + i]) for i in range(n)]
        full = np.arange(400.0, 400.0 + n, 0.5)

        def frames():
            w = sw.OpticalWeaver()
            for g in grids:
                w.set_data((0.0, "R", "s"), np.ones(2), g)
            w.unweave((0.0, "T", "s"), full, np.zeros(full.size))

        times = (best_time(add_and_write, 3, cpu), best_time(a.validate, 3, cpu), best_time(frames, 3, cpu))
        cells = "".join(f"{t * 1e3:>{w}.1f}{'' if last is None else f'{t / l:.1f}':>8}"
                        for t, l, w in zip(times, last or times, (16, 15, 13)))
        print(f"{n:>8}{cells}")
        last = times


def main():
    require_release_build()
    text = document()
    load = lambda: st.load_program(text, WL)
    expand = lambda: load()["structures"]["stack"].solver_inputs()
    assert expand().n_rows == N_LAYERS
    t_json = best_time(lambda: json.loads(text), REPEATS)
    t_load = best_time(load, REPEATS)
    t_expand = best_time(expand, REPEATS)
    print(f"program document: {N_LAYERS} layers, {N_MATERIALS} materials, {len(text)} bytes, "
          f"{WL.size} wavelengths (best of {REPEATS})")
    print(f"{'case':<26}{'time [ms]':>12}{'/ json.loads':>14}")
    print(f"{'json.loads':<26}{t_json * 1e3:>12.3f}{1.0:>14.2f}")
    print(f"{'load_program':<26}{t_load * 1e3:>12.3f}{t_load / t_json:>14.2f}")
    print(f"{'load + solver_inputs':<26}{t_expand * 1e3:>12.3f}{t_expand / t_json:>14.2f}")
    chains()
    growths()


if __name__ == "__main__":
    main()
