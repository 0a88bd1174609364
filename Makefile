# Thin driver over CMake. `make` builds both plug-ins and [tapfit] into
# build/pd and wav2body into build/tools,
# `make demo` renders examples/demo.pd, `make check` runs every native test,
# `make install` installs through CMake's install rules, `make package`
# writes the deken package of every variant, `make check-platforms` builds
# and tests them in the Pd of each platform.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# What each target needs from Debian, on top of the one before it.
BUILD_PACKAGES := puredata-dev cmake g++ make libeigen3-dev
# wav2body reads WAV files through libsndfile
BUILD_PACKAGES += libsndfile1-dev
DEMO_PACKAGES := puredata-core puredata-extra sox gnuplot-nox
# the layout tests draw every patch in the Pd GUI (puredata-gui) on an Xvfb display
TEST_PACKAGES := puredata-core puredata-extra puredata-gui xvfb fonts-dejavu-core libgtest-dev clang \
	libclang-rt-14-dev valgrind zip unzip
BENCH_PACKAGES := puredata-core libgtest-dev libbenchmark-dev libstk-dev
# the recordings report renders soundfont notes offline
RECORDINGS_PACKAGES := fluidsynth fluid-soundfont-gm
# The cross compilers of every variant in the package (MinGW-w64 with win32
# threads for Windows) and what building the Windows Pd from PD_SOURCE takes.
# clang, lld and LLVM's Mach-O tools cross-build the macOS plug-ins.
PACKAGE_PACKAGES := g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-mingw-w64-x86-64-win32 \
	binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev autoconf automake libtool gettext pkg-config zip \
	clang-14 lld-14 llvm-14 libc++-14-dev
# Emulated ARM Pds, the Windows Pds under wine, Pd built from PD_SOURCE,
# the real-host test programs, tclsh for Pd's package-manager code.
PLATFORM_PACKAGES := puredata-core puredata-extra libgtest-dev qemu-user-static wine wine64 tcl \
	autoconf automake libtool gettext pkg-config unzip

SAN_BUILD := $(BUILD)/sanitize
FUZZ_RUNS ?= 1000000
FUZZ_JOBS ?= 10
SOAK_SECONDS ?= 3600
# The Pd source archive that check-platforms and package build Pd, pd64
# and the Windows Pds from.
PD_SOURCE ?=
# The variants package builds beside the native one (empty: all of them).
VARIANTS ?=

# pd-lib-builder's names, read as it reads them. PDLIBDIR: the folder that
# `make install` puts the library's own folder into, by default the user
# folder a fresh Pd searches first; prefix (or PREFIX) makes it
# $(prefix)/lib/pd-externals. DESTDIR: a staging root. PDINCLUDEDIR: the
# folder of Pd's m_pd.h when it is not /usr/include/pd.
PREFIX ?=
prefix ?= $(PREFIX)
ifneq ($(strip $(prefix)),)
PDLIBDIR ?= $(prefix)/lib/pd-externals
endif
PDLIBDIR ?= $(HOME)/.local/lib/pd/extra
PDINCLUDEDIR ?=
DESTDIR ?=
export DESTDIR

# DEPS=true skips the check. Without apt-get, what each package provides is
# looked for instead, and whatever is missing is named.
DEPS := PDINCLUDEDIR="$(PDINCLUDEDIR)" sh scripts/install-deps.sh
STEP := sh scripts/step.sh
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release "-DPDLIBDIR=$(PDLIBDIR)" \
	$(if $(PDINCLUDEDIR),"-DPD_INCLUDE_DIR=$(PDINCLUDEDIR)") $(CMAKE_FLAGS)

.PHONY: all build demo check sanitize bench recordings fuzz soak install uninstall package check-platforms clean

all: build

build:
	@$(DEPS) $(BUILD_PACKAGES)
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Renders examples/demo.pd to $(BUILD)/demo.wav and draws $(BUILD)/demo.png.
demo: build
	@$(DEPS) $(DEMO_PACKAGES)
	sh scripts/render_demo.sh $(BUILD)

# Each part prints the seconds it took (scripts/step.sh).
check:
	@$(DEPS) $(BUILD_PACKAGES) $(TEST_PACKAGES)
	$(CONFIGURE) -DTAP_TESTS=ON
	@$(STEP) "native build" cmake --build $(BUILD) -j $(JOBS)
	@$(STEP) "sanitizer build" $(MAKE) --no-print-directory sanitize
	@$(STEP) "native tests" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(STEP) "sanitizer tests" ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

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
soak:
	@$(DEPS) $(BUILD_PACKAGES) $(TEST_PACKAGES)
	$(CONFIGURE) -DTAP_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	TAP_SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/realhost_long_tests \
		--gtest_filter=LongRun.SoakStaysFiniteAndItsCostFlat

# Benchmarks: ns per mode and sample with in-run ratios, medians of three
# interleaved repetitions (JSON in $(BUILD)/bench.json), Newton updates per
# contact sample, the cost of the check at the end of each block, the
# analysis of a 2-s recorded strike into 64 modes (fit_bench), the
# console flood of the striker limit, and in the real Pd the CPU against
# banks of [bp~], of [block~ 1] against [block~ 64], modes per core, and the
# dither drawn in batches against a rand() call per sample;
# then the targets for many small voices (64 objects of 8 and of 3 modes
# against as many [bp~], [block~ 1] against [block~ 64]), and with
# EARLIER="<folder of an earlier build's plug-ins> ..." this build against
# each, all in the real Pd on one core, in REPEATS rounds (default 21).
bench:
	@$(DEPS) $(BUILD_PACKAGES) $(BENCH_PACKAGES)
	$(CONFIGURE) -DTAP_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/perform_bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json \
		--benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
		--benchmark_report_aggregates_only=true
	$(BUILD)/bench/newton_stats
	$(BUILD)/bench/guard_bench --benchmark_min_time=0.2
	$(BUILD)/bench/fit_bench --benchmark_min_time=1
	$(BUILD)/bench/console_flood 10
	$(BUILD)/bench/realhost_bench 60
	$(BUILD)/bench/realhost_bench 20 dither
	$(BUILD)/bench/realhost_bench 4 targets $(EARLIER)

# Bodies from recordings: one note of each struck instrument of the General
# MIDI soundfont rendered by fluidsynth, fitted with 64 modes, struck as a
# hardtap_res~ body in the real Pd, and both measured independently; one
# markdown table per instrument, also in $(BUILD)/recordings.md.
SF2 ?= /usr/share/sounds/sf2/FluidR3_GM.sf2
recordings:
	@$(DEPS) $(BUILD_PACKAGES) $(BENCH_PACKAGES) $(RECORDINGS_PACKAGES)
	$(CONFIGURE) -DTAP_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target recordings_report
	$(BUILD)/bench/recordings/recordings_report $(SF2) > $(BUILD)/recordings.md
	@cat $(BUILD)/recordings.md

install: build
	cmake --install $(BUILD)

# build/<library>[v<version>](<arch>)....dek: the plug-ins for Pd on
# x86-64 Linux, pd64, ARM, Windows and macOS (Pd and pd64) side by side, help
# patches, examples, licence. The Windows plug-ins link the import library
# of the Windows Pd built from PD_SOURCE; VARIANTS="amd64-64 arm64 armhf macos-32 macos-64"
# leaves them out.
package: build
	@$(DEPS) $(PACKAGE_PACKAGES)
	PD_SOURCE="$(PD_SOURCE)" bash scripts/package.sh $(BUILD) $(VARIANTS)

# arm64 and armhf (Debian's Pd under qemu), Pd and pd64 from PD_SOURCE, the
# Windows Pd and pd64 from PD_SOURCE under wine, the macOS plug-ins' machine
# code in those Linux Pds through a Mach-O loader: unit tests where they
# apply and the real-host tests in each; then the package tried in all of
# them and Debian's Pd. PLATFORMS=... and PACKAGE_PDS=... run fewer. On
# fewer than 8 cores the exhaustive checks under emulation check a stated
# part; FULL=1 runs them whole (before every release).
FULL ?=
check-platforms:
	@$(DEPS) $(BUILD_PACKAGES) $(PACKAGE_PACKAGES) $(PLATFORM_PACKAGES)
	@PD_SOURCE="$(PD_SOURCE)" BUILD="$(BUILD)" JOBS=$(JOBS) FULL="$(FULL)" \
		$(STEP) platforms bash tests/platforms/check-platforms.sh

# Removes exactly what the last install wrote (CMake's install manifest,
# under the same DESTDIR) and the library's folders it leaves empty; fails
# naming any file that remains.
uninstall:
	@bash scripts/uninstall.sh "$(BUILD)/install_manifest.txt"

clean:
	rm -rf $(BUILD)
