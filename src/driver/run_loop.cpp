#include "driver/run_loop.h"

#include <iostream>

#include "collection/file_operations.h"
#include "driver/dry_run.h"
#include "driver/file_commands.h"
#include "driver/progress_display.h"
#include "driver/tune_commands.h"
#include "driver/writer_notes.h"
#include "fs/file_system.h"

#ifndef ZARC_MAINTAINERS_CONTACT
#error "ZARC_MAINTAINERS_CONTACT must name the maintainers for the error summary"
#endif

namespace {

struct Command {
  KeywordKind kind;
  void (*execute)(RunContext& run, int32_t entryLine);
};

// COPYRIGHT has no command of its own: its entries run as RELEASED entries
// or are passed over (see runEntry).
constexpr Command kCommands[] = {
    {keyword::kTitle, executeTuneEdit},     {keyword::kAuthor, executeTuneEdit},
    {keyword::kReleased, executeTuneEdit},  {keyword::kSpeed, executeTuneEdit},
    {keyword::kSongs, executeTuneEdit},     {keyword::kCredits, executeTuneEdit},
    {keyword::kDelete, executeDelete},      {keyword::kMove, executeMove},
    {keyword::kReplace, executeMove},       {keyword::kMkdir, executeMkdir},
    {keyword::kFixLoad, executeTuneEdit},   {keyword::kInitPlay, executeTuneEdit},
    {keyword::kMusPlayer, executeTuneEdit}, {keyword::kPlaySid, executeTuneEdit},
    {keyword::kClock, executeTuneEdit},     {keyword::kSidModel, executeTuneEdit},
    {keyword::kFreePages, executeTuneEdit}, {keyword::kFlags, executeTuneEdit},
};

// The current line is an entry's first line.
void runEntry(RunContext& run) {
  int32_t entryLine = static_cast<int32_t>(run.script.getLineNumber());
  if (run.kind == keyword::kCopyright) {
    // COPYRIGHT names the released text in collections before 5.1; later
    // collections take no COPYRIGHT entries at all.
    if (compare3(run.release, 51) >= 0) return;
    run.kind = keyword::kReleased;
  }
  for (const Command& command : kCommands) {
    if (command.kind == run.kind) {
      command.execute(run, entryLine);
      return;
    }
  }
  // Only an entry before the first keyword line finds no command.
  run.logEntryError(run.script.getLine(), "Keyword/parameter mismatch?", entryLine);
}

// Returns false at the end of the script. A keyword line only changes the
// keyword in force.
bool runPass(RunContext& run, ProgressDisplay* display) {
  if (run.script.isEof()) return false;
  run.script.readLine();
  if (advanceProgress(display, run.script.getLineNumber())) {
    std::cout << "\b\b\b\b";
    showProgress(*display);
  }
  while (!run.script.isEof() && (run.script.isBlank() || run.script.isComment())) {
    run.script.readLine();
  }
  if (run.script.isBlank() || run.script.isComment()) return false;
  KeywordKind kind = findKeyword(run.script.getCleanLine());
  if (kind != keyword::kNone) {
    run.kind = kind;
  } else {
    noteKeywordLookalike(&run.writerNotes, run.script.getCleanLine(),
                         static_cast<int32_t>(run.script.getLineNumber()));
    runEntry(run);
  }
  return true;
}

// Keeps the script as the tool names it, so the next update finds it there.
void keepScriptInDocuments(RunContext& run) {
  PathTokenizer scriptName(run.scriptName.text());
  scriptName.toLast();
  PathBuffer destination(run.documentsDirectory.text());
  destination.append("/");
  destination.append(scriptName.current());
  copyFile(run.fileSystem, run.entryLog(), 0, run.scriptPath.text(), destination.text());
}

// Returns the exit status of the update.
int finish(RunContext& run, ProgressDisplay* display) {
  display->percent = display->shownPercent = 100;
  std::cout << "\b\b\b\b";
  showProgress(*display);
  std::cout << "\n\n";
  run.script.close();
  if (run.errorCount == 0) keepScriptInDocuments(run);
  if (run.errorLogFile.isOpen()) run.errorLogFile.close();
  if (run.errorCount == 0) {
    fsys::removeFile(run.fileSystem, run.scriptPath.text());
    fsys::removeFile(run.fileSystem, run.errorLogName.text());
  }
  if (run.dryRun != nullptr) {
    bool reported = run.dryRun->finish(run, run.errorCount);
    return run.errorCount == 0 && reported ? 0 : -1;
  }
  if (run.errorCount == 0) {
    std::cout << "Update was successful! Update directory is no longer needed.\n"
                 "\n"
                 "P.S. - Check the update file in the ``"
              << run.documentsDirectory.text()
              << "'' directory for\n"
                 "answers as to why certain tunes were added (if concerned).\n";
    return 0;
  }
  std::cerr << run.errorCount << " errors encountered.\n";
  // Without a log the entries stand above, on standard error.
  if (run.errorLogCreated) {
    std::cerr << "Please read ``" << run.errorLogName.text()
              << "'', and ``Readme.1st'' in the update archive.\n";
  } else {
    std::cerr << "Please read the messages above, and ``Readme.1st'' in the update archive.\n";
  }
  std::cerr << "Email " << ZARC_MAINTAINERS_CONTACT
            << " if you encounter any unsolvable problems.\n";
  return -1;
}

}  // namespace

int runUpdate(RunContext* context) {
  RunContext& run = *context;
  ProgressDisplay display = startProgress(run.scriptLineCount);
  std::cout << "Working : ";
  showProgress(display);
  run.errorCount = 0;
  while (runPass(run, &display)) {
  }
  // A script that could not be read to its end must not pass for done.
  if (run.script.hasReadError()) {
    run.logEntryError(run.scriptPath.text(), "Could not read the update script to its end.", 0);
  }
  return finish(run, &display);
}
