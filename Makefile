# make test   set up, build, run the C++ tests (CTest) and the Python tests (pytest)
# make demo   set up, build, run examples/quickstart.py
# make bench  set up, build, run the benchmarks in bench/ (BENCH_ARGS=--quick for a short run of bench/run.py)
# make fuzz   build the archive reader fuzzer (clang, sanitizers) and run it
#             for FUZZ_TIME seconds (default 900) from small valid archives
# SANITIZE=ON (test, demo) builds with ASan and UBSan into .venv-sanitize
# WERROR=ON   (test, demo) treats compiler warnings as errors (as .ci/run does)

JOBS     ?= $(shell nproc)
SANITIZE ?= OFF
WERROR   ?= OFF

ifeq ($(SANITIZE),ON)
# A separate virtualenv and tree, so that the sanitizer build never replaces
# the module that a plain pytest in .venv uses; the sanitizer runtimes are
# loaded ahead of the interpreter, which is not built with them, and CPython's
# own allocations are not leaks.
VENV      := .venv-sanitize
BUILD     := build/py-sanitize
PY_PRELOAD := LD_PRELOAD="$(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)" \
              ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1
else
VENV      := .venv
BUILD     := build/py
PY_PRELOAD :=
endif

# The virtualenv's own tools (requirements-dev.txt), not the system's.
PY       := $(VENV)/bin/python
CMAKE    := $(VENV)/bin/cmake
CTEST    := $(VENV)/bin/ctest
NINJA    := $(abspath $(VENV)/bin/ninja)

export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup build test test-cpp test-py demo bench fuzz fuzz-run clean

setup:
	@VENV=$(VENV) bash scripts/setup.sh

# A wheel built in place from a persistent build tree, so a second run only
# recompiles what changed; the same tree also builds the C++ tests. The
# compiler's progress lines are shown, nothing else.
build: setup
	@bash scripts/build.sh $(VENV) $(BUILD) $(SANITIZE) $(WERROR)

test-cpp: build
	$(CTEST) --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

test-py: build
	$(PY_PRELOAD) $(PY) -m pytest -q tests

test: test-cpp test-py

demo: build
	$(PY) examples/quickstart.py

bench: build
	@VENV=$(VENV) EXTRA_DEBS=libbenchmark-dev EXTRA_REQUIREMENTS=bench/requirements.txt bash scripts/setup.sh
	@$(CMAKE) -S . -B build/bench -G Ninja -DCMAKE_MAKE_PROGRAM=$(NINJA) \
	    -DQEL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(CMAKE) --build build/bench --target qel_codec_bench qel_owner_lock_bench
	build/bench/bench/qel_codec_bench --benchmark_min_time=0.2
	build/bench/bench/qel_owner_lock_bench
	@if [ -f bench/run.py ]; then $(PY) bench/run.py $(BENCH_ARGS); fi
	$(PY) bench/context_threads.py

FUZZ_TIME ?= 900
FUZZ_CXX  ?= $(shell for c in clang++-16 clang++-19 clang++-18 clang++-17 clang++; do command -v $$c && break; done)

fuzz:
	@VENV=$(VENV) EXTRA_DEBS="clang-16 libclang-rt-16-dev" bash scripts/setup.sh
	@$(MAKE) --no-print-directory fuzz-run

# The fuzz preset (CMakePresets.json) builds into build/fuzz; the corpus grows
# in build/fuzz/corpus and failing inputs are written to build/fuzz/.
fuzz-run:
	@test -n "$(FUZZ_CXX)" || { echo "make fuzz needs clang++ (libFuzzer)"; exit 1; }
	$(CMAKE) --preset fuzz -DCMAKE_MAKE_PROGRAM=$(NINJA) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)
	$(CMAKE) --build build/fuzz -j $(JOBS)
	mkdir -p build/fuzz/corpus
	build/fuzz/fuzz/archive_seeds build/fuzz/corpus
	build/fuzz/fuzz/archive_reader_fuzz -max_total_time=$(FUZZ_TIME) -rss_limit_mb=2048 \
	    -artifact_prefix=build/fuzz/ build/fuzz/corpus core/tests/data/archive_fuzz

clean:
	rm -rf build
