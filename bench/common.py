"""Pieces the benchmarks share: the reference stack, best-of timing and the
one-core child process."""

import json
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

# The reference stack: 100 films alternating 2.3+0.001i and 1.46 (quarter
# waves at 550 nm) on 1.52, 1000 wavelengths x 10 angles.
N_FILMS = 100
N_WAVS = 1000
N_ANGLES = 10


def reference_stack():
    """(indices, thicknesses, wavelengths, angles) of the reference stack."""
    nh, nl = 2.3 + 0.001j, 1.46
    n = np.array([1.0] + [nh if i % 2 == 0 else nl for i in range(N_FILMS)] + [1.52], dtype=complex)
    d = np.array([0.0] + [550.0 / (4 * (nh.real if i % 2 == 0 else nl)) for i in range(N_FILMS)] + [0.0])
    wl = np.linspace(400.0, 900.0, N_WAVS)
    ang = np.linspace(0.0, 60.0, N_ANGLES)
    return n, d, wl, ang


def best_time(fn, repeats=5, clock=time.perf_counter):
    """Best time of `repeats` calls after one warm-up call (pools, caches), by `clock` (wall time, or
    time.process_time for the CPU time of the process)."""
    fn()
    best = float("inf")
    for _ in range(repeats):
        t0 = clock()
        fn()
        best = min(best, clock() - t0)
    return best


def require_release_build():
    from orvenna import _orvenna

    if _orvenna.build_profile() != "release":
        sys.exit("refusing to benchmark a debug build")


def idlest_cpu(allowed, interval=0.3):
    """The allowed CPU with the most idle time over a short interval (other work may share the machine)."""

    def idle():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu":
                    out[int(name[3:])] = int(fields[3]) + int(fields[4])
        return out

    try:
        a = idle()
        time.sleep(interval)
        b = idle()
        return max(sorted(allowed), key=lambda c: b.get(c, 0) - a.get(c, 0))
    except OSError:
        return min(allowed)


def status_kib(field):
    """A field of /proc/self/status in KiB (VmRSS, VmHWM, ...)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


ONE_CORE_FLAG = "--one-core"


def in_one_core_child():
    """True in the child started by `run_one_core_child`, which runs on one CPU from its start.

    The child is pinned before it runs anything, so the worker pool, which sizes itself when
    its first loop runs, starts with one thread.
    """
    return len(sys.argv) > 1 and sys.argv[1] == ONE_CORE_FLAG


def run_one_core_child(script):
    """Runs `script` again with the one-core flag on the idlest CPU; returns the JSON it prints."""
    cpu = idlest_cpu(os.sched_getaffinity(0))
    child = subprocess.run([sys.executable, script, ONE_CORE_FLAG], capture_output=True, text=True, check=True,
                           env=dict(os.environ, OMP_NUM_THREADS="1"), preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    return json.loads(child.stdout)


ROOT = pathlib.Path(__file__).resolve().parent.parent
NATIVE_BUILD = ROOT / "build" / "bench"


def native_binary(target):
    """Builds a native benchmark program of bench/native with CMake (release flags) and returns its path."""
    venv_cmake = ROOT / ".venv" / "bin" / "cmake"
    cmake = [str(venv_cmake)] if venv_cmake.exists() else ["cmake"]
    subprocess.run(cmake + ["-S", str(ROOT), "-B", str(NATIVE_BUILD), "-G", "Ninja", f"-DPython_EXECUTABLE={sys.executable}",
                            "-DCMAKE_BUILD_TYPE=Release", "-DORVENNA_NATIVE_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(cmake + ["--build", str(NATIVE_BUILD), "--target", target, "-j", str(os.cpu_count() or 1)],
                   check=True, stdout=subprocess.DEVNULL)
    return NATIVE_BUILD / target
