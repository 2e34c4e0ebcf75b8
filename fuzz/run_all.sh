#!/bin/sh
# Runs every fuzz target of a fuzz build for a set time, one after the other,
# and prints what each did. Usage: fuzz/run_all.sh BUILD_DIR SECONDS
# Inputs found along the way go to fuzz-corpus-<target>/ (ignored by git),
# findings to BUILD_DIR/findings/. Fails when any target found something.
set -u
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
findings="$build/findings"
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
  corpus="$root/fuzz-corpus-$name"
  mkdir -p "$corpus"
  set -- "$corpus"
  [ -d "$root/fuzz/corpus/$name" ] && set -- "$@" "$root/fuzz/corpus/$name"
  [ -f "$root/fuzz/$name.dict" ] && set -- "$@" "-dict=$root/fuzz/$name.dict"
  log="$findings/$name.log"
  "$program" "$@" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" > "$log" 2>&1
  status=$?
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$log")
  if [ $status -eq 0 ]; then
    echo "$name: ${runs:-no summary}, no finding"
  else
    echo "$name: FINDING (status $status), see $log and $findings/$name-*"
    failed=1
  fi
done
exit $failed
