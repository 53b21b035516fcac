# The two set-up commands are `make run` and `make test`; both install what is missing first.
BUILD ?= build
# The sanitizer and benchmark builds keep folders of their own, so neither changes how the main build
# is configured.
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# ccache: a clean clone in another folder reuses the cache of the build just made.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 5G

.PHONY: deps configure build run test test-asan bench fuzz format lint lint-layout clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/lumadrift

test: build
	@scripts/run-tests $(BUILD)

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer (the window and front-end tests
# stay with `make test`).
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DLUMADRIFT_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600 -E '^(e2e_|frontend_)'

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DLUMADRIFT_BENCH=ON -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bench/run $(BENCH_BUILD)

# The fuzz targets under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in a build
# folder of their own, each run for FUZZ_SECONDS on its corpus, several at once. `make test` only
# replays the corpora.
fuzz: deps
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DLUMADRIFT_FUZZ=ON -DLUMADRIFT_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $$(ls fuzz/targets | sed 's/\.cpp$$//; s/^/fuzz_/') -- -k 0 || true
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# Rewrites every tracked C++ file in the layout of .clang-format, then the front end's own format
# script. Not part of `make test`.
format: deps
	@git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format -i
	@if [ -f app/ui/package.json ] && grep -q '"format"' app/ui/package.json; then npm --prefix app/ui run --silent format; fi

# Reports layout differences, clang-tidy findings (.clang-tidy, with the main build's compile
# commands) and the front end's lint; fails on any. Changes no file. Not part of `make test`; CI runs
# it after the tests.
lint: configure
	@scripts/lint $(BUILD) $(JOBS)

# The quick half of `make lint`: layout and the front end's lint, without clang-tidy.
lint-layout: deps
	@scripts/lint --layout $(BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
