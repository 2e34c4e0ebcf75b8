#!/bin/sh
# The fuzz check of `make test`: builds the fuzz targets in their own build
# directory and runs each for a few seconds from its committed seeds, so that
# a contract the tool has outgrown fails the tests at once rather than in the
# next long `make fuzz`. Usage: fuzz/check_seeds.sh BUILD_DIR SECONDS JOBS
# Without clang and its libFuzzer runtime it says so in one line and passes:
# `make test` must run on any machine that builds the tool.
set -u
build=${1:-build-fuzz}
seconds=${2:-5}
jobs=${3:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarc-fuzz-check-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
# clang without the runtime (a package of its own on Debian) fails only when
# linking, so a whole target is linked to find out.
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  > "$scratch/probe.cpp"
if ! command -v clang++ > /dev/null 2>&1 ||
   ! clang++ -fsanitize=fuzzer,address,undefined "$scratch/probe.cpp" -o "$scratch/probe" \
       > /dev/null 2>&1; then
  echo "Fuzz check skipped: no clang++ with libFuzzer (on Debian: clang and libclang-rt-dev)."
  exit 0
fi
if ! cmake -S "$root" -B "$build" -DZARC_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
       -DZARC_BUILD_TESTS=OFF > "$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  exit 1
fi
cmake --build "$build" -j "$jobs" --target zarc-fuzzers || exit 1
echo "Fuzz check: every target for $seconds s from its seeds"
sh "$root/fuzz/run_all.sh" --seeds-only "$build" "$seconds"
