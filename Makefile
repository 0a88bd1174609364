# Thin driver over CMake. `make` builds both plug-ins into build/pd,
# `make check` runs every test, `make demo` renders examples/demo.pd.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

BUILD_PACKAGES := puredata-core puredata-dev puredata-utils cmake g++ make pkg-config
TEST_PACKAGES := libgtest-dev libbenchmark-dev
DEMO_PACKAGES := sox

.PHONY: all deps build check demo clean

all: build

deps:
	@sh scripts/install-deps.sh $(BUILD_PACKAGES) $(TEST_PACKAGES) $(DEMO_PACKAGES)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
