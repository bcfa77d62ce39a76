"""The interpreter exits while other threads are inside the package's calls.

Once the interpreter finalises, Python 3.12 and 3.13 end any other thread that
takes its lock back (at the end of a released call, in a poll or callback
within one, or within the caller's Python code a call runs) with a forced
unwind. The package parks such a thread instead (interpreter_lock.hpp): the
process ends with the interpreter's own status, and what it printed reaches
its output. Each exit runs in a child process, started once its threads are
inside their calls, on this interpreter and on each one ORVENNA_OTHER_PYTHONS
names (interpreters with NumPy, separated by os.pathsep; the package is a
stable-ABI module that each of them imports from PYTHONPATH).
"""

import os
import select
import signal
import subprocess
import sys

import pytest

from child_process import python_child

# The thread the exiting interpreter ends is unwound by pthread_exit through
# frames AddressSanitizer instruments, whose cleanups it then reports as a
# stack-buffer-overflow in its own runtime (its report's hint: a custom stack
# unwind may give false positives).
pytestmark = pytest.mark.skipif("address" in os.environ.get("ORVENNA_SANITIZERS", ""),
                                reason="AddressSanitizer and pthread_exit's forced unwind")

OTHER_PYTHONS = [p for p in os.environ.get("ORVENNA_OTHER_PYTHONS", "").split(os.pathsep) if p]


def version_of(python):
    out = subprocess.run([python, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"], capture_output=True,
                         text=True, check=True)
    return out.stdout.strip()


PYTHONS = [pytest.param(sys.executable, id="this-python")] + [
    pytest.param(p, id=f"python{version_of(p)}") for p in OTHER_PYTHONS]

# Runs of each case: an exit that ends a thread badly crashes it nearly every
# time, except where a case says otherwise.
RUNS = {"design-runs-with-a-callback": 6}

PRELUDE = """
import sys, threading, time
import numpy as np
from orvenna import _materials, _smatrix, _structure as st

THREADS = 4
inside = threading.Semaphore(0)

def looping(call):
    # The thread makes the call again and again; it counts as inside once
    # its first call has returned.
    def loop():
        call()
        inside.release()
        while True:
            call()
    return loop

def stack_solver():
    nl = 42
    n = np.where(np.arange(nl) % 2 == 0, 2.35 + 0j, 1.46 + 0j)
    n[0], n[-1] = 1.0, 1.52
    return _smatrix.Solver(np.linspace(400, 800, 4001), np.array([0.0, 45.0]), n, nl,
                           thicknesses=np.full(nl, 100.0))
"""

# Child code defining `thread`, the target of each daemon thread, which lets
# `inside` go once it is inside its call (or its loop of calls).
CASES = {
    # Short released solves: one ends while the interpreter finalises.
    "released-solves": """
S = stack_solver()
request = _smatrix.solver_rt_request("u")
thread = looping(lambda: S.solve(request))
""",
    # Design runs whose callback, called on the run's thread at each phase,
    # takes the lock back within the released run. Eight threads on seven
    # wavelengths call it often: one calling it after the interpreter has
    # finished finalising, which crashed one run in two or three of these
    # before, is then likely.
    "design-runs-with-a-callback": """
THREADS = 8
wl = np.linspace(420.0, 680.0, 7)
spec = _smatrix.MeritSpec()
for curve in ("Rs", "Rp"):
    spec.add_target(spec.add_key(0.0, curve), wl, np.zeros(wl.size), np.full(wl.size, 0.01), "e", "linear", 1.0)
start = dict(name="L", nk=np.full(wl.size, 1.46 + 0j), d_nm=500.0, coherent=True, roughness=0.0, rough_type=0,
             inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True, needle=True)
seeds = [("L", "H", [2.35] * wl.size), ("H", "L", [1.46] * wl.size)]
thread = looping(lambda: _smatrix.run_design([1.0] * wl.size, "air", [1.52] * wl.size, "glass", [start], {}, seeds,
                                             wl, np.array([0.0]), spec, callback=lambda k, phase: None))
""",
    # Bruggeman mixing of 200000 points, released.
    "mixing": """
rng = np.random.default_rng(1)
n_i = rng.uniform(1.3, 2.5, 200000) + 1j * rng.uniform(0.0, 0.5, 200000)
n_h = np.full(n_i.size, 1.5 + 0j)
thread = looping(lambda: _materials.ema_bruggeman(n_i, n_h, 0.3))
""",
    # A model read through a parameter's __float__, which sleeps for ever in
    # short naps: it wakes within the interpreter's exit.
    "read-whose-float-sleeps": """
class Sleepy:
    def __float__(self):
        inside.release()
        while True:
            time.sleep(0.0005)

def thread():
    st.DictProvider({"A": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": [[4.5, Sleepy(), 0.5]]}}})
""",
    # A structure's materials from a provider object of the caller's, whose
    # get_nk sleeps the same way.
    "provider-whose-get-nk-sleeps": """
class Catalogue:
    grid = np.linspace(400.0, 900.0, 4)

    def contains(self, name):
        return name in ("H", "L")

    def get_nk(self, name):
        inside.release()
        while True:
            time.sleep(0.0005)

def thread():
    st.Structure([st.Layer(100.0, "HL"[i % 2]) for i in range(4)], materials=Catalogue()).solver_inputs()
""",
    # A film's gradient record whose "sublayers" is read through an __index__
    # that sleeps the same way (the record's reading turns other errors into
    # its TypeError, which must let the exit's unwind pass).
    "gradient-whose-sublayers-sleep": """
from orvenna import _smatrix as sm
WL = np.linspace(420.0, 680.0, 5)
class Sleepy:
    def __index__(self):
        inside.release()
        while True:
            time.sleep(0.0005)

def thread():
    gradient = dict(material_a="L", material_b="H", nk_b=[(1.5, 0.01)] * WL.size,
                    mode={"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, ema="Looyenga", sublayers=Sleepy())
    film = dict(name="L", nk=np.full(WL.size, 1.46 + 0j), d_nm=100.0, coherent=True, roughness=0.0, rough_type=0,
                inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True,
                needle=True, gradient=gradient)
    sm.assemble_design([1.0 + 0j] * WL.size, "air", [1.52 + 0j] * WL.size, "glass", [film], {},
                       [("L", "H", [2.35 + 0j] * WL.size)], WL)
""",
    # Readers that each drop a model of 2000 objects with finalisers.
    "readers-dropping-finalisers": """
class Dropped:
    def __float__(self):
        return 1.0

    def __del__(self):
        pass

thread = looping(lambda: st.DictProvider(
    {"A": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": [[4.5, Dropped(), 0.5] for _ in range(2000)]}}}))
""",
}

EXITS = {"end-of-script": ("", 0), "sys.exit(3)": ("sys.exit(3)", 3)}

START = """
for _ in range(THREADS):
    threading.Thread(target=thread, daemon=True).start()
for _ in range(THREADS):
    inside.acquire()
print("ready", flush=True)
print("printed, not flushed")
"""


@pytest.mark.parametrize("python", PYTHONS)
@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("ending", EXITS)
def test_exit_with_daemon_threads_inside_calls(python, case, ending):
    """Daemon threads inside a call at the exit: the process ends with the status the script gives (0 at its end,
    3 from sys.exit(3)), its unflushed output written, in every run; before, the threads aborted the process
    (std::terminate from a noexcept frame) or crashed it (SIGSEGV)."""
    code, status = EXITS[ending]
    for _ in range(RUNS.get(case, 3)):
        with python_child(PRELUDE + CASES[case] + START + code, stderr=True, python=python) as proc:
            out, err = proc.communicate(timeout=300)
        assert (proc.returncode, out) == (status, "ready\nprinted, not flushed\n"), err[-2000:]


# Solves on a pool of four workers, each a short released call; the first
# Ctrl-C leaves the script, and the interpreter waits for the workers (they
# are no daemon threads) in threading's shutdown; the second ends that wait,
# and the interpreter finalises with the workers inside their solves. A
# daemon thread tells when the main thread is in that shutdown, from its
# stack (sys._current_frames).
POOL = PRELUDE + """
from concurrent.futures import ThreadPoolExecutor

def tell_shutdown():
    main = threading.main_thread().ident
    while True:
        frame = sys._current_frames().get(main)
        while frame is not None:
            if frame.f_code.co_name == "_shutdown" and frame.f_code.co_filename == threading.__file__:
                print("shutting down", file=sys.stderr, flush=True)
                return
            frame = frame.f_back
        time.sleep(0.001)

S = stack_solver()
request = _smatrix.solver_rt_request("u")
pool = ThreadPoolExecutor(4)
futures = [pool.submit(S.solve, request) for _ in range(200000)]
futures[8].result()
try:
    print("ready", flush=True)
    for f in futures:
        f.result()
except KeyboardInterrupt:
    print("printed, not flushed")
    threading.Thread(target=tell_shutdown, daemon=True).start()
    raise
"""


def readline_of(pipe, timeout):
    """The next line of the child's `pipe`, read from its descriptor a byte at a time (a text stream's buffer would
    take in the lines after it, which select() then no longer sees); fails after `timeout` seconds of silence."""
    fd, data = pipe.fileno(), b""
    while not data.endswith(b"\n"):
        assert select.select([fd], [], [], timeout)[0], f"nothing within {timeout} s"
        byte = os.read(fd, 1)
        if not byte:
            break
        data += byte
    return data.decode()


@pytest.mark.parametrize("python", PYTHONS)
def test_ctrl_c_twice_with_a_pool_of_solves(python):
    """Ctrl-C twice in a script whose pool of threads is solving: the process ends as a KeyboardInterrupt ends
    it (by SIGINT), its unflushed output written; before, a worker aborted it as it took the lock back. The
    second Ctrl-C comes once the interpreter waits for the workers in threading's shutdown."""
    for _ in range(3):
        with python_child(POOL, stderr=True, python=python) as proc:
            assert readline_of(proc.stdout, 300) == "ready\n"
            proc.send_signal(signal.SIGINT)
            while readline_of(proc.stderr, 300) != "shutting down\n":  # after the KeyboardInterrupt's traceback
                pass
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=300)
        assert (proc.returncode, out) == (-signal.SIGINT, "printed, not flushed\n"), err[-2000:]
