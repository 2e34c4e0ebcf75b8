#include "driver/run_loop.h"

#include <iostream>

#include "collection/directory_cache.h"
#include "collection/file_operations.h"
#include "driver/dry_run.h"
#include "driver/file_commands.h"
#include "driver/program_state.h"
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
  void (*execute)(int32_t entryLine);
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
void runEntry() {
  int32_t entryLine = static_cast<int32_t>(scriptFile.getLineNumber());
  if (currentKind == keyword::kCopyright) {
    // COPYRIGHT names the released text in collections before 5.1; later
    // collections take no COPYRIGHT entries at all.
    if (compare3(collectionRelease, 51) >= 0) return;
    currentKind = keyword::kReleased;
  }
  for (const Command& command : kCommands) {
    if (command.kind == currentKind) {
      dircache::SharedMoment entry;
      command.execute(entryLine);
      return;
    }
  }
  // Only an entry before the first keyword line finds no command.
  logEntryError(scriptFile.getLine(), "Keyword/parameter mismatch?", entryLine);
}

// Returns false at the end of the script. A keyword line only changes the
// keyword in force.
bool runPass(ProgressDisplay* display) {
  if (scriptFile.isEof()) return false;
  scriptFile.readLine();
  if (advanceProgress(display, scriptFile.getLineNumber())) {
    std::cout << "\b\b\b\b";
    showProgress(*display);
  }
  while (!scriptFile.isEof() && (scriptFile.isBlank() || scriptFile.isComment())) {
    scriptFile.readLine();
  }
  if (scriptFile.isBlank() || scriptFile.isComment()) return false;
  KeywordKind kind = findKeyword(scriptFile.getCleanLine());
  if (kind != keyword::kNone) {
    currentKind = kind;
  } else {
    noteKeywordLookalike(scriptFile.getCleanLine(),
                         static_cast<int32_t>(scriptFile.getLineNumber()));
    runEntry();
  }
  return true;
}

// Keeps the script as the tool names it, so the next update finds it there.
void keepScriptInDocuments(const RunContext& context) {
  PathTokenizer scriptName(context.scriptName.text());
  scriptName.toLast();
  PathBuffer destination(context.documentsDirectory.text());
  destination.append("/");
  destination.append(scriptName.current());
  copyFile(entryLog(), 0, context.scriptPath.text(), destination.text());
}

// Returns the exit status of the update.
int finish(RunContext* context, ProgressDisplay* display) {
  display->percent = display->shownPercent = 100;
  std::cout << "\b\b\b\b";
  showProgress(*display);
  std::cout << "\n\n";
  scriptFile.close();
  if (errorCount == 0) keepScriptInDocuments(*context);
  if (context->errorLogFile.isOpen()) context->errorLogFile.close();
  if (errorCount == 0) {
    fsys::removeFile(context->scriptPath.text());
    fsys::removeFile(context->errorLogName.text());
  }
  if (context->dryRun != nullptr) {
    bool reported = context->dryRun->finish(*context, errorCount);
    return errorCount == 0 && reported ? 0 : -1;
  }
  if (errorCount == 0) {
    std::cout << "Update was successful! Update directory is no longer needed.\n"
                 "\n"
                 "P.S. - Check the update file in the ``"
              << context->documentsDirectory.text()
              << "'' directory for\n"
                 "answers as to why certain tunes were added (if concerned).\n";
    return 0;
  }
  std::cerr << errorCount << " errors encountered.\n";
  // Without a log the entries stand above, on standard error.
  if (context->errorLogCreated) {
    std::cerr << "Please read ``" << context->errorLogName.text()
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
  ProgressDisplay display = startProgress(context->scriptLineCount);
  std::cout << "Working : ";
  showProgress(display);
  errorCount = 0;
  while (runPass(&display)) {
  }
  // A script that could not be read to its end must not pass for done.
  if (scriptFile.hasReadError()) {
    logEntryError(context->scriptPath.text(), "Could not read the update script to its end.", 0);
  }
  return finish(context, &display);
}
