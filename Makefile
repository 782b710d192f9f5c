# The two commands of the README: `make run` and `make test`. Both install what is missing first.
# `make run` and `make bench` use the optimised build (build/release); `make test` the debug build,
# which compiles fastest. PRESET=<name> picks one preset for all of them (e.g. `make test PRESET=asan`).
SHELL := /bin/bash
export PATH := $(CURDIR)/.toolchain/node/bin:$(PATH)
RUN_PRESET ?= release
TEST_PRESET ?= debug
ifdef PRESET
RUN_PRESET := $(PRESET)
TEST_PRESET := $(PRESET)
endif
PRESET ?= $(RUN_PRESET)
# Empty builds every target of the preset.
TARGET ?=

.PHONY: deps build run test bench configure lint

# The fuzz targets, built with clang, each run for a short fixed time (FUZZ_SECONDS). Plain `make`
# stays `make deps`.
.DEFAULT_GOAL := deps
.PHONY: fuzz
fuzz: deps
	@fuzz/run

deps:
	@scripts/install-deps

lint: deps
	@scripts/lint

# Configured once per preset, and again when the presets change; after that Ninja re-runs CMake by
# itself whenever a CMake file changes.
build/%/.kavrel-configured: CMakePresets.json
	@cmake --preset $* >/dev/null
	@touch $@

configure: build/$(PRESET)/.kavrel-configured

build: configure
	@scripts/build-web
	@cmake --build --preset $(PRESET) $(if $(TARGET),--target $(TARGET))

run: deps
	@$(MAKE) --no-print-directory build PRESET=$(RUN_PRESET) TARGET=kavrel
	./build/$(RUN_PRESET)/kavrel

# Style first (it fails in seconds), then the build, timed for the closing summary, then every suite.
test: deps
	@scripts/lint
	@start=$$SECONDS; $(MAKE) --no-print-directory build PRESET=$(TEST_PRESET) && \
	  KAVREL_BUILD_SECONDS=$$((SECONDS - start)) scripts/run-tests $(TEST_PRESET)

bench:
	@scripts/install-deps --bench
	@$(MAKE) --no-print-directory build PRESET=$(RUN_PRESET)
	@BUILD_DIR=$(CURDIR)/build/$(RUN_PRESET) bench/run-all
