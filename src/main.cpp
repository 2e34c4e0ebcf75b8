// zarc-update: runs the update script of a ZARC collection update from the
// collection's update directory.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/command_line.h"
#include "driver/tool.h"
#include "fs/posix_file_system.h"

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kLargePages = "glibc.malloc.hugetlb";

// A dry run keeps every change of the run in memory, some 50 MiB for the
// largest updates, and looks it up all over: on large pages its look-ups
// miss the processor's address cache far less often. The C library takes
// this wish only when a program starts, so a dry run starts itself once
// more with it. Where the user chose otherwise, or the start fails, the run
// goes on as it is.
void startDryRunOnLargePages(int argc, char** argv) {
  CommandLine options;
  std::string problem;
  if (!parseCommandLine(argc, argv, &options, &problem) || !options.dryRun) return;
  const char* chosen = std::getenv(kTunables);
  std::string tunables = chosen != nullptr ? chosen : "";
  if (tunables.find(kLargePages) != std::string::npos) return;
  std::string wished = tunables + (tunables.empty() ? "" : ":") + kLargePages + "=1";
  if (setenv(kTunables, wished.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  if (chosen != nullptr) {
    setenv(kTunables, tunables.c_str(), 1);
  } else {
    unsetenv(kTunables);
  }
}

}  // namespace

int main(int argc, char** argv) {
  startDryRunOnLargePages(argc, argv);
  static fsys::PosixFileSystem disk;
  return runTool(argc, argv, disk);
}
