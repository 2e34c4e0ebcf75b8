#include "driver/tool.h"

#include <iostream>
#include <memory>
#include <string>

#include "collection/directory_cache.h"
#include "collection/file_operations.h"
#include "driver/command_line.h"
#include "driver/dry_run.h"
#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "script/version.h"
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

int runTool(int argc, char** argv, fsys::FileSystem& disk, const fsys::RunClock& clock,
            dircache::Clock listingClock) {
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
  if (options.undo) return undoLastRun(disk, clock) == 0 ? 0 : 255;

  // The run works on a cache of the collection's listings over the record
  // or, for a dry run, over the view that keeps its changes in memory. The
  // recorder outlives the files the run has open, and the dry run the run
  // that reports to it.
  fsys::RecordingFileSystem recorder(disk, clock);
  std::unique_ptr<DryRun> dryRun;
  if (options.dryRun) {
    dryRun = std::make_unique<DryRun>(disk);
    if (!dryRun->openOutputs(options.logFile, options.changesFile)) return kUsageStatus;
  }
  fsys::FileSystem& below =
      dryRun != nullptr ? static_cast<fsys::FileSystem&>(dryRun->view()) : recorder;
  int status = 0;
  {
    dircache::CachingFileSystem cache(below, listingClock);
    RunContext context(cache, options, argc > 0 ? argv[0] : nullptr);
    if (dryRun != nullptr) {
      context.dryRun = dryRun.get();
      if (dryRun->echoesLog()) context.logEcho = &std::cerr;
    } else {
      context.recorder = &recorder;
    }
    if (startUp(&context, &status)) status = runUpdate(&context);
  }
  // Every file of the run is closed: the record ends with it.
  recorder.finish();
  releaseCopyBuffer();
  return status;
}
