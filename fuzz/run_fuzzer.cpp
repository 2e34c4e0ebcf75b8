// Fuzzes a whole update: each input is the update script, run from start-up
// to the end of the update on a fresh copy of the sample collection in a
// temporary directory, the way the tool runs it, only without ending the
// process. Beyond surviving any script, the run must keep the collection
// whole:
//
// - no temporary file of a copy or a save is left anywhere;
// - every file is one the collection had, a tune that loads (an edited
//   tune, FIXLOAD's included), the script, or the error log or a copy of it;
// - a script without DELETE and REPLACE blocks leaves at least as many files
//   as there were, and every file that is no tune still exists somewhere;
// - the exit status is 0 exactly when no error was counted, and the error
//   log left behind holds two lines per error.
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

#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "script/keyword_table.h"
#include "sidtune/my_sid_tune.h"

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

std::map<std::string, std::string> regularFiles(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = readWhole(entry.path());
    } else if (!entry.is_directory()) {
      broken("the run makes only files and directories", entry.path().string());
    }
  }
  return files;
}

bool loadsAsTune(const fs::path& path, Version release) {
  mySidTune tune(path.string().c_str(), release);
  return tune.ok();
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

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Runs the update in `root` and returns its exit status; *errors counts
// the errors it logged.
int runUpdateIn(const fs::path& root, int32_t* errors) {
  fs::path previous = fs::current_path();
  fs::current_path(root / "update");
  NullBuffer discard;
  std::streambuf* out = std::cout.rdbuf(&discard);
  std::streambuf* err = std::cerr.rdbuf(&discard);
  int status;
  {
    RunContext context;
    char program[] = "zarc-update";
    char* arguments[] = {program, nullptr};
    if (startUp(1, arguments, &context, &status)) status = runUpdate(&context);
    *errors = context.errorCount;
  }
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  fs::current_path(previous);
  return status;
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
  std::map<std::string, std::string> before = regularFiles(root);

  int32_t errors = 0;
  int status = runUpdateIn(root, &errors);

  std::map<std::string, std::string> after = regularFiles(root);
  std::set<std::string> contents;
  for (const auto& file : before) contents.insert(file.second);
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
    // A script that moves its own error log, by name or with the whole
    // update directory, leaves a copy of what the log held at that moment.
    bool logText =
        relative == kErrorLog || ((touchesLog || fs::path(relative).filename() == "Errors48.zrc") &&
                                  (content.empty() || content.compare(0, 5, "Line ") == 0));
    if (relative != kErrorLog) ++filesAfter;
    contentsAfter.insert(content);
    if (contents.count(content) == 0 && !logText &&
        !loadsAsTune(root / relative, parseVersion(release))) {
      broken("every file is an old one, an edited tune or the log", relative);
    }
  }
  if ((status == 0) != (errors == 0)) broken("the status follows the error count", script);
  if (status != 0 && after.count(kErrorLog) != 0 && !touchesLog) {
    const std::string& log = after[kErrorLog];
    size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    if (lines != 2 * static_cast<size_t>(errors)) broken("two log lines per error", log);
  }
  if (!hasKeyword(script, keyword::kDelete) && !hasKeyword(script, keyword::kReplace)) {
    size_t filesBefore = before.size();
    if (filesAfter < filesBefore) broken("no file is lost without DELETE or REPLACE", script);
    for (const auto& [relative, content] : before) {
      if (contentsAfter.count(content) == 0 &&
          !loadsAsTune(ZARC_SAMPLE_COLLECTION "/" + relative, parseVersion(release))) {
        broken("every file that is no tune stays somewhere", relative);
      }
    }
  }
  return 0;
}
