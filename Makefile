# Thin wrapper around CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all build run test test-clang golden-update test-asan test-tsan fuzz bench install clean \
	format format-check deps-run deps-test deps-clang deps-format deps-python test-python

all: build

# Each target first makes sure that the Debian packages it needs are there
# (tools/deps.sh holds the list): as root it installs what is missing,
# otherwise it prints the command that does and stops.
deps-run deps-test deps-clang deps-format deps-python:
	@bash tools/deps.sh $(@:deps-%=%)

# Everything, the test suite included.
build: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the demo input: no test suite, so neither GoogleTest
# nor libmpg123. A build directory configured by `make test` keeps its tests.
run: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
		$(if $(wildcard $(BUILD)/CMakeCache.txt),,-DVANTREL_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target vantrel demo_wav
	./$(BUILD)/vantrel $(BUILD)/demo.wav $(BUILD)/demo.mp3

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite built by clang, in its own build directory.
test-clang: deps-clang
	cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++
	cmake --build build-clang -j $(JOBS)
	cd build-clang && ctest --output-on-failure -j $(JOBS)

# The Python package: built from this tree's sources and installed into the
# system's Python 3 (Debian's pybind11, setuptools and NumPy; nothing is
# fetched), then its pytest suite, which compares with $(BUILD)/vantrel.
PYTHON ?= /usr/bin/python3
test-python: deps-python build
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install --no-build-isolation \
		--break-system-packages ./python
	VANTREL_PROGRAM=$(abspath $(BUILD))/vantrel $(PYTHON) -m pytest -q python/tests

# Rewrites the digests of tests/e2e/golden_table.txt from the current build,
# after a deliberate change of output.
golden-update: build
	cd $(BUILD) && VANTREL_UPDATE_GOLDEN=1 ./test_e2e --gtest_filter='Table/Golden.*:GoldenTable.*'

# Any sanitizer report fails the test that raised it.
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

test-asan: deps-test
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# Encoders on many threads at once under ThreadSanitizer: any report fails.
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

test-tsan: deps-test
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target test_e2e
	$(TSAN_ENV) ./build-tsan/test_e2e --gtest_filter='Threads.*'

# libFuzzer targets, each run for FUZZ_SECONDS from the committed seeds; new
# inputs go to build-fuzz/corpus, findings to build-fuzz/artifacts. Extra
# libFuzzer flags go in FUZZ_FLAGS (e.g. FUZZ_FLAGS=-fork=3 for long runs on
# several cores). Stack-use-after-return checking is left to test-asan: it
# costs the encoder target a tenth of its rate.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = wave options encoder
FUZZ_FLAGS ?=
FUZZ_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

fuzz: deps-clang
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	mkdir -p build-fuzz/artifacts
	set -e; for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t; \
		echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
		$(FUZZ_ENV) ./build-fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=20 \
			-rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 $(FUZZ_FLAGS) \
			-artifact_prefix=build-fuzz/artifacts/$$t- \
			build-fuzz/corpus/$$t fuzz/corpus/$$t 2> build-fuzz/fuzz_$$t.log \
			|| { tail -n 60 build-fuzz/fuzz_$$t.log; exit 1; }; \
		grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|#[0-9]+.*DONE)' \
			build-fuzz/fuzz_$$t.log || true; \
	done

bench: build
	bash bench/compare.sh

# Installs the program, header, libraries, vantrel.pc and the manual page
# under $(PREFIX) (default /usr/local).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

FORMAT_DIRS = src include tests fuzz tools bench examples gst python/src
# Generated tables keep their generators' layout.
FORMAT_FILES = $(filter-out src/psy/psy_data.cpp src/base/messages_tables.cpp, \
	$(shell find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort))

format: deps-format
	clang-format -i $(FORMAT_FILES)

format-check: deps-format
	clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) build-asan build-clang build-tsan python/build python/vantrel.egg-info
