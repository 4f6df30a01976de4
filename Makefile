# Tolvane: the commands a newcomer types. `make demo` to hear it, `make test` to check everything.
BUILD_DIR ?= build
CACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/tolvane
JOBS ?= $(shell nproc)

export TOLVANE_CACHE := $(CACHE_DIR)

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DTOLVANE_JUCE_DIR="$$(cat "$(CACHE_DIR)/juce-path")" \
	-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache

.PHONY: all setup configure build test test-native test-web demo bench clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B "$(BUILD_DIR)" $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build "$(BUILD_DIR)" --parallel $(JOBS)

# Every test: the C++ suites through CTest (under a virtual display for the editor), then the page tests.
test: build
	@$(MAKE) --no-print-directory test-native test-web

test-native:
	@xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$(BUILD_DIR)" --output-on-failure -j $(JOBS)

test-web:
	@if ls tests/web/*.test.mjs >/dev/null 2>&1; then TOLVANE_BUILD_DIR="$(BUILD_DIR)" node --test tests/web/; fi

demo: build
	@"$(BUILD_DIR)/tools/tolvane-render"

bench: build
	@"$(BUILD_DIR)/bench/tolvane_bench"

clean:
	@rm -rf "$(BUILD_DIR)"
