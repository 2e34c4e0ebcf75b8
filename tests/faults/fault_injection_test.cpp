// Whole updates of the sample collection under faults: every call of every
// kind through the file-system seam is made to fail in turn, and the tool is
// killed at many points of the run. After each run every file of the
// collection must be its old or its new self, nothing may be lost from both
// its old and its new place, and a failure must be logged, refused or
// harmless. Each test prints one summary line that starts with "[faults]".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/collection_fixture.h"
#include "faults/tool/fault_injecting_file_system.h"
#include "script/version.h"
#include "sidtune/my_sid_tune.h"
#include "support/temp_dir.h"
#include "support/tune_snapshot.h"

namespace {

// The release of the sample collection, as its documentation file gives it.
Version sampleRelease = 0;

namespace fs = std::filesystem;
using e2e::CollectionFixture;
using e2e::RunOptions;
using e2e::RunResult;
using fsys::faults::kKindCount;
using fsys::faults::kKindNames;

// Every call of a run of the sample is failed in turn (the sample makes at
// most 248 calls of one kind): sampling missed a listing whose failure
// misplaced a file. The sanitized build, which looks at how memory is used
// on every path alike and runs ten times slower, fails 24 of each kind,
// spread evenly. Kill points are sampled. With ZARC_FAULTS_EVERY_CALL set,
// every call and every kill point is tried, also in a larger sample.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMostRunsPerKind = 24;
#else
constexpr size_t kMostRunsPerKind = 256;
#endif
constexpr size_t kKillSlices = 2;
constexpr size_t kMostKillsPerSlice = 12;

size_t mostRuns(size_t sampled) {
  return std::getenv("ZARC_FAULTS_EVERY_CALL") != nullptr ? SIZE_MAX : sampled;
}
constexpr const char* kErrors[] = {"ENOSPC", "EIO", "EACCES"};
// Every prompt after the consent is a warning: a careful user declines.
constexpr const char* kAnswers = "y\nn\nn\nn\n";

struct Tree {
  std::map<std::string, std::string> files;  // relative path to content
  std::set<std::string> directories;
  bool operator==(const Tree& other) const {
    return files == other.files && directories == other.directories;
  }
};

Tree readTree(const std::string& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    // The undo record is the tool's own, not part of the collection.
    if (entry.path().filename() == ".zarc-undo") {
      it.disable_recursion_pending();
      continue;
    }
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree.directories.insert(relative);
    } else {
      std::ifstream file(entry.path(), std::ios::binary);
      tree.files[relative] =
          std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Files keep their names when they move, so a name is how a file is
// followed through the update.
std::string groupOf(const std::string& relative) {
  return lower(fs::path(relative).filename().string());
}

bool isTemporary(const std::string& relative) {
  return relative.find(".zarc-copy-") != std::string::npos ||
         relative.find(".zarc-tmp") != std::string::npos;
}

// The snapshot items of a tune file: its fields, speeds and music data.
std::vector<std::string> tuneItems(const std::string& path) {
  mySidTune tune(testsupport::disk(), path.c_str(), sampleRelease);
  if (!tune.ok()) return {};
  return testsupport::snapshotItems(testsupport::tuneSnapshot(tune));
}

std::vector<std::string> callKinds() {
  return std::vector<std::string>(kKindNames, kKindNames + kKindCount);
}

// What a clean run of the sample does, learnt once: the trees before and
// after, the calls of each kind it makes, and the tune fields of every file
// name before and after.
struct Baseline {
  std::string scriptName;  // "UpdateNN.zrc"
  std::string logName;     // "ErrorsNN.zrc"
  Tree before;
  Tree after;
  std::map<std::string, uint64_t> calls;
  uint64_t totalCalls = 0;
  std::map<std::string, std::set<std::string>> oldContents, newContents;
  std::map<std::string, std::vector<std::vector<std::string>>> oldTunes, newTunes;
};

void copySample(const CollectionFixture& collection) {
  fs::copy(ZARC_SAMPLE_COLLECTION, collection.root(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

RunResult runTool(const CollectionFixture& collection, std::vector<std::string> environment) {
  RunOptions options;
  options.input = kAnswers;
  options.environment = std::move(environment);
  return collection.run(options);
}

void collectTunes(const std::string& root, const Tree& tree,
                  std::map<std::string, std::set<std::string>>* contents,
                  std::map<std::string, std::vector<std::vector<std::string>>>* tunes) {
  for (const auto& [relative, content] : tree.files) {
    (*contents)[groupOf(relative)].insert(content);
    std::vector<std::string> items = tuneItems(root + "/" + relative);
    if (!items.empty()) (*tunes)[groupOf(relative)].push_back(items);
  }
}

const Baseline& baseline() {
  static const Baseline result = [] {
    Baseline b;
    for (const auto& entry : fs::directory_iterator(fs::path(ZARC_SAMPLE_COLLECTION) / "update")) {
      std::string name = entry.path().filename().string();
      if (name.rfind("Update", 0) == 0 && name.size() > 10) b.scriptName = name;
    }
    b.logName = "Errors" + b.scriptName.substr(6);
    std::ifstream documentation(fs::path(ZARC_SAMPLE_COLLECTION) / "DOCUMENTS/ZARC.txt");
    for (std::string line; std::getline(documentation, line);) {
      if (lower(line).rfind("release", 0) == 0) sampleRelease = parseVersion(line.c_str() + 7);
    }

    CollectionFixture collection;
    copySample(collection);
    b.before = readTree(collection.root());
    collectTunes(collection.root(), b.before, &b.oldContents, &b.oldTunes);
    std::string countsFile =
        collection.root() + "/../" + fs::path(collection.root()).filename().string() + ".counts";
    RunResult run = runTool(collection, {"ZARC_FAULT_COUNTS=" + countsFile});
    EXPECT_EQ(run.status, 0) << run.err;
    b.after = readTree(collection.root());
    collectTunes(collection.root(), b.after, &b.newContents, &b.newTunes);
    std::ifstream counts(countsFile);
    std::string kind;
    uint64_t number = 0;
    while (counts >> kind >> number) {
      b.calls[kind] = number;
      b.totalCalls += number;
    }
    fs::remove(countsFile);
    return b;
  }();
  return result;
}

// Every file is its old or its new self, field by field for a tune that
// was saved; and whatever a clean run keeps is still there, at its old or
// its new place. Appends what is wrong to `problems`.
void checkNothingLost(const Baseline& b, const Tree& tree, const std::string& root,
                      bool temporariesAllowed, std::vector<std::string>* problems) {
  std::map<std::string, std::vector<std::string>> present;
  for (const auto& [relative, content] : tree.files) {
    if (relative == "update/" + b.logName) continue;
    if (isTemporary(relative)) {
      if (!temporariesAllowed) problems->push_back("temporary file left: " + relative);
      continue;
    }
    std::string group = groupOf(relative);
    present[group].push_back(content);
    if (b.oldContents.count(group) == 0 && b.newContents.count(group) == 0) {
      problems->push_back("unknown file: " + relative);
      continue;
    }
    auto contains = [&](const auto& sets) {
      auto found = sets.find(group);
      return found != sets.end() && found->second.count(content) != 0;
    };
    if (contains(b.oldContents) || contains(b.newContents)) continue;
    // A tune that was saved while others of its edits were not holds some
    // new fields and some old ones, but never anything else.
    std::vector<std::string> items = tuneItems(root + "/" + relative);
    bool partlyEdited = false;
    auto olds = b.oldTunes.find(group);
    auto news = b.newTunes.find(group);
    if (!items.empty() && olds != b.oldTunes.end() && news != b.newTunes.end()) {
      for (const auto& old : olds->second) {
        for (const auto& edited : news->second) {
          if (old.size() != items.size() || edited.size() != items.size()) continue;
          bool each = true;
          for (size_t i = 0; i < items.size() && each; ++i) {
            each = items[i] == old[i] || items[i] == edited[i];
          }
          partlyEdited = partlyEdited || each;
        }
      }
    }
    if (!partlyEdited) problems->push_back("damaged file: " + relative);
  }
  std::map<std::string, std::vector<std::string>> wanted;
  for (const auto& [relative, content] : b.after.files)
    wanted[groupOf(relative)].push_back(content);
  for (const auto& [group, contents] : wanted) {
    const std::vector<std::string>& found = present[group];
    if (found.size() < contents.size()) problems->push_back("file lost: " + group);
    for (const std::string& content : contents) {
      // A file the update only moves must still exist byte for byte.
      if (b.oldContents.at(group).count(content) != 0 &&
          std::count(found.begin(), found.end(), content) == 0) {
        problems->push_back("file lost: " + group);
      }
    }
  }
}

// The tree a clean run leaves, where the script and the log may stay in the
// update directory: their removal after success is not looked at.
bool isCleanResult(const Baseline& b, const Tree& tree) {
  Tree without = tree;
  for (const std::string& name : {b.scriptName, b.logName}) {
    std::string relative = "update/" + name;
    auto found = without.files.find(relative);
    if (found != without.files.end()) without.files.erase(found);
  }
  return without == b.after;
}

size_t countLinesStartingWith(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

struct Outcome {
  std::string kind;  // how the run ended, for the summary
  std::vector<std::string> problems;
};

// How a run with one injected fault ended, and what is wrong with it.
Outcome judgeFaultRun(const Baseline& b, const CollectionFixture& collection,
                      const RunResult& run) {
  Outcome outcome;
  Tree tree = readTree(collection.root());
  checkNothingLost(b, tree, collection.root(), false, &outcome.problems);
  std::string reportPrefix = "zarc-fault: ";
  size_t reports = countLinesStartingWith(run.err, reportPrefix);
  bool faultOnLog = run.err.find(b.logName + "\n") != std::string::npos;
  if (run.killed || (run.status != 0 && run.status != 255)) {
    outcome.problems.push_back("the run did not end normally, status " +
                               std::to_string(run.status));
  } else if (tree == b.before) {
    // Nothing changed: the tool refused at start-up or the user declined
    // a warning that the fault brought about.
    outcome.kind = run.status == 0 ? "declined" : "refused";
    if (run.status == 255 && countLinesStartingWith(run.err, "") == reports) {
      outcome.problems.push_back("refused without a message");
    }
    if (run.status == 0 && run.out.find("Update was successful!") != std::string::npos) {
      outcome.problems.push_back("success reported for an update that changed nothing");
    }
  } else if (run.status == 0) {
    outcome.kind = tree == b.after ? "harmless" : "ignored";
    if (!isCleanResult(b, tree)) outcome.problems.push_back("success reported on a different tree");
  } else {
    outcome.kind = "logged";
    int reported = 0;
    size_t summary = run.err.find(" errors encountered.");
    if (summary != std::string::npos) {
      size_t lineStart = run.err.rfind('\n', summary);
      std::sscanf(run.err.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), "%d",
                  &reported);
    }
    std::string log = collection.readFile("update/" + b.logName);
    size_t entries =
        countLinesStartingWith(log, "Line ") + countLinesStartingWith(run.err, "Line ");
    if (reported < 1) outcome.problems.push_back("no error counted");
    if (faultOnLog ? entries > static_cast<size_t>(reported)
                   : entries != static_cast<size_t>(reported)) {
      outcome.problems.push_back("log holds " + std::to_string(entries) + " entries for " +
                                 std::to_string(reported) + " errors");
    }
  }
  return outcome;
}

std::vector<uint64_t> sample(uint64_t count, size_t most) {
  std::vector<uint64_t> numbers;
  if (count <= most) {
    for (uint64_t n = 1; n <= count; ++n) numbers.push_back(n);
    return numbers;
  }
  for (size_t i = 0; i < most; ++i) numbers.push_back(1 + i * (count - 1) / (most - 1));
  return numbers;
}

std::string describeProblems(const std::string& plan, const RunResult& run,
                             const std::vector<std::string>& problems) {
  std::string text = plan + ":";
  for (const auto& problem : problems) text += "\n  " + problem;
  return text + "\n  stderr: " + run.err;
}

class FaultAtEveryCall : public testing::TestWithParam<std::string> {};

TEST_P(FaultAtEveryCall, KeepsEveryFileOldOrNewAndLogsOrRefusesTheFailure) {
  const Baseline& b = baseline();
  ASSERT_FALSE(b.scriptName.empty());
  const std::string& kind = GetParam();
  uint64_t calls = b.calls.count(kind) ? b.calls.at(kind) : 0;
  std::map<std::string, int> outcomes;
  size_t runs = 0;
  std::vector<std::string> plans;
  size_t index = 0;
  for (uint64_t n : sample(calls, mostRuns(kMostRunsPerKind))) {
    plans.push_back(kind + ":" + std::to_string(n) + ":" + kErrors[index++ % 3]);
  }
  // A disk that stays full, or a device that stays broken, from the first
  // call of the kind and from the middle of the run on.
  if (calls > 0) {
    plans.push_back(kind + ":1+:ENOSPC");
    plans.push_back(kind + ":" + std::to_string((calls + 1) / 2) + "+:EIO");
  }
  for (const std::string& plan : plans) {
    CollectionFixture collection;
    copySample(collection);
    RunResult run = runTool(collection, {"ZARC_FAULT=" + plan});
    ++runs;
    EXPECT_NE(run.err.find("zarc-fault: " + kind), std::string::npos)
        << plan << ": no fault was injected";
    Outcome outcome = judgeFaultRun(b, collection, run);
    EXPECT_TRUE(outcome.problems.empty()) << describeProblems(plan, run, outcome.problems);
    ++outcomes[outcome.kind];
  }
  std::string summary = "[faults] " + kind + ": " + std::to_string(calls) + " calls in a run, " +
                        std::to_string(runs) + " runs with a fault;";
  for (const auto& [name, count] : outcomes) summary += " " + name + " " + std::to_string(count);
  std::printf("%s\n", summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaultAtEveryCall, testing::ValuesIn(callKinds()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

class KillAtCall : public testing::TestWithParam<size_t> {};

TEST_P(KillAtCall, LeavesEveryFileOldOrNewInOnePlaceAtLeast) {
  const Baseline& b = baseline();
  ASSERT_GT(b.totalCalls, 0u);
  std::vector<uint64_t> points = sample(b.totalCalls, mostRuns(kMostKillsPerSlice * kKillSlices));
  size_t killed = 0, finished = 0, temporaries = 0;
  for (size_t i = GetParam(); i < points.size(); i += kKillSlices) {
    CollectionFixture collection;
    copySample(collection);
    std::string plan = "kill:" + std::to_string(points[i]);
    RunResult run = runTool(collection, {"ZARC_FAULT=" + plan});
    EXPECT_TRUE(run.killed) << plan << ": status " << run.status << "\n" << run.err;
    killed += run.killed;
    finished += !run.killed;
    Tree tree = readTree(collection.root());
    for (const auto& file : tree.files) temporaries += isTemporary(file.first);
    std::vector<std::string> problems;
    checkNothingLost(b, tree, collection.root(), true, &problems);
    EXPECT_TRUE(problems.empty()) << describeProblems(plan, run, problems);
  }
  std::printf(
      "[faults] kill slice %zu: %zu of %llu calls killed, %zu finished, %zu temporary "
      "files left\n",
      GetParam(), killed, static_cast<unsigned long long>(b.totalCalls), finished, temporaries);
}

INSTANTIATE_TEST_SUITE_P(Slices, KillAtCall, testing::Range<size_t>(0, kKillSlices));

TEST(FaultSeam, CountsEveryKindOfCallOfARun) {
  const Baseline& b = baseline();
  // A run of the sample lists, opens, reads, writes, syncs, closes, looks
  // up, renames, removes and creates; only the permissions of a saved tune
  // could be missing from a sample without saves.
  for (const std::string& kind : callKinds()) {
    EXPECT_GT(b.calls.count(kind) ? b.calls.at(kind) : 0, 0u) << kind;
  }
  std::string summary = "[faults] calls in a clean run:";
  for (const auto& [kind, count] : b.calls) summary += " " + kind + " " + std::to_string(count);
  std::printf("%s\n", summary.c_str());
}

}  // namespace
