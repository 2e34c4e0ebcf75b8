// Fuzzes a whole update: each input is the update script, run from start-up
// to the end of the update on a fresh copy of the sample collection in a
// temporary directory, the way the tool runs it, undo record included, only
// without ending the process; then the run is taken back as `--undo` does.
// Beyond surviving any script, the run must keep the collection whole:
//
// - no temporary file of a copy or a save is left anywhere;
// - every file, in the collection or in the undo record, is one the
//   collection had, a tune that loads (an edited tune, FIXLOAD's included),
//   the script, the error log or a copy of it, or the record's journal;
// - every file the collection had is still there or in the record, byte for
//   byte, and a script without DELETE and REPLACE blocks leaves at least as
//   many files in the collection as there were;
// - the exit status is 0 exactly when no error was counted, and the error
//   log left behind holds two lines per error;
// - the undo succeeds and leaves the same directories and files, byte for
//   byte, as before the run; only the record's own directory may stay.
//
// The collection's release follows the input's length, so that scripts run
// under the old and the new rules of the tune writer and of COPYRIGHT.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "collection/directory_cache.h"
#include "driver/command_line.h"
#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "fs/posix_file_system.h"
#include "script/keyword_table.h"
#include "script/version.h"
#include "sidtune/my_sid_tune.h"
#include "undo/recording_file_system.h"
#include "undo/undo.h"
#include "undo/undo_journal.h"

#ifndef ZARC_SAMPLE_COLLECTION
#error "ZARC_SAMPLE_COLLECTION must name the sample collection"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kScript = "update/Update48.zrc";
constexpr const char* kErrorLog = "update/Errors48.zrc";
constexpr const char* kReleases[] = {"2.3", "3.8", "5.0", "5.1"};

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "contract broken: %s\n  %s\n", what, detail.c_str());
  std::abort();
}

std::string readWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file) broken("the sample collection can be written", path.string());
}

// The sample collection without its own script and documentation, which
// each run writes anew; relative path to content.
const std::map<std::string, std::string>& sampleFiles() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(ZARC_SAMPLE_COLLECTION)) {
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), ZARC_SAMPLE_COLLECTION).string();
      if (relative == kScript || relative == "DOCUMENTS/ZARC.txt") continue;
      result[relative] = readWhole(entry.path());
    }
    if (result.empty()) broken("the sample collection is there", ZARC_SAMPLE_COLLECTION);
    return result;
  }();
  return files;
}

// What a run may change: the directories and the files with their bytes,
// relative to the main directory.
struct Tree {
  std::set<std::string> directories;
  std::map<std::string, std::string> files;
};

Tree treeOf(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_regular_file()) {
      tree.files[relative] = readWhole(entry.path());
    } else if (entry.is_directory()) {
      tree.directories.insert(relative);
    } else {
      broken("the run makes only files and directories", entry.path().string());
    }
  }
  return tree;
}

// The record lies in the update directory, which a script may move.
bool inRecord(const std::string& relative) {
  for (const auto& part : fs::path(relative)) {
    if (part == undo::kRecordDirectory) return true;
  }
  return false;
}

Tree withoutRecord(const Tree& tree) {
  Tree rest;
  for (const auto& directory : tree.directories) {
    if (!inRecord(directory)) rest.directories.insert(directory);
  }
  for (const auto& file : tree.files) {
    if (!inRecord(file.first)) rest.files.insert(file);
  }
  return rest;
}

bool hasKeyword(const std::string& script, KeywordKind wanted) {
  std::string clean;
  for (size_t i = 0; i <= script.size(); ++i) {
    char c = i < script.size() ? script[i] : '\n';
    if (c == '\n' || c == '\r') {
      if (findKeyword(clean.c_str()) == wanted) return true;
      clean.clear();
    } else if (c != ' ' && c != '\t' && c != '\v' && c != '\f') {
      clean += c;
    }
  }
  return false;
}

struct Difference {
  // Directories that stand only in the second tree.
  std::vector<std::string> directoriesLeft;
  // The first other difference; empty where there is none.
  std::string other;
};

Difference differenceOf(const Tree& expected, const Tree& found) {
  Difference difference;
  auto note = [&](const std::string& what, const std::string& path) {
    if (difference.other.empty()) difference.other = what + path;
  };
  for (const auto& directory : expected.directories) {
    if (found.directories.count(directory) == 0) note("directory gone: ", directory);
  }
  for (const auto& directory : found.directories) {
    if (expected.directories.count(directory) == 0) {
      difference.directoriesLeft.push_back(directory);
    }
  }
  for (const auto& [relative, content] : expected.files) {
    auto file = found.files.find(relative);
    if (file == found.files.end()) {
      note("file gone: ", relative);
    } else if (file->second != content) {
      note("file changed: ", relative);
    }
  }
  for (const auto& file : found.files) {
    if (expected.files.count(file.first) == 0) note("file left: ", file.first);
  }
  return difference;
}

// Loaded from memory exactly as from a file: the undo has put the files
// back by the time they are judged.
bool loadsAsTune(const std::string& content, Version release) {
  mySidTune tune(reinterpret_cast<const uint8_t*>(content.data()), content.size(), release);
  return tune.ok();
}

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

struct Outcome {
  int status = 0;
  int32_t errors = 0;
  Tree afterRun;
  int undoStatus = 0;
};

// Runs the update in `root` on the recording file system, as a real run of
// the tool does, and then its undo, from the directory the run ended in:
// that is where the user would call `--undo`, even when the script moved it.
Outcome runAndUndoIn(const fs::path& root) {
  static fsys::PosixFileSystem disk;
  fs::path previous = fs::current_path();
  fs::current_path(root / "update");
  NullBuffer discard;
  std::streambuf* out = std::cout.rdbuf(&discard);
  std::streambuf* err = std::cerr.rdbuf(&discard);
  Outcome outcome;
  {
    // The recorder outlives the files the run has open, as in the tool.
    fsys::RecordingFileSystem recorder(disk);
    {
      dircache::CachingFileSystem cache(recorder);
      CommandLine options;
      RunContext context(cache, options, "zarc-update");
      context.recorder = &recorder;
      if (startUp(&context, &outcome.status)) outcome.status = runUpdate(&context);
      outcome.errors = context.errorCount;
    }
    recorder.finish();
  }
  outcome.afterRun = treeOf(root);
  outcome.undoStatus = undoLastRun(disk);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  fs::current_path(previous);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The start-up asks for nothing when this is set.
  setenv("ZARC_NO_PROMPT", "1", 1);
  sampleFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A script with no line ends the tool at start-up.
  if (size == 0) return 0;
  static const fs::path outside = [] {
    std::string pattern = (fs::temp_directory_path() / "zarc-run-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) broken("a temporary directory", pattern);
    return fs::path(pattern);
  }();
  static const bool cleanUpAtExit = [] {
    // libFuzzer ends a timed run through the normal process exit.
    std::atexit([] { fs::remove_all(outside); });
    return true;
  }();
  (void)cleanUpAtExit;
  // The main directory lies inside a directory of its own, so that a path
  // that wrongly leads out of the collection stays within what is removed.
  fs::path root = outside / "ZarcTunes";
  fs::remove_all(root);
  std::string script(reinterpret_cast<const char*>(data), size);
  const char* release = kReleases[size % 4];
  for (const auto& [relative, content] : sampleFiles()) writeWhole(root / relative, content);
  writeWhole(root / "DOCUMENTS/ZARC.txt", std::string("ZARC\nRelease ") + release + "\n");
  writeWhole(root / kScript, script);
  Tree before = treeOf(root);

  Outcome outcome = runAndUndoIn(root);

  const std::map<std::string, std::string>& after = outcome.afterRun.files;
  std::set<std::string> contents;
  for (const auto& file : before.files) contents.insert(file.second);
  std::string lowerScript = script;
  for (char& c : lowerScript) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool touchesLog = lowerScript.find("errors48") != std::string::npos;
  std::set<std::string> contentsAfter;
  size_t filesAfter = 0;
  for (const auto& [relative, content] : after) {
    if (relative.find(".zarc-copy-") != std::string::npos ||
        relative.find(".zarc-tmp") != std::string::npos) {
      broken("no temporary file is left behind", relative);
    }
    contentsAfter.insert(content);
    bool recorded = inRecord(relative);
    if (recorded && fs::path(relative).filename() == undo::kJournalName) continue;
    // A script that moves its own error log, by name or with the whole
    // update directory, leaves a copy of what the log held at that moment;
    // the log itself goes into the record, where the run, which holds it
    // open, goes on writing into it.
    bool logText = relative == kErrorLog ||
                   ((touchesLog || recorded || fs::path(relative).filename() == "Errors48.zrc") &&
                    (content.empty() || content.compare(0, 5, "Line ") == 0));
    if (relative != kErrorLog && !recorded) ++filesAfter;
    if (contents.count(content) == 0 && !logText && !loadsAsTune(content, parseVersion(release))) {
      broken("every file is an old one, an edited tune, the log or the journal", relative);
    }
  }
  if ((outcome.status == 0) != (outcome.errors == 0)) {
    broken("the status follows the error count", script);
  }
  if (outcome.status != 0 && after.count(kErrorLog) != 0 && !touchesLog) {
    const std::string& log = after.at(kErrorLog);
    size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    if (lines != 2 * static_cast<size_t>(outcome.errors)) broken("two log lines per error", log);
  }
  for (const auto& [relative, content] : before.files) {
    if (contentsAfter.count(content) == 0) {
      broken("every file stays, in the collection or in the record", relative);
    }
  }
  if (!hasKeyword(script, keyword::kDelete) && !hasKeyword(script, keyword::kReplace) &&
      filesAfter < before.files.size()) {
    broken("no file leaves the collection without DELETE or REPLACE", script);
  }
  Difference difference = differenceOf(before, withoutRecord(treeOf(root)));
  if (outcome.undoStatus != 0) broken("the undo takes the run back whole", script);
  if (!difference.other.empty()) {
    broken("the undo gives back the collection as it was", difference.other);
  }
  if (!difference.directoriesLeft.empty()) {
    broken("the undo gives back the collection as it was",
           "directory left: " + difference.directoriesLeft.front());
  }
  return 0;
}
