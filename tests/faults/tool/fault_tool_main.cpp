// zarc-update as the fault tests run it: the system's file system behind one
// that fails the calls a test asks it to fail. Never installed or shipped.
#include <ctime>

#include "collection/directory_cache.h"
#include "driver/tool.h"
#include "faults/tool/fault_injecting_file_system.h"
#include "fs/posix_file_system.h"

namespace {

// Whether the directory cache keeps a listing by its time stamps depends on
// how long ago the directory changed, so with the wall clock the calls of a
// run, which the plans count, would vary with the machine's speed. The test
// tool's cache sees a clock that never lets such a listing be kept, so that
// a look-up where no change reports come lists afresh; built with
// ZARC_FAULT_KEEP_LISTINGS, one that keeps every listing at once.
timespec pinnedClock() {
#ifdef ZARC_FAULT_KEEP_LISTINGS
  return timespec{4'000'000'000, 0};
#else
  return timespec{0, 0};
#endif
}

}  // namespace

int main(int argc, char** argv) {
  static fsys::PosixFileSystem disk;
  static fsys::FaultInjectingFileSystem faults(disk);
  return runTool(argc, argv, faults, fsys::faults::runClock(), pinnedClock);
}
