# Quick start: `make demo` runs a real update on the sample collection;
# `make test` builds everything and runs all tests (plain and sanitized), and
# each fuzz target for FUZZ_CHECK_SECONDS on its seeds where clang is there;
# `make fuzz` runs every fuzz target for FUZZ_SECONDS seconds (needs clang).
# `make bench` times the tool against the bare file-system work on a synthetic
# collection on tmpfs, the local disk and exFAT through FUSE (BENCH_MEDIA names
# fewer), and zarc-make-update against the applying of the update it makes;
# `make bench-scaling` the tool's time per entry by size; BENCH_WORK=DIR
# chooses where the tmpfs part and the scaling work, BENCH_SYNC=1 makes the
# floor flush.

BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
PACKAGE_BUILD_DIR ?= build-package
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 5
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CMake's makefiles call make within make, and every level would otherwise
# name the directory it enters and leaves: pure noise, as there is only one.
MAKEFLAGS += --no-print-directory

.PHONY: all configure build test demo install package sample fuzz fuzz-check deps fuzz-deps \
        bench-deps clean bench bench-scaling

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DZARC_SANITIZE=ON
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)
	@$(MAKE) fuzz-check

# The scaling works in memory where /dev/shm is a tmpfs, else in the build
# tree; BENCH_WORK=DIR puts it, and the tmpfs part of `make bench`, elsewhere.
BENCH_TMPFS = $(filter tmpfs,$(shell stat -f -c %T /dev/shm 2>/dev/null))
BENCH_WORK ?= $(if $(BENCH_TMPFS),/dev/shm/zarc-bench-$(shell id -un),$(BUILD_DIR)/bench-work)
BENCH_SYNC ?= 0
BENCH_PROGRAMS = --tool $(BUILD_DIR)/zarc-update --floor $(BUILD_DIR)/bench/zarc-bench-floor \
                 --work $(BENCH_WORK) $(if $(filter-out 0,$(BENCH_SYNC)),--sync)
# `make bench` runs on each of these; exfat needs root. BENCH_RUNS=N sets the
# runs of each (5 on tmpfs, 3 on the others).
BENCH_MEDIA ?= tmpfs disk exfat
BENCH_RUNS ?=
# BENCH_AGAINST=PATH times the tool against another build of it, PATH its
# zarc-update, in place of the floor.
BENCH_AGAINST ?=
# Only what the benchmark runs: the tests would take most of the build.
BENCH_BUILD = cmake --build $(BUILD_DIR) -j $(JOBS) --target zarc-update zarc-make-update \
              zarc-bench zarc-bench-floor

# strace, for counting system calls and flushes, and exfat-fuse and
# exfatprogs, for the exFAT part, only the benchmark needs.
bench-deps:
	@sh tools/install-deps.sh bench

# BENCH_WORK goes to the tmpfs part only when given: its default in the build
# tree, where /dev/shm is no tmpfs, would be the disk under another name.
bench: bench-deps configure
	$(BENCH_BUILD)
	BUILD_DIR='$(BUILD_DIR)' BENCH_MEDIA='$(BENCH_MEDIA)' BENCH_RUNS='$(BENCH_RUNS)' \
	  BENCH_SYNC='$(BENCH_SYNC)' BENCH_AGAINST='$(BENCH_AGAINST)' BENCH_WORK='$(if $(filter-out file,$(origin BENCH_WORK)),$(BENCH_WORK))' \
	  sh bench/run_media.sh

bench-scaling: configure
	$(BENCH_BUILD)
	$(BUILD_DIR)/bench/zarc-bench $(BENCH_PROGRAMS) --scaling --entries 4000 --runs 3

# Builds only the two programs the demo runs: the tests, the benchmark and
# the fault tests' tool would take most of the time and are not used here.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zarc-programs
	sh tools/demo.sh $(BUILD_DIR)

# Installs both programs and their manual pages under PREFIX.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# A Debian package of a release build without the tests, in PACKAGE_BUILD_DIR.
# Before a release, `lintian -I --pedantic $(PACKAGE_BUILD_DIR)/*.deb` should
# report nothing (lintian is a maintainer's check, not a build dependency).
package: deps
	cmake -S . -B $(PACKAGE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DZARC_BUILD_TESTS=OFF
	cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS)
	cd $(PACKAGE_BUILD_DIR) && cpack -G DEB
	@ls $(PACKAGE_BUILD_DIR)/*.deb

# Writes the generated part of the sample collection anew; the update's
# script and Readme.1st are kept.
sample: build
	find examples/collection -type f ! -path 'examples/collection/update/*.zrc' \
	  ! -path examples/collection/update/Readme.1st -delete
	find examples/collection -mindepth 1 -depth -type d -empty -delete
	$(BUILD_DIR)/tests/zarc-make-sample examples/collection


# clang and its libFuzzer runtime, installed when root; without them the
# fuzz check is skipped and `make fuzz` fails.
fuzz-deps:
	@sh tools/install-deps.sh fuzz

# Each fuzz target for FUZZ_CHECK_SECONDS from its committed seeds, so that a
# contract the tool has outgrown shows in `make test`; skipped without clang.
fuzz-check: fuzz-deps
	@sh fuzz/check_seeds.sh $(FUZZ_BUILD_DIR) $(FUZZ_CHECK_SECONDS) $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS seconds (needs clang).
fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD_DIR) -DZARC_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DZARC_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	sh fuzz/run_all.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(PACKAGE_BUILD_DIR) $(FUZZ_BUILD_DIR)
