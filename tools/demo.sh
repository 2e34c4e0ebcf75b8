#!/bin/sh
# Runs the sample update on a fresh copy of the sample collection and shows
# what it changed.
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
demo="$build/demo"
collection="$demo/ZarcTunes"

rm -rf "$demo"
mkdir -p "$demo"
cp -R "$root/examples/collection" "$collection"
cp "$build/zarc-update" "$collection/update/"

# A listing of every file with its checksum, to compare before and after.
snapshot() {
  (cd "$collection" && find . -type f ! -name zarc-update -print0 | sort -z |
    xargs -0 md5sum | sed 's|  \./| |')
}
snapshot > "$demo/before.txt"

echo "=== Running zarc-update in $collection/update"
(cd "$collection/update" && ZARC_NO_PROMPT=1 ./zarc-update)
status=$?
echo "=== zarc-update exited with status $status"

snapshot > "$demo/after.txt"
echo
echo "=== What changed in the collection"
awk '
  FNR == NR { before[$2] = $1; next }
  { after[$2] = $1 }
  END {
    for (f in before) if (!(f in after)) gone[before[f]] = gone[before[f]] " " f
    for (f in after) {
      if (!(f in before)) {
        if (after[f] in gone) { print "moved     " substr(gone[after[f]], 2) " -> " f; moved[after[f]] = 1 }
        else print "added     " f
      } else if (before[f] != after[f]) {
        if (after[f] in gone) { print "replaced  " f " <- " substr(gone[after[f]], 2); moved[after[f]] = 1 }
        else print "changed   " f
      }
    }
    for (f in before) if (!(f in after) && !(before[f] in moved)) print "removed   " f
  }' "$demo/before.txt" "$demo/after.txt" | sort -b -k2
if [ -f "$collection/update/"Errors*.zrc ] 2>/dev/null; then
  echo
  echo "=== Error log"
  cat "$collection/update/"Errors*.zrc
fi
exit $status
