#!/bin/sh
# Runs the benchmark on each medium named in BENCH_MEDIA, for `make bench`:
#   tmpfs  in BENCH_WORK, by default /dev/shm/zarc-bench-USER where /dev/shm
#          is a tmpfs: 60,000 tunes, 20,000 entries, 5 runs;
#   disk   in BUILD_DIR/bench-work-disk: 60,000 tunes, 20,000 entries, 3 runs;
#   exfat  in an exFAT image in BUILD_DIR on a loop device, mounted through
#          FUSE by mount.exfat-fuse (root only): 15,000 tunes, 5,000
#          entries, 3 runs.
# BENCH_RUNS sets the number of runs on every medium, BENCH_SYNC=1 makes the
# floor flush, BENCH_AGAINST=PATH times the tool against another build of
# it (PATH its zarc-update) instead of the floor. On each medium
# zarc-make-update then makes the update back from the collection before and
# after it, timed against the tool's applying of it. Every medium is run even
# when one fails; the exit status is a failure if any did.
set -u

build=${BUILD_DIR:-build}
media=${BENCH_MEDIA:-tmpfs disk exfat}
status=0

# bench MEDIUM WORK TUNES ENTRIES RUNS [ZARC-BENCH OPTION...]
bench() {
  medium=$1 work=$2 tunes=$3 entries=$4 runs=${BENCH_RUNS:-$5}
  shift 5
  set -- "$build/bench/zarc-bench" --tool "$build/zarc-update" \
    --floor "$build/bench/zarc-bench-floor" --make-update "$build/zarc-make-update" \
    --medium "$medium" --work "$work" --tunes "$tunes" --entries "$entries" --runs "$runs" "$@"
  if [ "${BENCH_SYNC:-0}" != 0 ]; then
    set -- "$@" --sync
  fi
  if [ -n "${BENCH_AGAINST:-}" ]; then
    set -- "$@" --against "$BENCH_AGAINST"
  fi
  "$@"
}

run_tmpfs() {
  echo "== tmpfs: in memory, the tool's own overhead without the cost of a flush"
  work=${BENCH_WORK:-}
  if [ -z "$work" ]; then
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" != tmpfs ]; then
      echo "  skipped: /dev/shm is not a tmpfs; BENCH_WORK=DIR names another directory"
      return 0
    fi
    work=/dev/shm/zarc-bench-$(id -un)
  fi
  bench tmpfs "$work" 60000 20000 5
}

run_disk() {
  echo "== disk: the local disk under the build directory"
  bench disk "$build/bench-work-disk" 60000 20000 3
}

run_exfat() {
  echo "== exfat: exFAT through FUSE, an image on a loop device"
  if [ "$(id -u)" != 0 ]; then
    echo "  skipped: it needs root to attach a loop device and mount it (run make bench as root)"
    return 0
  fi
  for program in losetup mkfs.exfat mount.exfat-fuse; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "  skipped: $program not found; make bench-deps installs exfat-fuse and exfatprogs"
      return 0
    fi
  done
  directory=$(cd "$build" && pwd) || return 1
  image=$directory/bench-exfat.img
  mountpoint=$directory/bench-exfat
  generated=$directory/bench-exfat-generated
  # A subshell, so that its trap unmounts and detaches whichever way the run
  # ends: done, failed or interrupted.
  (
    loop=
    mounted=
    cleanup() {
      if [ -n "$mounted" ]; then
        umount "$mountpoint" 2>/dev/null || umount -l "$mountpoint"
      fi
      # A device the FUSE daemon still holds for a moment after the unmount
      # is detached as soon as the daemon lets it go.
      if [ -n "$loop" ]; then
        losetup -d "$loop"
      fi
      # The trees to look at after a failure went with the image.
      rm -rf "$image" "$generated"
      if [ -d "$mountpoint" ]; then
        rmdir "$mountpoint"
      fi
    }
    trap cleanup EXIT
    trap 'exit 130' INT TERM HUP
    # What a run killed outright left behind.
    if grep -qs " $mountpoint " /proc/self/mounts; then
      umount "$mountpoint" 2>/dev/null || umount -l "$mountpoint"
    fi
    for stale in $(losetup -j "$image" -O NAME -n 2>/dev/null); do
      losetup -d "$stale"
    done
    rm -f "$image"
    # Sparse: it takes on the disk what the copies of the collection take.
    truncate -s 8G "$image" || exit 1
    loop=$(losetup --find --show "$image") || exit 1
    echo "  image $image on $loop"
    made=$(mkfs.exfat -L zarc-bench "$loop" 2>&1) || {
      echo "$made" >&2
      exit 1
    }
    mkdir -p "$mountpoint" || exit 1
    mount.exfat-fuse "$loop" "$mountpoint" || exit 1
    mounted=yes
    # The collection is generated on the disk and copied from there: read
    # through FUSE too, each copy would take twice as long.
    bench exfat "$mountpoint/zarc-bench" 15000 5000 3 --generated "$generated"
  )
}

for medium in $media; do
  case $medium in
    tmpfs) run_tmpfs ;;
    disk) run_disk ;;
    exfat) run_exfat ;;
    *)
      echo "unknown medium $medium in BENCH_MEDIA: tmpfs, disk and exfat are known" >&2
      exit 2
      ;;
  esac || status=1
done
exit $status
