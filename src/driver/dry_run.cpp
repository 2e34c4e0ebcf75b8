/*
 * Turns what a dry run left in its in-memory view into a log file, a list of changes and a summary
 * on standard output. openOutputs has to come first, because finish fills a file only when its
 * stream is open. finish goes through the view's changes once, listing and counting them together,
 * and closes the files last, so that a write error found on closing still reaches its result.
 */
#include "driver/dry_run.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "driver/run_context.h"
#include "driver/writer_notes.h"

namespace {

// The record of undoable runs belongs to the tool, not to the collection.
constexpr const char* kUndoDirectory = ".zarc-undo";

// An empty name counts as success and leaves the stream closed, which later tells finish to pass
// that file over.
bool create(fsys::FileSystem& disk, const std::string& name, FileOutputStream* output) {
  if (name.empty() || output->open(disk, name.c_str(), fsys::File::Mode::kCreateOrTruncate)) {
    return true;
  }
  std::cerr << "zarc-update: cannot create " << name << ": " << std::strerror(errno) << '\n';
  return false;
}

bool complete(const std::string& name, FileOutputStream* output) {
  if (!output->isOpen() || output->close()) return true;
  std::cerr << "zarc-update: cannot write " << name << '\n';
  return false;
}

std::string counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool DryRun::openOutputs(const std::string& logFile, const std::string& changesFile) {
  logName_ = logFile;
  changesName_ = changesFile;
  // When the log cannot be created, the changes file is neither created nor emptied.
  return create(disk_, logFile, &logOutput_) && create(disk_, changesFile, &changesOutput_);
}

bool DryRun::finish(const RunContext& context, int32_t errorCount) {
  std::string logBytes;
  if (logOutput_.isOpen() && view_.writtenBytes(context.errorLogName.text(), &logBytes)) {
    logOutput_.write(logBytes.data(), static_cast<std::streamsize>(logBytes.size()));
  }
  std::string undoRecord = std::string(context.updateDirectory.text()) + "/" + kUndoDirectory;
  uint64_t filesAdded = 0, filesChanged = 0, filesRemoved = 0;
  uint64_t directoriesMade = 0, directoriesRemoved = 0;
  for (const fsys::DryRunView::Change& change : view_.changesBelow("..", undoRecord.c_str())) {
    if (changesOutput_.isOpen()) {
      changesOutput_ << change.mark << ' ' << change.path << (change.isDirectory ? "/" : "")
                     << '\n';
    }
    // A '+' on "a/b" counts as a file added, on a directory as one made; 'M' counts as a changed
    // file whatever isDirectory says, and any other mark as a removal.
    uint64_t& count = change.mark == 'M' ? filesChanged
                      : change.mark == '+'
                          ? (change.isDirectory ? directoriesMade : filesAdded)
                          : (change.isDirectory ? directoriesRemoved : filesRemoved);
    ++count;
  }
  std::cout << "Dry run: nothing was changed. The update would\n"
            << "add " << counted(filesAdded, "file", "files") << ", change "
            << counted(filesChanged, "file", "files") << ", remove "
            << counted(filesRemoved, "file", "files") << ",\n"
            << "make " << counted(directoriesMade, "directory", "directories") << ", remove "
            << counted(directoriesRemoved, "directory", "directories") << ", and log "
            << counted(static_cast<uint64_t>(errorCount), "error", "errors") << ".\n";
  const std::vector<std::string>& notes = context.writerNotes;
  if (!notes.empty()) {
    std::cout << "\nNotes on lines that are valid but may not say what was meant:\n";
    for (const std::string& note : notes) std::cout << note << '\n';
  }
  // Both files are closed before the results are combined, so a failed log cannot keep the changes
  // file from being completed and reported.
  bool logWritten = complete(logName_, &logOutput_);
  bool changesWritten = complete(changesName_, &changesOutput_);
  return logWritten && changesWritten;
}
