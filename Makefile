# Quick start: `make demo` runs a real update on the sample collection;
# `make test` builds everything and runs all tests (plain and sanitized);
# `make bench` times the tool against the bare file-system work on a synthetic
# collection of 60,000 tunes, `make bench-scaling` its time per entry by size.

BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo deps clean bench bench-scaling

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DZARC_SANITIZE=ON
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)

BENCH_WORK ?= $(BUILD_DIR)/bench-work
BENCH_PROGRAMS = --tool $(BUILD_DIR)/zarc-update --floor $(BUILD_DIR)/bench/zarc-bench-floor \
                 --work $(BENCH_WORK)

bench: build
	$(BUILD_DIR)/bench/zarc-bench $(BENCH_PROGRAMS) --tunes 60000 --entries 20000 --runs 2

bench-scaling: build
	$(BUILD_DIR)/bench/zarc-bench $(BENCH_PROGRAMS) --scaling --entries 2000 --runs 1

demo: build
	sh tools/demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR)
