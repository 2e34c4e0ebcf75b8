#!/bin/sh
# Runs the sample update on a fresh copy of the sample collection and shows
# what it changed: the files added, moved, replaced, edited and deleted, and
# the header fields of every edited tune before and after, as zarc-sidinfo
# reads them.
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
sidinfo="$build/zarc-sidinfo"
demo="$build/demo"
collection="$demo/ZarcTunes"

rm -rf "$demo"
mkdir -p "$demo"
cp -R "$root/examples/collection" "$collection"
cp "$build/zarc-update" "$collection/update/"

# Every file with its checksum, one "checksum path" a line; the undo record
# the run keeps in update/.zarc-undo is the tool's, not the collection's.
snapshot() {
  (cd "$collection" && find . -path ./update/.zarc-undo -prune -o -type f ! -name zarc-update -print0 | sort -z |
    xargs -0 md5sum | sed 's|  \./| |')
}

# The zarc-sidinfo blocks of every tune, one "path<TAB>label<TAB>value" a line.
fields() {
  (cd "$collection" && find . -path ./update/.zarc-undo -prune -o -type f -iname '*.sid' -print0 | sort -z |
    xargs -0 "$sidinfo" 2>/dev/null) | awk '
    /^[^ ]/ { path = $0; sub(/^\.\//, "", path); next }
    /^  / {
      label = $0; sub(/^  /, "", label); sub(/:.*/, "", label)
      value = $0; sub(/^[^:]*: */, "", value)
      print path "\t" label "\t" value
    }'
}

snapshot > "$demo/before.txt"
fields > "$demo/before-fields.txt"

echo "=== Running zarc-update in $collection/update"
(cd "$collection/update" && ZARC_NO_PROMPT=1 ./zarc-update)
status=$?
echo "=== zarc-update exited with status $status"

snapshot > "$demo/after.txt"
fields > "$demo/after-fields.txt"

# A file whose bytes were somewhere else before has moved there (or replaced
# what stood there); a file that left one place and turns up with new bytes
# under the same name in another has been moved and edited.
awk -v edited="$demo/edited.txt" '
  function base(path) { sub(/.*\//, "", path); return tolower(path) }
  FNR == NR { before[$2] = $1; next }
  { after[$2] = $1 }
  END {
    for (f in before) if (!(f in after)) gone[before[f]] = gone[before[f]] " " f
    for (f in after) {
      if (f in before && before[f] == after[f]) continue
      if (after[f] in gone) {
        source = substr(gone[after[f]], 2)
        if (f in before) print "replaced  " f " <- " source
        else print "moved     " source " -> " f
        taken[source] = 1
      } else if (f in before) {
        print "edited    " f
        print f "\t" f > edited
      } else {
        fresh[f] = 1
      }
    }
    for (f in fresh) {
      for (g in before) {
        if (!(g in after) && !(g in taken) && base(g) == base(f)) {
          print "moved     " g " -> " f " (and edited)"
          print g "\t" f > edited
          taken[g] = 1
          delete fresh[f]
          break
        }
      }
    }
    for (f in fresh) print "added     " f
    for (f in before) if (!(f in after) && !(f in taken)) print "deleted   " f
  }' "$demo/before.txt" "$demo/after.txt" | sort -b -k2 > "$demo/changes.txt"
touch "$demo/edited.txt"

echo
echo "=== What changed in the collection"
cat "$demo/changes.txt"

echo
echo "=== Header fields of the edited tunes: before -> after"
sort -t "$(printf '\t')" -k2 "$demo/edited.txt" | awk -F '\t' '
  FILENAME == ARGV[1] { was[$2] = $1; order[++count] = $2; next }
  FILENAME == ARGV[2] { old[$1, $2] = $3; next }
  ($1 in was) { now[$1, $2] = $3; labels[$1] = labels[$1] "\t" $2 }
  END {
    for (i = 1; i <= count; i++) {
      f = order[i]
      print f (was[f] != f ? " (was " was[f] ")" : "")
      n = split(substr(labels[f], 2), names, "\t")
      shown = 0
      for (k = 1; k <= n; k++) {
        key = names[k]
        before = ((was[f], key) in old) ? old[was[f], key] : "(none)"
        if (before == now[f, key]) continue
        printf "  %-16s%s -> %s\n", key ":", before, now[f, key]
        shown = 1
      }
      if (!shown) print "  (the same fields, written anew)"
    }
  }' - "$demo/before-fields.txt" "$demo/after-fields.txt"

if ls "$collection/update/"Errors*.zrc >/dev/null 2>&1; then
  echo
  echo "=== Error log"
  cat "$collection/update/"Errors*.zrc
fi
echo
echo "The run can be taken back with: (cd $collection/update && ./zarc-update --undo)"
exit $status
