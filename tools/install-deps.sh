#!/bin/sh
# Installs what the build needs on Debian when run as root, else names it.
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v make >/dev/null 2>&1 || missing="$missing make"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing && exit 0
  echo "Installing$missing failed." >&2
  exit 1
fi
echo "Missing build packages. Please install them, for example with:" >&2
echo "  sudo apt-get install$missing" >&2
exit 1
