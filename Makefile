# Thin driver over CMake. `make` builds both plug-ins into build/pd,
# `make check` runs every test, `make demo` renders examples/demo.pd.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

BUILD_PACKAGES := puredata-core puredata-dev puredata-utils cmake g++ make pkg-config
TEST_PACKAGES := libgtest-dev libbenchmark-dev
DEMO_PACKAGES := sox
BENCH_PACKAGES := libstk-dev

.PHONY: all deps build check bench demo clean

all: build

deps:
	@sh scripts/install-deps.sh $(BUILD_PACKAGES) $(TEST_PACKAGES) $(DEMO_PACKAGES)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Benchmarks: ns per mode and sample with in-run ratios (JSON in
# $(BUILD)/bench.json), Newton updates per contact sample, and the CPU cost
# in the real Pd against 64 [bp~].
bench: deps
	@sh scripts/install-deps.sh $(BENCH_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTAP_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/perform_bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json \
		--benchmark_min_time=0.2
	$(BUILD)/bench/newton_stats
	bash bench/realhost_bench.sh $(BUILD)/pd $(BUILD)/realhost_bench 60

clean:
	rm -rf $(BUILD)
