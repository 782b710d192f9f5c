# The two commands of the README: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
export PATH := $(CURDIR)/.toolchain/node/bin:$(PATH)
PRESET ?= debug

.PHONY: deps build run test bench configure

# The fuzz targets, built with clang, each run for a short fixed time (FUZZ_SECONDS). Plain `make`
# stays `make deps`.
.DEFAULT_GOAL := deps
.PHONY: fuzz
fuzz: deps
	@fuzz/run

deps:
	@scripts/install-deps

configure:
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@scripts/build-web
	@cmake --build --preset $(PRESET)

run: deps build
	./build/$(PRESET)/kavrel

test: deps build
	@scripts/run-tests $(PRESET)

bench: deps
	@$(MAKE) --no-print-directory build PRESET=release
	@bench/run-all
