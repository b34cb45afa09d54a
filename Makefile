# Pelloro: the commands a new user needs are `make run`, `make gui` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
GEN := -G Ninja
CMAKE_COMMON := -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: all deps build run gui test unit-test bench tsan fuzz clean

all: build

deps:
	@scripts/install-deps

# Optimised build of the program.
$(BUILD)/release/build.ninja: | deps
	cmake -S . -B $(BUILD)/release $(GEN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZW_TESTS=OFF -DZW_BENCH=ON

build: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target pelloro

# Starts `pelloro --cli --api $(ARGS)` and shoots through its API with
# examples/api_client.py (two simulated cameras).
run: build
	scripts/run $(BUILD)/release/src/pelloro $(ARGS)

# Starts `pelloro --api $(ARGS)` with its window on this display, shoots
# through its API with examples/api_client.py and waits until the window is
# closed.
gui: build
	scripts/gui $(BUILD)/release/src/pelloro $(ARGS)

# The sanitizer builds keep line tables only (-g1): their reports and the
# stacks of a hung test still name function, file and line, and the two
# hundred test programs of each build take a sixth less disk and link faster.
# Their libraries are shared, so that the test programs do not each carry a
# copy of the instrumented code.
SANITIZER_DEBUG := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DZW_SHARED_LIBS=ON

# The builds `make test` runs fail on a compiler warning; the program's own
# build only shows them, so that a newer compiler's new warning does not stop
# a user's `make run`.
TEST_WARNINGS := -DZW_WARNINGS_AS_ERRORS=ON

# Tests: built with AddressSanitizer and UndefinedBehaviorSanitizer.
$(BUILD)/asan/build.ninja: | deps
	cmake -S . -B $(BUILD)/asan $(GEN) $(CMAKE_COMMON) $(SANITIZER_DEBUG) $(TEST_WARNINGS) -DZW_SANITIZE=ON -DZW_TESTS=ON

test: unit-test tsan fuzz

# The sanitizer runtime of GCC 12 and clang 14 takes a dynamic TLS block that
# malloc placed at a certain page offset for one with an old glibc header, and
# the leak check's tracer then dies on the way out of a test that passed
# ("Tracer caught signal 11"). Not intercepting __tls_get_addr avoids it.
ASAN_TLS := intercept_tls_get_addr=0

unit-test: deps $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:$(ASAN_TLS) UBSAN_OPTIONS=print_stacktrace=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	cmake --build $(BUILD)/release -j $(JOBS)
	@for b in $(BUILD)/release/bench/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2 || exit 1; done

# ThreadSanitizer build of the tests. By default the tool sleeps a second in
# every process's exit, for threads still running to show their races; the
# tests join their threads. The fifteen hundred test processes, the programs
# they start and the listing of each program's tests in the build would
# otherwise keep a two-core machine idle for a quarter of an hour.
TSAN_EXIT := atexit_sleep_ms=0
$(BUILD)/tsan/build.ninja: | deps
	cmake -S . -B $(BUILD)/tsan $(GEN) $(CMAKE_COMMON) $(SANITIZER_DEBUG) $(TEST_WARNINGS) -DZW_TSAN=ON -DZW_TESTS=ON

tsan: deps $(BUILD)/tsan/build.ninja
	TSAN_OPTIONS=$(TSAN_EXIT) cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tests/tsan.supp:$(TSAN_EXIT) \
		ctest --output-on-failure -j $(JOBS) --timeout 300

# libFuzzer targets (clang), each run briefly on its corpus.
$(BUILD)/fuzz/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz $(GEN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		$(TEST_WARNINGS) -DZW_SANITIZE=ON -DZW_TESTS=OFF -DZW_FUZZ=ON

fuzz: deps $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	ASAN_OPTIONS=$(ASAN_TLS) fuzz/run $(BUILD)/fuzz

clean:
	rm -rf $(BUILD)
