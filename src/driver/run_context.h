// What the start-up learns about the collection and hands to the run loop:
// where the update's script, log and documentation directory are, and the
// script's length for the progress display.
#pragma once

#include <memory>
#include <ostream>

#include "collection/path_buffer.h"
#include "fs/file_stream.h"
#include "script/version.h"

class DryRun;
namespace fsys {
class RecordingFileSystem;
}

struct RunContext {
  PathBuffer updateDirectory;
  // As named on disk, from "..": the script's destination after a clean run.
  PathBuffer documentsDirectory;
  int updateNumber = 0;
  // The script as the tool names it, "update/UpdateNN.zrc", whatever its
  // letter case on disk; its last component is the name kept in DOCUMENTS.
  PathBuffer scriptName;
  PathBuffer scriptPath;
  // Relative to the working directory, not to the collection.
  PathBuffer errorLogName;
  Version previousVersion = 0;
  Version resultingVersion = 0;
  int scriptLineCount = 0;
  bool versionWarning = false;
  // Backs errorLog while it is open.
  FileOutputStream errorLogFile;
  // False when the log could not be created and its entries went to
  // standard error instead.
  bool errorLogCreated = false;
  // Receives every entry of the log as well, when set.
  std::ostream* logEcho = nullptr;
  std::unique_ptr<std::ostream> echoingLog;
  // Set for a dry run, which reports instead of the success message or the
  // error summary.
  DryRun* dryRun = nullptr;
  // Keeps what a real run needs to take itself back, once the start-up
  // checks have passed.
  fsys::RecordingFileSystem* recorder = nullptr;
};
