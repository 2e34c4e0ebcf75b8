#!/bin/sh
# Installs what the build needs on Debian when run as root, else names it.
# With "bench", also strace, with which the benchmark counts system calls and
# flushes, and exfat-fuse and exfatprogs, with which it mounts an exFAT image
# through FUSE; as the benchmark runs without them too, they are only named if
# they cannot be had. With "fuzz", also clang and its libFuzzer runtime, for
# the fuzz check of `make test`, which is skipped without them (it names them
# itself).
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v make >/dev/null 2>&1 || missing="$missing make"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
optional=""
if [ "$1" = bench ]; then
  command -v strace >/dev/null 2>&1 || optional="$optional strace"
  # In /usr/sbin, which is not on every user's PATH.
  have() { command -v "$1" >/dev/null 2>&1 || [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]; }
  have mount.exfat-fuse || optional="$optional exfat-fuse"
  have mkfs.exfat || optional="$optional exfatprogs"
fi
if [ "$1" = fuzz ]; then
  command -v clang++ >/dev/null 2>&1 || optional="$optional clang"
  # Debian ships the runtime apart from clang.
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 ||
    optional="$optional libclang-rt-dev"
fi
[ -z "$missing$optional" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing$optional"
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing $optional && exit 0
  echo "Installing$missing$optional failed." >&2
  [ -z "$missing" ] && exit 0
  exit 1
fi
if [ -n "$missing" ]; then
  echo "Missing build packages. Please install them, for example with:" >&2
  echo "  sudo apt-get install$missing$optional" >&2
  exit 1
fi
[ "$1" = fuzz ] && exit 0
echo "The benchmark needs strace to count system calls and flushes, and exfat-fuse and" >&2
echo "exfatprogs (and root) to measure on exFAT through FUSE; install what is missing with:" >&2
echo "  sudo apt-get install$optional" >&2
exit 0
