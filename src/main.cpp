// zarc-update: runs the update script of a ZARC collection update from the
// collection's update directory.
#include <iostream>
#include <string>

#include "driver/command_line.h"
#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "driver/version.h"

namespace {

// Status of a command line that cannot be followed, before anything is
// printed or touched.
constexpr int kUsageStatus = 2;

int refuse(const std::string& problem) {
  std::cerr << "zarc-update: " << problem << '\n' << usageHint();
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine options;
  std::string problem;
  if (!parseCommandLine(argc, argv, &options, &problem)) return refuse(problem);
  if (options.help) {
    std::cout << usageText();
    return 0;
  }
  if (options.version) {
    std::cout << "zarc-update " << kToolVersion << '\n';
    return 0;
  }
  if (options.dryRun) return refuse("--dry-run is not available in this version");
  if (options.undo) return refuse("--undo is not available in this version");

  // Static, so that it outlives every way out through the process exit.
  static RunContext context;
  startUp(argc, argv, &context);
  runScript(&context);
}
