# make test   install what is missing, build, run the whole suite
# make demo   install what is missing, build, run examples/demo.py
# make build  incremental build into $(BUILD) (PYTHONPATH=$(BUILD)/pkg to use it)
# make sanitize  the GoogleTest and Python suites under AddressSanitizer + UndefinedBehaviorSanitizer
# make tsan   the weaving tests under ThreadSanitizer
# make native-test  the GoogleTest suite through CTest
# make stubs  regenerate the committed type stubs src/orvenna/_orvenna/*.pyi from the build
# make wheel  the cp312-abi3 wheel into dist/, from the build's objects (ccache)
PY := .venv/bin/python
BUILD ?= build/release
JOBS ?= $(shell nproc)
# Warnings in our own code are errors. `make build`, `make test`, `make demo` and
# `make native-test` configure one tree with the same settings, so none of them
# recompiles what another has built.
WERROR ?= ON
# Cache hits across build trees and checkouts: ccache rewrites paths below the
# checkout as relative ones.
export CCACHE_BASEDIR ?= $(CURDIR)
# The build trees and the wheel (scripts/check_wheel.sh) compile with one
# compiler, so the wheel's objects are cache hits: ccache keys its results on
# the compiler's name, and left alone CMake takes c++ where scikit-build-core
# takes Python's g++.
ifeq ($(origin CXX),default)
CXX = c++
endif
export CXX
CMAKE_ARGS = -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DORVENNA_WERROR=$(WERROR)
CONFIGURE = .venv/bin/cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Release -DORVENNA_GTEST=ON >/dev/null

.PHONY: setup build test demo sanitize tsan native-test stubs wheel bench clean

setup:
	@bash scripts/setup.sh

build: setup
	@$(CONFIGURE)
	@.venv/bin/cmake --build $(BUILD) -j $(JOBS)

# The Python suite on every CPU (pytest-xdist); the tests of a group (the
# xdist_group marks, some given in tests/conftest.py) run on one worker.
PYTEST_JOBS = -n $(JOBS) --dist loadgroup

# The extension and the native tests in one build, which keeps every CPU busy
# to its end.
test: setup
	@$(CONFIGURE)
	@.venv/bin/cmake --build $(BUILD) -j $(JOBS) --target all orvenna_native_tests
	PYTHONPATH=$(BUILD)/pkg $(PY) -m pytest -q $(PYTEST_JOBS) tests
	@$(MAKE) --no-print-directory native-test
	@bash scripts/check_wheel.sh -C cmake.define.ORVENNA_WERROR=$(WERROR)

demo:
	@WITH_DEMO=1 bash scripts/setup.sh
	@$(MAKE) --no-print-directory build
	cd examples && PYTHONPATH=$(abspath $(BUILD))/pkg ../$(PY) demo.py

native-test: setup
	@$(CONFIGURE)
	@.venv/bin/cmake --build $(BUILD) -j $(JOBS) --target orvenna_native_tests
	cd $(BUILD) && $(abspath .venv/bin/ctest) --output-on-failure -j $(JOBS)

# The GoogleTest suite links the sanitizers' runtimes itself and is checked
# for leaks too; the Python suite preloads them into the interpreter.
# Optimised at -O1 with line tables only (-g1), not RelWithDebInfo's -O2 -g:
# the sanitizers check every access and operation the compiler leaves (a
# lower level leaves at least as many), reports keep their functions, files
# and lines, and the tree compiles in about half the CPU time while both
# suites run as fast. ccache keys debug builds on the working directory
# unless told not to: a checkout at another path then hits the cache too.
SANITIZE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
sanitize: export CCACHE_NOHASHDIR := true
sanitize: setup
	@.venv/bin/cmake -S . -B build/asan $(CMAKE_ARGS) $(SANITIZE_FLAGS) -DORVENNA_SANITIZE=ON -DORVENNA_GTEST=ON >/dev/null
	@.venv/bin/cmake --build build/asan -j $(JOBS) --target all orvenna_native_tests
	cd build/asan && LSAN_OPTIONS=suppressions=$(abspath tests/native/lsan.supp) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(abspath .venv/bin/ctest) --output-on-failure -j $(JOBS)
	PYTHONPATH=build/asan/pkg ORVENNA_SANITIZERS=address,undefined \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(PY) -m pytest -q -p no:cacheprovider \
	  $(PYTEST_JOBS) tests

# The extension is built with -fsanitize=thread and the runtime preloaded into
# the (uninstrumented) interpreter; any report fails the run.
tsan: setup
	@.venv/bin/cmake -S . -B build/tsan $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVENNA_TSAN=ON >/dev/null
	@.venv/bin/cmake --build build/tsan -j $(JOBS)
	PYTHONPATH=build/tsan/pkg LD_PRELOAD="$$(g++ -print-file-name=libtsan.so)" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(PY) -m pytest -q -s -p no:cacheprovider tests/test_spectralweave.py

stubs: build
	PYTHONPATH=$(BUILD)/pkg $(PY) scripts/gen_stubs.py

# With the build trees' compiler (CXX above) and warning setting, so every
# object the wheel compiles is a cache hit after `make build` or `make test`.
wheel: setup
	$(PY) -m pip wheel --no-build-isolation --no-deps -w dist -C cmake.define.ORVENNA_WERROR=$(WERROR) .

bench: build
	PYTHONPATH=$(BUILD)/pkg $(PY) -m pip install -q -r bench/requirements.txt
	for b in bench/bench_*.py; do PYTHONPATH=$(BUILD)/pkg $(PY) $$b; done

clean:
	rm -rf build dist
