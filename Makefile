# The commands of the README: `make run`, `make test` and `make package`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan build-tsan build-fuzz run test test-default test-asan test-tsan test-fuzz-smoke \
	fuzz bench package format lint clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Only the secure WebSocket service's tests, with ThreadSanitizer.
build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

# Only the fuzz targets and the code they read with (clang, ASan + UBSan).
build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Starts the tray program; without a display it brings up Xvfb and a tray host.
run: build
	scripts/run-desktop build/default/desktop/app/plra

test: test-default test-asan test-tsan test-fuzz-smoke

test-default: build
	scripts/run-tests default

test-asan: build-asan
	scripts/run-tests asan

test-tsan: build-tsan
	scripts/run-tests tsan

# Every fuzz target for a few seconds (make fuzz runs them longer).
test-fuzz-smoke: build-fuzz
	scripts/run-tests fuzz

# Every fuzz target for FUZZ_SECONDS; what they find stays in build/fuzz/fuzz/runs/.
FUZZ_SECONDS ?= 60
fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS) --timeout $$(( $(FUZZ_SECONDS) + 120 ))

# Benchmarks: ours beside a baseline, as a table and as JSON (never part of make test).
bench: build
	scripts/run-bench default

# The Debian package, built by CPack into build/default/.
package: build
	cmake --build --preset default --target package

# The one clang-format of make format and make lint: two versions can lay out
# the same file differently.
CLANG_FORMAT ?= clang-format-14
export CLANG_FORMAT

format:
	$(CLANG_FORMAT) -i $$(git ls-files '*.cpp' '*.h')

# clang-tidy and a clang-format check over the tree; not part of make test.
lint: deps
	scripts/lint

clean:
	rm -rf build
