# The commands of the README: `make run`, `make test` and `make package`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan run test test-default test-asan package format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Starts the tray program; without a display it brings up Xvfb and a tray host.
run: build
	scripts/run-desktop build/default/desktop/plra

test: test-default test-asan

test-default: build
	scripts/run-tests default

test-asan: build-asan
	scripts/run-tests asan

# The Debian package, built by CPack into build/default/.
package: build
	cmake --build --preset default --target package

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
