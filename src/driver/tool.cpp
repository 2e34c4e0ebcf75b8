#include "driver/tool.h"

#include <iostream>
#include <string>

#include "driver/command_line.h"
#include "driver/dry_run.h"
#include "driver/prompt.h"
#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "driver/version.h"
#include "undo/recording_file_system.h"
#include "undo/undo.h"

namespace {

// Status of a command line that cannot be followed, before anything is
// printed or touched.
constexpr int kUsageStatus = 2;

int refuse(const std::string& problem) {
  std::cerr << "zarc-update: " << problem << '\n' << usageHint();
  return kUsageStatus;
}

}  // namespace

int runTool(int argc, char** argv, fsys::FileSystem& disk, const fsys::RunClock& clock) {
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
  if (options.undo) {
    fsys::use(&disk);
    return undoLastRun(disk, clock) == 0 ? 0 : 255;
  }

  // Static, so that they outlive every way out through the process exit; the
  // recorder outlives the files the run has open.
  static fsys::RecordingFileSystem recorder(disk, clock);
  static RunContext context;
  fsys::use(&recorder);
  if (options.dryRun) {
    static DryRun dryRun(disk);
    if (!dryRun.openOutputs(options.logFile, options.changesFile)) return kUsageStatus;
    fsys::use(&dryRun.view());
    answerEveryPromptWithYes();
    context.dryRun = &dryRun;
    if (dryRun.echoesLog()) context.logEcho = &std::cerr;
  } else {
    context.recorder = &recorder;
  }
  startUp(argc, argv, &context);
  runScript(&context);
}
