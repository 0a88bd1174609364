# Thin driver over CMake. `make` builds both plug-ins into build/pd,
# `make check` runs every test, `make demo` renders examples/demo.pd.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

BUILD_PACKAGES := puredata-core puredata-dev puredata-utils cmake g++ make pkg-config
TEST_PACKAGES := libgtest-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
DEMO_PACKAGES := sox gnuplot-nox
BENCH_PACKAGES := libstk-dev

SAN_BUILD := $(BUILD)/sanitize
FUZZ_RUNS ?= 1000000
FUZZ_JOBS ?= 10
SOAK_SECONDS ?= 3600

# Where "make install" puts both plug-ins and their help patches (a folder
# that a fresh Pd searches), with the examples in a folder of their own.
PREFIX ?= $(HOME)/.local/lib/pd/extra
DESTDIR ?=
INSTALL_DIR := $(DESTDIR)$(PREFIX)
EXAMPLES_DIR := $(INSTALL_DIR)/struck-bodies-examples
PLUGINS := springtap_res~ hardtap_res~
EXAMPLES := $(notdir $(wildcard examples/*.pd))

.PHONY: all deps build sanitize check bench fuzz soak demo install uninstall clean

all: build

deps:
	@sh scripts/install-deps.sh $(BUILD_PACKAGES) $(TEST_PACKAGES) $(DEMO_PACKAGES)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Renders examples/demo.pd to $(BUILD)/demo.wav and draws $(BUILD)/demo.png.
demo: build
	sh scripts/render_demo.sh $(BUILD)

# The unit tests and a short fuzz run again, built by clang with the
# address and undefined-behaviour sanitizers.
sanitize: deps
	CXX=clang++ cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAP_SANITIZE=ON \
		-DTAP_FUZZ=ON -DTAP_REALHOST=OFF $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)

check: build sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Long fuzzing: FUZZ_JOBS jobs of FUZZ_RUNS executions each over both
# classes, from the seed corpus; new inputs go to $(SAN_BUILD)/fuzz_corpus.
fuzz: sanitize
	mkdir -p $(SAN_BUILD)/fuzz_corpus $(SAN_BUILD)/fuzz_logs
	cd $(SAN_BUILD)/fuzz_logs && ../tests/tap_fuzz -runs=$(FUZZ_RUNS) -jobs=$(FUZZ_JOBS) \
		-workers=$(FUZZ_JOBS) -rss_limit_mb=4096 ../fuzz_corpus $(CURDIR)/tests/fuzz/corpus
	@cat $(SAN_BUILD)/fuzz_logs/fuzz-*.log | awk '/^Done [0-9]+ runs/ { runs += $$2; jobs++ } \
		END { printf "fuzz: %d jobs, %d executions, all clean\n", jobs, runs }'

# An hour of audio (SOAK_SECONDS) with strikes and parameter changes on
# both classes, in the real Pd.
soak: build
	bash tests/realhost/soak.sh $(BUILD)/pd $(SOAK_SECONDS) $(BUILD)/soak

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

install: build
	mkdir -p "$(INSTALL_DIR)" "$(EXAMPLES_DIR)"
	for p in $(PLUGINS); do \
		install -m 644 "$(BUILD)/pd/$$p.pd_linux" "$(INSTALL_DIR)/$$p.pd_linux"; \
		install -m 644 "help/$$p-help.pd" "$(INSTALL_DIR)/$$p-help.pd"; \
	done
	for e in $(EXAMPLES); do install -m 644 "examples/$$e" "$(EXAMPLES_DIR)/$$e"; done
	@echo "installed into $(INSTALL_DIR)"

uninstall:
	for p in $(PLUGINS); do rm -f "$(INSTALL_DIR)/$$p.pd_linux" "$(INSTALL_DIR)/$$p-help.pd"; done
	for e in $(EXAMPLES); do rm -f "$(EXAMPLES_DIR)/$$e"; done
	-rmdir "$(EXAMPLES_DIR)" 2>/dev/null
	@echo "removed from $(INSTALL_DIR)"

clean:
	rm -rf $(BUILD)
