# Tolvane: the commands a newcomer types. `make demo` to hear it, `make test` to check everything.
BUILD_DIR ?= build
CACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/tolvane
JOBS ?= $(shell nproc)

export TOLVANE_CACHE := $(CACHE_DIR)
# The compiler cache sees paths inside the checkout as relative ones, so another clone reuses its objects.
export CCACHE_BASEDIR ?= $(CURDIR)
# Nor does it hash the build folder for compiles with debug information (JUCE's juceaide helper tool, the
# checking builds), so each build folder and each clone shares one compile of those too. Debuggers then see
# the first compile's folder.
export CCACHE_NOHASHDIR ?= 1

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DTOLVANE_JUCE_DIR="$$(cat "$(CACHE_DIR)/juce-path")" \
	-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache

.PHONY: all setup configure build test test-native test-web demo report bench clean soak test-asan test-tsan fuzz \
	install uninstall package test-jack test-qtractor test-chords

all: build

setup:
	@scripts/setup.sh

# A build folder configured against another JUCE tree (a new patch set gets a new one) forgets JUCE's own
# helper build, which CMake would otherwise refuse to configure from the new tree.
define forget_other_juce
	@juce=$$(cat "$(CACHE_DIR)/juce-path"); cache="$(1)/juce/tools/CMakeCache.txt"; \
	if [ -f "$$cache" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$$juce" "$$cache"; then \
		rm -rf "$(1)/juce/tools"; \
	fi
endef

configure: setup
	$(call forget_other_juce,$(BUILD_DIR))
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

# The Standalone through JACK as users run the server, each cycle on time: a 30 s DI take must come back equal
# to the renderer's, with no xrun. Wants a machine to itself; `make test` plays the same take with the server
# in its synchronous mode, which a busy machine cannot upset, and counts the xruns.
test-jack: build
	@xvfb-run -a -s "-screen 0 1280x1024x24" tests/standalone/jack-standalone-test.sh \
		"$(BUILD_DIR)/Tolvane_artefacts/Release/Standalone/Tolvane" "$(BUILD_DIR)/tools/tolvane-render" \
		"$(BUILD_DIR)/tests/tolvane_jack_di_client" "$(BUILD_DIR)/tests/tolvane_take_tool" \
		"$(BUILD_DIR)/tests/tolvane_saved_state_writer" 30 --no-xruns

# Qtractor as the host of each plug-in format it reads (the CLAP and the LV2; Debian's Qtractor has no VST3) on
# a JACK server of the test's own: a DI take through a track, recorded, must equal the renderer's output. About
# 40 s a format, so not in `make test`; builds only what it runs.
QTRACTOR_TEST_TARGETS = Tolvane_VST3 Tolvane_LV2 Tolvane_CLAP tolvane-render tolvane_jack_di_client \
	tolvane_take_tool tolvane_saved_state_writer tolvane_no_alsa_sequencer

test-qtractor: configure
	@cmake --build "$(BUILD_DIR)" --parallel $(JOBS) --target $(QTRACTOR_TEST_TARGETS)
	@xvfb-run -a -s "-screen 0 1280x1024x24" tests/qtractor/qtractor-test.sh \
		"$(BUILD_DIR)/Tolvane_artefacts/Release" "$(BUILD_DIR)/tools/tolvane-render" \
		"$(BUILD_DIR)/tests/tolvane_jack_di_client" "$(BUILD_DIR)/tests/tolvane_take_tool" \
		"$(BUILD_DIR)/tests/tolvane_saved_state_writer" "$(BUILD_DIR)/tests/libtolvane_no_alsa_sequencer.so" 20

# Only what the demo and the README's next step need: the renderer and the plug-in formats. The test suites,
# benchmarks and test hosts are `make build`'s.
DEMO_TARGETS = tolvane-render Tolvane_VST3 Tolvane_LV2 Tolvane_CLAP Tolvane_Standalone

demo: configure
	@cmake --build "$(BUILD_DIR)" --parallel $(JOBS) --target $(DEMO_TARGETS)
	@"$(BUILD_DIR)/tools/tolvane-render"

# Realistic DI phrases through every factory program: plots and a table in out/report/, the table on the console.
report: build
	@"$(BUILD_DIR)/tools/tolvane-report"

bench: build
	@"$(BUILD_DIR)/bench/tolvane_bench"
	@xvfb-run -a -s "-screen 0 1280x1024x24" "$(BUILD_DIR)/bench/tolvane_editor_bench"
	@xvfb-run -a -s "-screen 0 1280x1024x24" \
		"$(BUILD_DIR)/bench/tolvane_editor_stall_bench_artefacts/Release/tolvane_editor_stall_bench"

clean:
	@rm -rf "$(BUILD_DIR)"

# Without PREFIX into your own folders (~/.vst3, ~/.lv2, ~/.clap, ~/.local); with PREFIX=/usr/local (and sudo)
# into PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/lib/clap, PREFIX/bin and PREFIX/share. Uninstall removes exactly
# what install wrote.
PREFIX ?=

install: build
	@scripts/install.sh install "$(BUILD_DIR)" "$(PREFIX)"

uninstall:
	@scripts/install.sh uninstall "$(BUILD_DIR)" "$(PREFIX)"

# The Debian package, $(BUILD_DIR)/tolvane_1.0.0_amd64.deb, laid out under /usr, checked by lintian.
package: build
	@cd "$(BUILD_DIR)" && cpack -G DEB >/dev/null
	@deb="$(BUILD_DIR)/$$(cd "$(BUILD_DIR)" && ls -t tolvane_*.deb | head -n1)" && \
		tests/package/check-package.sh "$$deb" && echo "$$deb"

# The sampled-chord tables whole, the rows that do not hold yet included (`make test` runs the rows that hold).
test-chords: build
	@"$(BUILD_DIR)/tests/tolvane_dsp_tests" --gtest_filter='*SampledChord*' --gtest_also_run_disabled_tests --gtest_brief=1

# Six hours of audio through the processor, offline (the short version runs in `make test`).
SOAK_SECONDS ?= 21600

soak: build
	@TOLVANE_SOAK_SECONDS=$(SOAK_SECONDS) "$(BUILD_DIR)/tests/tolvane_soak_tests"

# Checking builds, each in a folder of its own next to the main one, compiled with clang. The host and editor
# tests (a VST3 bundle, a web view) stay out of them.
CHECK_CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	-DTOLVANE_JUCE_DIR="$$(cat "$(CACHE_DIR)/juce-path")" -DTOLVANE_BUILD_BENCHMARKS=OFF \
	-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
SANITIZED_TESTS = tolvane_dsp_tests tolvane_plugin_tests tolvane_soak_tests
# The sampled-guitar table (some eight minutes of one core) runs the code the other DSP tests run, only longer.
UNSANITIZED_TABLES = -Table/SampledGuitarFeedback.*:Table/SampledChord*.*
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails.
test-asan: setup
	$(call forget_other_juce,$(BUILD_DIR)-asan)
	@cmake -S . -B "$(BUILD_DIR)-asan" $(CHECK_CMAKE_FLAGS) -DTOLVANE_SANITIZE=address >/dev/null
	@cmake --build "$(BUILD_DIR)-asan" --parallel $(JOBS) --target $(SANITIZED_TESTS)
	@for test in $(SANITIZED_TESTS); do \
		echo "$$test (address, undefined)"; \
		$(ASAN_ENV) "$(BUILD_DIR)-asan/tests/$$test" --gtest_brief=1 --gtest_filter=$(UNSANITIZED_TABLES) || exit 1; \
	done

# The audio thread against the message thread under ThreadSanitizer; any report fails.
test-tsan: setup
	$(call forget_other_juce,$(BUILD_DIR)-tsan)
	@cmake -S . -B "$(BUILD_DIR)-tsan" $(CHECK_CMAKE_FLAGS) -DTOLVANE_SANITIZE=thread >/dev/null
	@cmake --build "$(BUILD_DIR)-tsan" --parallel $(JOBS) --target tolvane_plugin_tests
	@$(TSAN_ENV) "$(BUILD_DIR)-tsan/tests/tolvane_plugin_tests" --gtest_filter='Concurrency.*' --gtest_brief=1

# Each libFuzzer target for FUZZ_SECONDS; crashing inputs land in fuzz/corpus/<target>/, which `make test`
# replays. New interesting inputs go to the build folder, the kept corpus only grows by hand.
# The state target gets the state's XML tokens and room for documents of tens of kilobytes (deep nesting).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = state resource process
FUZZ_OPTIONS_state = -dict=fuzz/state.dict -max_len=65536

fuzz: setup
	$(call forget_other_juce,$(BUILD_DIR)-fuzz)
	@cmake -S . -B "$(BUILD_DIR)-fuzz" $(CHECK_CMAKE_FLAGS) -DTOLVANE_FUZZ=ON >/dev/null
	@cmake --build "$(BUILD_DIR)-fuzz" --parallel $(JOBS) $(addprefix --target tolvane_fuzz_,$(FUZZ_TARGETS))
	@for target in $(FUZZ_TARGETS); do \
		echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
		case $$target in state) options="$(FUZZ_OPTIONS_state)";; *) options="";; esac; \
		mkdir -p "$(BUILD_DIR)-fuzz/corpus/$$target"; \
		ASAN_OPTIONS=detect_leaks=1 "$(BUILD_DIR)-fuzz/fuzz/tolvane_fuzz_$$target" \
			-max_total_time=$(FUZZ_SECONDS) -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
			$$options \
			-artifact_prefix="fuzz/corpus/$$target/" \
			"$(BUILD_DIR)-fuzz/corpus/$$target" "fuzz/corpus/$$target" >"$(BUILD_DIR)-fuzz/$$target.log" 2>&1; \
		status=$$?; tail -n 12 "$(BUILD_DIR)-fuzz/$$target.log"; test $$status -eq 0 || exit 1; \
	done
