# make test   set up, build, run the C++ tests (CTest) and the Python tests (pytest)
# make demo   set up, build, run examples/quickstart.py
# make bench  set up, build, run the benchmarks in bench/ (BENCH_ARGS=--quick for a short run)

VENV     := .venv
PY       := $(VENV)/bin/python
BUILD    := build/py
JOBS     ?= $(shell nproc)
SANITIZE ?= OFF

export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup build test test-cpp test-py demo bench clean

setup:
	@bash scripts/setup.sh

# A wheel built in place from a persistent build tree, so a second run only
# recompiles what changed; the same tree also builds the C++ tests.
build: setup
	@$(PY) -m pip install -q --no-build-isolation --no-deps . \
	    -C build-dir=$(BUILD) \
	    -C cmake.define.QEL_BUILD_TESTS=ON \
	    -C cmake.define.QEL_SANITIZE=$(SANITIZE)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

test-py: build
	$(PY) -m pytest -q tests

test: test-cpp test-py

demo: build
	$(PY) examples/quickstart.py

bench: build
	@EXTRA_DEBS=libbenchmark-dev EXTRA_REQUIREMENTS=bench/requirements.txt bash scripts/setup.sh
	@cmake -S . -B build/bench -G Ninja -DQEL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/bench --target qel_codec_bench
	build/bench/bench/qel_codec_bench --benchmark_min_time=0.2
	@if [ -f bench/run.py ]; then $(PY) bench/run.py $(BENCH_ARGS); fi

clean:
	rm -rf build
