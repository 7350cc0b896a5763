# Vorn Settings. `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
# Debug information: lines (file and line: backtraces, sanitizer reports; the cheap default), full or none.
DEBUG_INFO ?= lines
# Optimisation level of the build (empty: the build type's -O2); CI builds at g, which compiles quicker.
OPT_LEVEL  ?=
# Optimisation level of the fuzz build: 0 compiles in half the CPU time under the sanitizers (CI's fixed budget);
# make fuzz FUZZ_OPT_LEVEL=1 FUZZ_SECONDS=600 for a long run that tries more inputs a second.
FUZZ_OPT_LEVEL ?= 0
JOBS       ?= $(shell nproc)
# Tests run twice as many at a time as there are build jobs: many of them wait (on a server, a lock, a tool's time
# limit) rather than compute.
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 2 )))
# make fuzz: the fuzzers run JOBS at a time within FUZZ_TOTAL_SECONDS of wall time (what CI runs), so more fuzzers
# do not make CI longer: on two cores each of 37 fuzzers gets 5 s. make fuzz FUZZ_SECONDS=600: each runs that long.
FUZZ_TOTAL_SECONDS ?= 120
FUZZ_SECONDS ?=
# make fuzz FUZZ_MAX_LEN=1048576 FUZZ_SECONDS=600: an occasional run with inputs up to 1 MiB, where the readers' size
# caps and their cost on large inputs show (not in CI's budget: libFuzzer's default stays with the seeds' sizes).
FUZZ_MAX_LEN ?=
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test asan-test tsan-test fuzz fuzz-build lint format clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVORN_DEBUG_INFO=$(DEBUG_INFO) \
	  -DVORN_OPT_LEVEL=$(OPT_LEVEL) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/vorn-settings

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BENCHMARKS=OFF \
	  -DVORN_DEBUG_INFO=$(DEBUG_INFO) $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure \
	  -j $(TEST_JOBS)

# The threaded components' tests under ThreadSanitizer (build-tsan/): only those components' test programs are
# built, with line tables (enough for the reports). scripts/tsan.supp names what happens inside the text and drawing
# libraries, which are not built with it. A component's tests carry its name as their label.
TSAN_COMPONENTS ?= vorn_ui settings_app settings_launch settings_operations cmd_runner cmd_runner_testing system_ops \
  settings_page_workers settings_accessibility settings_appearance settings_keyboard_shortcuts settings_region \
  settings_mouse_keyboard settings_power settings_preference_pane settings_storage settings_time_date settings_accounts \
  settings_pane_accounts settings_agent_models settings_audio settings_bluetooth settings_device_mesh settings_display \
  settings_network settings_notifications settings_permissions settings_personal_apps settings_printers \
  settings_updates settings_users
empty :=
space := $(empty) $(empty)
TSAN_LABELS ?= ^($(subst $(space),|,$(strip $(TSAN_COMPONENTS))))$$
tsan-test: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TSAN=ON -DVORN_BENCHMARKS=OFF \
	  -DVORN_DEBUG_INFO=$(DEBUG_INFO) -DVORN_OPT_LEVEL=$(OPT_LEVEL) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target $(addsuffix _tests,$(TSAN_COMPONENTS))
	TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L '$(TSAN_LABELS)'

# libFuzzer targets, built with clang-19 (line tables for the sanitizers' reports), each run on a scratch copy
# of its seed corpus.
fuzz-build: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
	  -DCMAKE_CXX_COMPILER=clang++-19 -DVORN_FUZZ=ON -DVORN_DEBUG_INFO=lines -DVORN_OPT_LEVEL=$(FUZZ_OPT_LEVEL) \
	  $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	scripts/run-fuzzers build-fuzz/bin $(if $(FUZZ_SECONDS),--each $(FUZZ_SECONDS),--total $(FUZZ_TOTAL_SECONDS)) \
	  --jobs $(JOBS) $(if $(FUZZ_MAX_LEN),--max-len $(FUZZ_MAX_LEN))

# The tree's rules (scripts/lint): every tracked source laid out as .clang-format says, and clang-tidy (.clang-tidy)
# on every source, JOBS at a time; `make lint LINT_FLAGS=--changed` checks only what changed since HEAD's parent.
# `make format` lays every tracked source out.
LINT_FLAGS ?=
lint: deps
	scripts/lint --jobs $(JOBS) $(LINT_FLAGS)

format:
	scripts/lint --fix --jobs $(JOBS) $(LINT_FLAGS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-lint
