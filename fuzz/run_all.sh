#!/bin/sh
# Runs every fuzz target of a fuzz build for a set time, one after the other,
# and prints what each did. Usage: fuzz/run_all.sh [--seeds-only] BUILD_DIR SECONDS
# Inputs found along the way go to fuzz-corpus-<target>/ (ignored by git),
# findings to BUILD_DIR/findings/. Fails when any target found something.
# With --seeds-only each target starts from its committed seeds alone and its
# new inputs are thrown away: a short check then neither replays a long run's
# corpus, which could take all its time, nor leaves anything behind but its
# logs and findings, which go to BUILD_DIR/seed-check/ so that those of the
# last long run stay.
set -u
seeds_only=0
if [ "${1:-}" = --seeds-only ]; then
  seeds_only=1
  shift
fi
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
findings="$build/findings"
[ $seeds_only -eq 1 ] && findings="$build/seed-check"
mkdir -p "$findings"
# The whole-run target writes a collection for every input: memory is faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=/dev/shm
  export TMPDIR
fi

failed=0
for program in "$build"/fuzz/*_fuzzer; do
  [ -x "$program" ] || continue
  name=$(basename "$program" _fuzzer)
  if [ $seeds_only -eq 1 ]; then
    corpus=$(mktemp -d "${TMPDIR:-/tmp}/zarc-fuzz-$name-XXXXXX") || exit 1
  else
    corpus="$root/fuzz-corpus-$name"
    mkdir -p "$corpus"
  fi
  set -- "$corpus"
  [ -d "$root/fuzz/corpus/$name" ] && set -- "$@" "$root/fuzz/corpus/$name"
  [ -f "$root/fuzz/$name.dict" ] && set -- "$@" "-dict=$root/fuzz/$name.dict"
  log="$findings/$name.log"
  "$program" "$@" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" > "$log" 2>&1
  status=$?
  [ $seeds_only -eq 1 ] && rm -rf "$corpus"
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$log")
  if [ $status -eq 0 ]; then
    echo "$name: ${runs:-no summary}, no finding"
  else
    echo "$name: FINDING (status $status), see $log and $findings/$name-*"
    grep -m 1 -A 1 '^contract broken:' "$log"
    failed=1
  fi
done
exit $failed
