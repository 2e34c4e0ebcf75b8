// The world of one update run: the file system it works on, its options, the
// script, the error log, the collection's release and what the start-up
// learns about the collection (where the update's script, log and
// documentation directory are, the script's length for the progress
// display), handed to the run loop and every command.
#pragma once

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "collection/error_log.h"
#include "collection/path_buffer.h"
#include "driver/command_line.h"
#include "fs/file_stream.h"
#include "script/keyword_table.h"
#include "script/text_file.h"
#include "script/version.h"

class DryRun;
namespace fsys {
class RecordingFileSystem;
}

struct RunContext {
  RunContext(fsys::FileSystem& system, const CommandLine& commandLine, const char* program)
      : fileSystem(system), options(commandLine), programPath(program) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Every file and directory of the run is reached through it.
  fsys::FileSystem& fileSystem;
  const CommandLine& options;
  // The program as it was started (argv[0]); nullptr when not given.
  const char* programPath;
  // The update script, read first for its header and then for the run.
  TextFile script;
  // The collection's release as read from its documentation; 0 when unknown.
  Version release = 0;
  // The kind of the last keyword line; keyword::kNone before the first.
  KeywordKind kind = keyword::kNone;
  // The error log; standard error where it cannot be created.
  std::ostream* log = &std::cerr;
  // Errors logged in this run; only logEntryError and the file operations
  // change it.
  int32_t errorCount = 0;
  // An update from 2.3 to 2.4 may leave CREDITS and FLAGS value lines blank.
  bool blankValuesAllowed = false;
  // Notes for the script's writer (see writer_notes.h).
  std::vector<std::string> writerNotes;

  // The error log as the running entry writes to it.
  ErrorLog entryLog() { return ErrorLog{*log, kind, release, &errorCount}; }
  // Logs a problem of the running entry and counts it.
  void logEntryError(const char* subject, const char* message, int32_t lineNumber) {
    logError(entryLog(), subject, message, lineNumber);
  }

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
  // Backs the log while it is open.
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
