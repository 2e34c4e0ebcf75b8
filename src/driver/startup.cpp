/*
 * Takes an update run from its banner to the point where the script stands open and problems can
 * be logged. startUp goes through the steps in a fixed order, and they share one RunContext: the
 * script search sets the update number, which picks the sentinel directory and the previous
 * script, and the header scan supplies the versions compared with the release read earlier.
 * Problems the user may accept end in a question, the others in an error message. A refusal or an
 * error ends the start-up at once, while a missing documentation file or a version mismatch is
 * only remembered for one joint warning.
 */
#include "driver/startup.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "collection/file_operations.h"
#include "driver/prompt.h"
#include "driver/tool.h"
#include "script/update_files.h"
#include "undo/recording_file_system.h"
#include "undo/undo_journal.h"

namespace {

constexpr int kHeaderLines = 10;

void showIntroduction(const RunContext& context, bool documentsFound) {
  std::cout << "For this tool to work correctly, you must unzip/copy the desired update\n"
               "directly within the ZARC main directory (named ``ZarcTunes'' if you haven't\n"
               "renamed it).  Once you have done this your directory structure should have\n"
               "a similar path as the following:    ZarcTunes/update/\n"
               "The device can vary as well as the name of the main ZARC directory.\n"
               "In addition, the main ZARC directory doesn't have to be at the root of\n"
               "the selected device.\n"
               "\n"
               "To see exactly what this tool will do to the ZARC, you can view the file\n"
               "``UpdateXY.zrc'' (where XY stands for the update number).  That file is\n"
               "used for input, but it is written for you to view as well.  It contains\n"
               "explanations as to why certain tunes are being replaced, deleted, etc.\n"
               "The file ``UpdateXY.zrc'' will reside in the ``"
            << (documentsFound ? context.documentsDirectory.text() : "DOCUMENTS")
            << "'' directory after\n"
               "the tool terminates successfully.  All files in the update directory will\n"
               "be removed except the executables.  We recommend that after you unzip the\n"
               "collection that you first listen to the tunes before running this tool.\n"
               "Otherwise, you might have to spend a little more time searching for them\n"
               "within the massive collection (you can always re-unzip it later though).\n"
               "\n"
               "Finally, you must run the tool from within the update directory.\n"
               "(Don't forget to backup your ZARC!)  ";
}

constexpr int kDeclined = 0;
constexpr int kFailed = -1;

bool requireDirectories(bool updateFound, bool documentsFound, const char* programPath) {
  // Both directories are looked at before giving up, so a user who lacks both reads both messages
  // in one run.
  if (updateFound && documentsFound) return true;
  if (!documentsFound) std::cerr << "Could not locate ZARC documents directory.\n";
  if (!updateFound) std::cerr << "Could not locate ZARC update directory.\n";
  std::cerr << "\nError: " << programName(programPath)
            << " must be run from within the ZARC update directory.\n";
  return false;
}

// The directory check alone passes anywhere whose parent holds an update
// directory; started beside it (in GAMES, say), the tool would update the
// collection and leave its log there.
bool requireUpdateAsWorkingDirectory(const RunContext& context, const char* programPath) {
  // Needs updateDirectory resolved already, which is why startUp calls requireDirectories first.
  if (sameFile(context.fileSystem, ".", context.updateDirectory.text())) return true;
  std::cerr << "Error: " << programName(programPath)
            << " must be run from within the ZARC update directory.\n";
  return false;
}

// Returns false when neither documentation file exists. The last "release"
// line among the first lines of the first file found sets the release.
bool readCollectionRelease(RunContext* context) {
  // The order of the table decides which file is read. Finding a file is enough for true, whatever
  // releaseIn gets out of it; checkVersion judges the value later.
  for (const char* name : kDocumentationFiles) {
    PathBuffer collectionPath;
    std::snprintf(collectionPath.text(), PathBuffer::kCapacity, "%s/%s", "DOCUMENTS", name);
    PathBuffer documentation;
    if (!documentation.resolve(context->fileSystem, collectionPath.text())) continue;
    TextFile file(context->fileSystem, documentation.text());
    context->release = releaseIn(file);
    file.close();
    return true;
  }
  // The second name opens with apostrophes, as this warning always read.
  std::cerr << "Warning: ZARC documentation file ``" << kDocumentationFiles[0] << "'' or ''"
            << kDocumentationFiles[1] << "'' not found.\n\n";
  return false;
}

// Writes over both names on each call, so after a successful search they belong to the number
// found. Number 7 gives the log name Errors07.zrc, which carries no directory, unlike the script
// name.
void nameUpdateFiles(int number, RunContext* context) {
  std::snprintf(context->scriptName.text(), PathBuffer::kCapacity, "%s/%s", "update",
                updateScriptName(number).c_str());
  std::snprintf(context->errorLogName.text(), PathBuffer::kCapacity, "Errors%02d.zrc", number);
}

// The lowest-numbered script present is the update to run.
bool findScript(RunContext* context) {
  for (int number = 1; number <= kHighestUpdate; ++number) {
    nameUpdateFiles(number, context);
    // With the scripts of updates 3 and 5 both present, numbers 1 and 2 fail to resolve and 3 ends
    // the search; 5 is not looked at.
    if (context->scriptPath.resolve(context->fileSystem, context->scriptName.text())) {
      context->updateNumber = number;
      return true;
    }
  }
  std::cerr << "Error: No ZARC update script file ``UpdateXY.zrc'' found.\n";
  return false;
}

// A musician's directory whose place moved over the updates: when it is
// missing, the update directory most likely stands in the wrong place.
bool checkSentinel(const RunContext& context) {
  int updateNumber = context.updateNumber;
  // The tests run from the newest place to the oldest, so each needs only a lower bound: update 47
  // takes the first path, 46 and 7 the second, 6 the third.
  const char* sentinelDirectory = updateNumber >= 47  ? "MUSICIANS/V/Vennick_Ada"
                                  : updateNumber >= 7 ? "Vennick_Ada"
                                                      : "VENNICK";
  PathBuffer sentinel;
  if (sentinel.resolve(context.fileSystem, sentinelDirectory)) return true;
  std::cerr << "Ada Vennick directory not detected!\n"
               "Perhaps you did not follow the directions stated at the start of this program?\n"
               "The update directory must reside directly in the ZARC directory.\n"
               "Errors will likely occur if you continue (unless you deleted the ``"
            << sentinelDirectory << "'' directory and this update does not depend on it).\n";
  // A missing directory is no error in itself, since the user may have deleted it. The answer
  // becomes the result, and a no makes startUp end with kDeclined.
  return askToContinue(std::cerr, false, context.options.dryRun);
}

// A first pass over the whole script, made before anything is run from it. It adds to
// scriptLineCount without resetting it, so the count must be 0 at the call.
bool scanScriptHeader(RunContext* context) {
  context->script.open(context->fileSystem, context->scriptPath.text());
  while (!context->script.isEof() && context->script.readLine()) {
    if (++context->scriptLineCount > kHeaderLines) continue;
    // If a keyword stands twice within the header lines, the later one wins.
    if (context->script.matchKeyword("#PreviousVersion:", true)) {
      context->previousVersion = parseVersion(context->script.getCursor());
    } else if (context->script.matchKeyword("#ResultingVersion:", true)) {
      context->resultingVersion = parseVersion(context->script.getCursor());
    }
  }
  // Closed here because openForRun opens the script anew, to start the run at its first line.
  context->script.close();
  if (context->scriptLineCount == 0) {
    std::cerr << "ZARC update script file ``" << context->scriptPath.text() << "'' is empty.\n";
    return false;
  }
  return true;
}

// According to the introduction a finished run leaves its script in DOCUMENTS, so the script
// numbered one lower is the trace of the previous update: update 8 looks for that of update 7.
bool previousScriptPresent(const RunContext& context) {
  int updateNumber = context.updateNumber;
  // The first update has no predecessor that could be missing.
  if (updateNumber == 1) return true;
  PathBuffer collectionPath;
  std::snprintf(collectionPath.text(), PathBuffer::kCapacity, "%s/%s", "DOCUMENTS",
                updateScriptName(updateNumber - 1).c_str());
  PathBuffer previous;
  return previous.resolve(context.fileSystem, collectionPath.text());
}

// Only the release the update expects is compared; the resulting version
// merely has to be there, as a sign that the header is complete.
void checkVersion(RunContext* context) {
  // If either version is not above 0, nothing is printed or compared, and versionWarning stays as
  // readCollectionRelease set it.
  if (compare3(context->previousVersion, 0) <= 0 || compare3(context->resultingVersion, 0) <= 0) {
    return;
  }
  char version[16];
  formatVersion(context->previousVersion, version, sizeof version);
  std::cout << "This update requires ZARC version: " << version << '\n';
  std::cout << "The update tool has found version: ";
  // startUp sets the release to 0 before the search, so a value not above 0 means that none was
  // found. previousVersion is above 0 here, so the comparison below then raises the warning as
  // well.
  if (compare3(context->release, 0) > 0) {
    formatVersion(context->release, version, sizeof version);
    std::cout << version;
  } else {
    std::cout << "CHECK FAILED";
  }
  std::cout << "\n\n";
  // The flag is raised here but never cleared, so a warning about missing documentation outlasts
  // matching versions.
  if (compare3(context->release, context->previousVersion) != 0) context->versionWarning = true;
}

// Joins two causes in one question: a missing previous script, explained here, and versionWarning,
// whose details were printed earlier. With neither, the run goes on without asking.
bool warnIfIncomplete(const RunContext& context, bool previousFound) {
  if (!previousFound) {
    char previous[16];
    // Two digits with a leading zero: update 8 reports #07.
    std::snprintf(previous, sizeof previous, "%02d", context.updateNumber - 1);
    std::cerr << "Could not find the script from Update #" << previous
              << " (previous update) in the \n"
                 "DOCUMENTS directory. You are about to update an incomplete ZARC.\n\n";
  } else if (!context.versionWarning) {
    return true;
  }
  std::cout << "***************\n"
               "*** WARNING ***\n"
               "***************\n"
               "\n"
               "Errors will likely occur if you continue.\n";
  return askToContinue(std::cout, true, context.options.dryRun);
}

// The record is made before the run's first change, the error log. A run
// that cannot be recorded may still go on, at the user's word.
bool startRecording(RunContext* context) {
  // runTool sets no recorder for a dry run, which therefore passes without a question. The null
  // test must stand first, as begin() is called through the pointer.
  if (context->recorder == nullptr || context->recorder->begin()) return true;
  std::cerr << "Warning: the undo record ``" << undo::kRecordDirectory
            << "'' cannot be written in the update directory,\n"
               "so this update could not be taken back with --undo.\n";
  return askToContinue(std::cerr, false, context->options.dryRun);
}

// Only a script that cannot be opened ends the run; a log that cannot be created does not.
bool openForRun(RunContext* context) {
  if (!context->script.open(context->fileSystem, context->scriptPath.text())) {
    std::cerr << "\nError: Could not open ``" << context->scriptPath.text() << "''.\n";
    return false;
  }
  // Without a log file no entry may go unreported: they go to standard error.
  context->log = &std::cerr;
  // A log left by an earlier run of the same update number is emptied, not continued.
  if (context->errorLogFile.open(context->fileSystem, context->errorLogName.text(),
                                 fsys::File::Mode::kCreateOrTruncate)) {
    context->log = &context->errorLogFile;
    context->errorLogCreated = true;
    if (context->logEcho != nullptr) {
      // echoingLog owns the joined stream, because log is a plain pointer and must stay valid
      // after this function returns.
      context->echoingLog = std::make_unique<TeeStream>(context->errorLogFile, *context->logEcho);
      context->log = context->echoingLog.get();
    }
  }
  return true;
}

}  // namespace

// The result points into `path` and lives no longer than it does. Only backslashes separate:
// "update\tool.exe" gives "tool.exe", while "./tool" comes back whole. Null gives an empty string.
const char* programName(const char* path) {
  if (path == nullptr) return "";
  const char* backslash = std::strrchr(path, '\\');
  return backslash == nullptr ? path : backslash + 1;
}

bool startUp(RunContext* context, int* status) {
  // Sets the status and yields false in one expression. When the start-up succeeds, *status is
  // left untouched.
  auto ends = [status](int how) {
    *status = how;
    return false;
  };
  std::cout << "\nZARC Update Tool   Version " << kToolVersion << "\n\n";
  // Comes before every early return; runTool releases the buffer after the run, whether or not the
  // start-up succeeded.
  allocateCopyBuffer();
  context->release = 0;

  // Both directories are resolved before the introduction, which prints the path of the documents
  // directory. Their absence is reported only after the user agreed to go on.
  bool updateFound = context->updateDirectory.resolve(context->fileSystem, "update");
  bool documentsFound = context->documentsDirectory.resolve(context->fileSystem, "DOCUMENTS");
  showIntroduction(*context, documentsFound);
  if (!askToContinue(std::cout, true, context->options.dryRun)) return ends(kDeclined);
  const char* programPath = context->programPath;
  if (!requireDirectories(updateFound, documentsFound, programPath) ||
      !requireUpdateAsWorkingDirectory(*context, programPath)) {
    return ends(kFailed);
  }

  // Must come before checkVersion, which compares the release read here and may only raise the
  // flag assigned here.
  context->versionWarning = !readCollectionRelease(context);
  // The steps below rely on updateNumber and scriptPath, which are set here.
  if (!findScript(context)) return ends(kFailed);
  if (!checkSentinel(*context)) return ends(kDeclined);
  if (!scanScriptHeader(context)) return ends(kFailed);
  bool previousFound = previousScriptPresent(*context);
  checkVersion(context);
  if (!warnIfIncomplete(*context, previousFound)) return ends(kDeclined);
  // Both ends must match: an update from 23 to 24 qualifies, one from 23 to 25 does not. The tune
  // commands then accept blank CREDITS and FLAGS lines without logging them.
  context->blankValuesAllowed =
      compare3(context->previousVersion, 23) == 0 && compare3(context->resultingVersion, 24) == 0;
  if (!startRecording(context)) return ends(kDeclined);
  if (!openForRun(context)) return ends(kFailed);
  return true;
}
