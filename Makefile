# Thin driver over CMake. `make` builds both plug-ins into build/pd,
# `make demo` renders examples/demo.pd, `make check` runs every native test,
# `make install` installs through CMake's install rules.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# What each target needs from Debian, on top of the one before it.
BUILD_PACKAGES := puredata-dev cmake g++ make
DEMO_PACKAGES := puredata-core puredata-extra sox gnuplot-nox
TEST_PACKAGES := puredata-core puredata-extra libgtest-dev clang libclang-rt-14-dev valgrind
BENCH_PACKAGES := puredata-core libgtest-dev libbenchmark-dev libstk-dev

SAN_BUILD := $(BUILD)/sanitize
FUZZ_RUNS ?= 1000000
FUZZ_JOBS ?= 10
SOAK_SECONDS ?= 3600

# Where `make install` puts the plug-ins and help patches (pd-lib-builder's
# PDLIBDIR; PREFIX is taken too), under DESTDIR when that is set.
PREFIX ?= $(HOME)/.local/lib/pd/extra
PDLIBDIR ?= $(PREFIX)
DESTDIR ?=
export DESTDIR

DEPS := sh scripts/install-deps.sh
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release "-DPDLIBDIR=$(PDLIBDIR)" $(CMAKE_FLAGS)

.PHONY: all build demo check sanitize bench fuzz soak install uninstall clean

all: build

build:
	@$(DEPS) $(BUILD_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Renders examples/demo.pd to $(BUILD)/demo.wav and draws $(BUILD)/demo.png.
demo: build
	@$(DEPS) $(DEMO_PACKAGES)
	sh scripts/render_demo.sh $(BUILD)

check:
	@$(DEPS) $(BUILD_PACKAGES) $(TEST_PACKAGES)
	$(CONFIGURE) -DTAP_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(MAKE) --no-print-directory sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit tests and a short fuzz run again, built by clang with the
# address and undefined-behaviour sanitizers.
sanitize:
	@$(DEPS) $(BUILD_PACKAGES) $(TEST_PACKAGES)
	CXX=clang++ cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAP_TESTS=ON \
		-DTAP_SANITIZE=ON -DTAP_FUZZ=ON -DTAP_REALHOST=OFF $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)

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
	@$(DEPS) puredata-core
	bash tests/realhost/soak.sh $(BUILD)/pd $(SOAK_SECONDS) $(BUILD)/soak

# Benchmarks: ns per mode and sample with in-run ratios, medians of three
# interleaved repetitions (JSON in $(BUILD)/bench.json), Newton updates per
# contact sample, and the CPU cost in the real Pd against banks of [bp~] and
# of [block~ 1] against [block~ 64].
bench:
	@$(DEPS) $(BUILD_PACKAGES) $(BENCH_PACKAGES)
	$(CONFIGURE) -DTAP_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/perform_bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json \
		--benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
		--benchmark_report_aggregates_only=true
	$(BUILD)/bench/newton_stats
	bash bench/realhost_bench.sh $(BUILD)/pd $(BUILD)/realhost_bench 60

install: build
	cmake --install $(BUILD)

# Removes exactly what the last install wrote (CMake's install manifest).
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs rm -f
	-rmdir "$(DESTDIR)$(PDLIBDIR)/struck-bodies-examples" 2>/dev/null
	@echo "removed what $(BUILD)/install_manifest.txt lists"

clean:
	rm -rf $(BUILD)
