// The dry run of an update: the run works on a view that keeps every change
// in memory, and in place of its success message or error summary it reports
// what it would have done, writing the predicted error log and list of
// changes where the command line asks.
#pragma once

#include <cstdint>
#include <string>

#include "dryrun/dry_run_view.h"
#include "fs/file_stream.h"

struct RunContext;

class DryRun {
 public:
  explicit DryRun(fsys::FileSystem& disk) : disk_(disk), view_(disk) {}

  // Creates or empties the files of --log and --changes (empty names are
  // passed over) on disk, before the view is given to the run, so that a
  // run that ends at start-up leaves them empty. Returns false, with the
  // reason on standard error, when one cannot be made.
  bool openOutputs(const std::string& logFile, const std::string& changesFile);
  fsys::DryRunView& view() { return view_; }
  // Without --log the log's entries are shown on standard error as well.
  bool echoesLog() const { return !logOutput_.isOpen(); }

  // Writes the log the run leaves and the changes it made into their files
  // and the report and the notes for the script's writer to standard output.
  // Returns false, with the reason on standard error, when a file could not
  // be written.
  bool finish(const RunContext& context, int32_t errorCount);

 private:
  fsys::FileSystem& disk_;
  fsys::DryRunView view_;
  FileOutputStream logOutput_;
  FileOutputStream changesOutput_;
  std::string logName_;
  std::string changesName_;
};
