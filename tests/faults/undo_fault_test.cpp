// --undo after runs that went wrong: the sample update is killed at one of
// its file-system calls, or one of its calls fails, and the plain tool's
// --undo must then give back the collection exactly as it was before the
// run (every path, kind, byte, permission bit, link target and hard link),
// with no temporary file left and no record kept. An undo that is itself
// killed or fails part-way must be finished by the next --undo. Each test
// prints one summary line that starts with "[undo]".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/collection_fixture.h"
#include "e2e/random_collection.h"
#include "faults/tool/fault_injecting_file_system.h"

namespace {

namespace fs = std::filesystem;
using e2e::CollectionFixture;
using e2e::RunOptions;
using e2e::RunResult;
using fsys::faults::kKindCount;
using fsys::faults::kKindNames;

// Sampled: run_crash_test.cpp kills and cuts a run in this process at every
// call, on a file system in memory; these show the same of the real program,
// killed by the system, on the real file system. With ZARC_FAULTS_EVERY_CALL
// set every call and every kill point is tried here too.
constexpr size_t kKillSlices = 2;
constexpr size_t kMostKillsPerSlice = 10;
// The sanitized build, ten times slower, fails 4 of each kind; every call
// fails in turn in process.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMostRunsPerKind = 4;
#else
constexpr size_t kMostRunsPerKind = 16;
#endif
constexpr size_t kUndoKillSlices = 1;
constexpr size_t kMostUndoKillsPerSlice = 16;
constexpr size_t kMostPowerCuts = 24;

size_t mostRuns(size_t sampled) {
  return std::getenv("ZARC_FAULTS_EVERY_CALL") != nullptr ? SIZE_MAX : sampled;
}

// Faults of the tool that these tests find and that are not mended yet, by
// test and kind of call: those cases are skipped, with what goes wrong. Set
// ZARC_UNDO_KNOWN_FAULTS to run them anyway.
const std::map<std::string, const char*> kKnownFaults = {};

// The known fault of a test or of one of its kinds of call, or nullptr.
const char* knownFault(const std::string& test) {
  if (std::getenv("ZARC_UNDO_KNOWN_FAULTS") != nullptr) return nullptr;
  auto found = kKnownFaults.find(test);
  return found == kKnownFaults.end() ? nullptr : found->second;
}

#define SKIP_IF_KNOWN_FAULT(test)                         \
  if (const char* fault = knownFault(test)) {             \
    GTEST_SKIP() << "known fault of the tool: " << fault; \
  }

constexpr const char* kErrors[] = {"ENOSPC", "EIO", "EACCES"};
// Every prompt after the consent is a warning: a careful user declines.
constexpr const char* kAnswers = "y\nn\nn\nn\n";
constexpr const char* kRecord = "update/.zarc-undo";

// One path of the collection as a snapshot sees it.
struct Node {
  char kind = '?';      // 'd' directory, 'f' regular file, 'l' symbolic link
  unsigned mode = 0;    // the permission bits, set-id and sticky bits included
  std::string content;  // a file's bytes, a link's target
  bool operator==(const Node& other) const {
    return kind == other.kind && mode == other.mode && content == other.content;
  }
};

// Every path below the main directory but the undo record, and which files
// share an inode.
struct Snapshot {
  std::map<std::string, Node> nodes;
  std::set<std::set<std::string>> hardLinks;
  bool operator==(const Snapshot& other) const {
    return nodes == other.nodes && hardLinks == other.hardLinks;
  }
};

Snapshot takeSnapshot(const std::string& root) {
  Snapshot snapshot;
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> inodes;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = it->path().string().substr(root.size() + 1);
    if (relative == kRecord) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat status {};
    if (lstat(it->path().c_str(), &status) != 0) continue;
    Node& node = snapshot.nodes[relative];
    node.mode = status.st_mode & 07777;
    if (S_ISDIR(status.st_mode)) {
      node.kind = 'd';
    } else if (S_ISLNK(status.st_mode)) {
      node.kind = 'l';
      node.content = fs::read_symlink(it->path()).string();
    } else if (S_ISREG(status.st_mode)) {
      node.kind = 'f';
      std::ifstream file(it->path(), std::ios::binary);
      node.content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      inodes[{status.st_dev, status.st_ino}].insert(relative);
    }
  }
  for (const auto& [inode, paths] : inodes) {
    if (paths.size() > 1) snapshot.hardLinks.insert(paths);
  }
  return snapshot;
}

// The paths in which two snapshots differ, one a line.
std::string differences(const Snapshot& before, const Snapshot& after) {
  std::string text;
  for (const auto& [path, node] : before.nodes) {
    auto found = after.nodes.find(path);
    if (found == after.nodes.end()) {
      text += "  gone: " + path + "\n";
    } else if (!(found->second == node)) {
      text += "  differs: " + path + "\n";
    }
  }
  for (const auto& [path, node] : after.nodes) {
    if (before.nodes.count(path) == 0) text += "  added: " + path + "\n";
  }
  if (before.hardLinks != after.hardLinks) text += "  other hard links\n";
  return text;
}

bool isTemporary(const std::string& relative) {
  return relative.find(".zarc-copy-") != std::string::npos ||
         relative.find(".zarc-tmp") != std::string::npos;
}

void copySample(const CollectionFixture& collection) {
  fs::copy(ZARC_SAMPLE_COLLECTION, collection.root(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The tool that injects faults, answering like a careful user.
RunResult runFaultTool(const CollectionFixture& collection, const std::string& plan,
                       std::vector<std::string> arguments = {}) {
  RunOptions options;
  options.input = kAnswers;
  options.environment = {plan};
  options.arguments = std::move(arguments);
  return collection.run(options);
}

RunResult runPlain(const CollectionFixture& collection, std::vector<std::string> arguments) {
  RunOptions options;
  options.executable = ZARC_PLAIN_UPDATE_BINARY;
  options.programPath = ZARC_PLAIN_UPDATE_BINARY;
  options.noPrompt = "";
  options.arguments = std::move(arguments);
  return collection.run(options);
}

std::map<std::string, uint64_t> readCounts(const std::string& file) {
  std::map<std::string, uint64_t> calls;
  std::ifstream counts(file);
  std::string kind;
  uint64_t number = 0;
  while (counts >> kind >> number) calls[kind] = number;
  fs::remove(file);
  return calls;
}

uint64_t total(const std::map<std::string, uint64_t>& calls) {
  uint64_t sum = 0;
  for (const auto& call : calls) sum += call.second;
  return sum;
}

// What a clean run of the sample and a clean undo of it do, learnt once: the
// tree before, and the calls of each kind that each of them makes.
struct Baseline {
  Snapshot before;
  std::map<std::string, uint64_t> runCalls, undoCalls;
};

const Baseline& baseline() {
  static const Baseline result = [] {
    Baseline b;
    CollectionFixture collection;
    copySample(collection);
    b.before = takeSnapshot(collection.root());
    std::string counts = collection.root() + ".counts";
    RunResult run = runFaultTool(collection, "ZARC_FAULT_COUNTS=" + counts);
    EXPECT_EQ(run.status, 0) << run.err;
    b.runCalls = readCounts(counts);
    RunResult undo = runFaultTool(collection, "ZARC_FAULT_COUNTS=" + counts, {"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    b.undoCalls = readCounts(counts);
    EXPECT_TRUE(takeSnapshot(collection.root()) == b.before);
    return b;
  }();
  return result;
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

// One call of the kind failing in turn, the error going round, and two
// failures that last: from the first call of the kind on, and from the
// middle on.
std::vector<std::string> faultPlans(const std::string& kind, uint64_t calls,
                                    size_t most = kMostRunsPerKind) {
  std::vector<std::string> plans;
  size_t index = 0;
  for (uint64_t n : sample(calls, mostRuns(most))) {
    plans.push_back(kind + ":" + std::to_string(n) + ":" + kErrors[index++ % 3]);
  }
  if (calls > 0) {
    plans.push_back(kind + ":1+:ENOSPC");
    plans.push_back(kind + ":" + std::to_string((calls + 1) / 2) + "+:EIO");
  }
  return plans;
}

std::vector<std::string> callKinds() {
  return std::vector<std::string>(kKindNames, kKindNames + kKindCount);
}

std::string kindName(const testing::TestParamInfo<std::string>& info) { return info.param; }

bool tookBack(const RunResult& undo) {
  return undo.out.rfind("Took back the last recorded update run: restored ", 0) == 0;
}

// What the runs of one test came to.
struct Tally {
  size_t runs = 0;
  size_t kills = 0;
  size_t faults = 0;
  size_t differingTrees = 0;
  size_t strays = 0;
  size_t recordsLeft = 0;

  // Counts the outcome of a run that went wrong.
  void countRun(const RunResult& run) {
    ++runs;
    kills += run.killed;
    size_t at = 0;
    while ((at = run.err.find("zarc-fault: ", at)) != std::string::npos) {
      ++faults;
      at += 12;
    }
  }

  // The final --undo must give back the tree of before the run, whole, and
  // remove the run's record: all of it, or only `run` when an earlier run's
  // record stays.
  void judgeUndo(const std::string& plan, const CollectionFixture& collection,
                 const RunResult& undo, const Snapshot& before = baseline().before,
                 const std::string& run = "") {
    Snapshot after = takeSnapshot(collection.root());
    for (const auto& [path, node] : after.nodes) strays += isTemporary(path);
    bool differs = !(after == before);
    differingTrees += differs;
    bool recordLeft = collection.exists(run.empty() ? kRecord : std::string(kRecord) + "/" + run);
    recordsLeft += recordLeft;
    EXPECT_FALSE(differs) << plan << ": the tree differs from the one before the run:\n"
                          << differences(before, after) << "undo: " << undo.out << undo.err;
    EXPECT_EQ(undo.status, 0) << plan << ": " << undo.out << undo.err;
    EXPECT_TRUE(tookBack(undo) || undo.out == "Nothing to undo.\n") << plan << ": " << undo.out;
    EXPECT_FALSE(recordLeft) << plan << ": the record stays";
  }

  std::string figures() const {
    return std::to_string(runs) + " runs, " + std::to_string(kills) + " kills, " +
           std::to_string(faults) + " faults; then undone: " + std::to_string(differingTrees) +
           " differing trees, " + std::to_string(strays) + " strays left, " +
           std::to_string(recordsLeft) + " records left";
  }
};

class KillThenUndo : public testing::TestWithParam<size_t> {};

TEST_P(KillThenUndo, GivesBackTheTreeOfBeforeTheRun) {
  SKIP_IF_KNOWN_FAULT("KillThenUndo");
  const Baseline& b = baseline();
  uint64_t calls = total(b.runCalls);
  ASSERT_GT(calls, 0u);
  std::vector<uint64_t> points = sample(calls, mostRuns(kMostKillsPerSlice * kKillSlices));
  Tally tally;
  for (size_t i = GetParam(); i < points.size(); i += kKillSlices) {
    CollectionFixture collection;
    copySample(collection);
    std::string plan = "kill:" + std::to_string(points[i]);
    RunResult run = runFaultTool(collection, "ZARC_FAULT=" + plan);
    EXPECT_TRUE(run.killed) << plan << ": status " << run.status << "\n" << run.err;
    tally.countRun(run);
    tally.judgeUndo(plan, collection, runPlain(collection, {"--undo"}));
  }
  std::printf("[undo] kill slice %zu of a run of %llu calls: %s\n", GetParam(),
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

INSTANTIATE_TEST_SUITE_P(Slices, KillThenUndo, testing::Range<size_t>(0, kKillSlices));

// The next real run after a kill removes the temporary files the killed one
// left; both runs are then taken back, the later one first.
TEST(KillThenRunAgain, RemovesTheTemporaryFilesAndBothRunsAreTakenBack) {
  SKIP_IF_KNOWN_FAULT("KillThenRunAgain");
  const Baseline& b = baseline();
  uint64_t calls = total(b.runCalls);
  ASSERT_GT(calls, 0u);
  Tally tally;
  size_t leftByKills = 0, leftByNextRuns = 0;
  for (uint64_t point : sample(calls, mostRuns(kMostKillsPerSlice))) {
    CollectionFixture collection;
    copySample(collection);
    std::string plan = "kill:" + std::to_string(point);
    RunResult run = runFaultTool(collection, "ZARC_FAULT=" + plan);
    EXPECT_TRUE(run.killed) << plan << ": status " << run.status << "\n" << run.err;
    tally.countRun(run);
    for (const auto& [path, node] : takeSnapshot(collection.root()).nodes) {
      leftByKills += isTemporary(path);
    }
    RunResult next = runPlain(collection, {});
    EXPECT_TRUE(next.status == 0 || next.status == 255) << plan << ": " << next.err;
    size_t left = 0;
    for (const auto& [path, node] : takeSnapshot(collection.root()).nodes)
      left += isTemporary(path);
    EXPECT_EQ(left, 0u) << plan << ": temporary files left by the killed run stay";
    leftByNextRuns += left;
    RunResult undone = runPlain(collection, {"--undo"});
    EXPECT_TRUE(tookBack(undone)) << plan << ": the next run was not taken back: " << undone.out
                                  << undone.err;
    tally.judgeUndo(plan, collection, runPlain(collection, {"--undo"}));
  }
  std::printf(
      "[undo] killed run, run again, both undone: %s; temporary files left by the kills %zu, "
      "after the next runs %zu\n",
      tally.figures().c_str(), leftByKills, leftByNextRuns);
}

class FaultThenUndo : public testing::TestWithParam<std::string> {};

TEST_P(FaultThenUndo, GivesBackTheTreeOfBeforeTheRun) {
  const std::string& kind = GetParam();
  SKIP_IF_KNOWN_FAULT("FaultThenUndo/" + kind);
  const Baseline& b = baseline();
  uint64_t calls = b.runCalls.count(kind) ? b.runCalls.at(kind) : 0;
  Tally tally;
  for (const std::string& plan : faultPlans(kind, calls)) {
    CollectionFixture collection;
    copySample(collection);
    RunResult run = runFaultTool(collection, "ZARC_FAULT=" + plan);
    EXPECT_NE(run.err.find("zarc-fault: " + kind), std::string::npos)
        << plan << ": no fault was injected";
    EXPECT_FALSE(run.killed) << plan;
    tally.countRun(run);
    tally.judgeUndo(plan, collection, runPlain(collection, {"--undo"}));
  }
  std::printf("[undo] %s: %llu calls in a run, %s\n", kind.c_str(),
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaultThenUndo, testing::ValuesIn(callKinds()), kindName);

// A clean run of the sample, recorded, ready to be taken back.
void updateSample(const CollectionFixture& collection) {
  copySample(collection);
  RunResult run = runPlain(collection, {});
  ASSERT_EQ(run.status, 0) << run.err;
}

// An undo that went wrong reports success only when it took back the whole
// run; otherwise it names what it kept and ends with status 255.
void expectNoFalseSuccess(const std::string& plan, const CollectionFixture& collection,
                          const RunResult& undo, const Snapshot& before = baseline().before) {
  EXPECT_TRUE(undo.killed || undo.status == 0 || undo.status == 255)
      << plan << ": status " << undo.status;
  if (undo.killed || undo.status != 0) return;
  Snapshot now = takeSnapshot(collection.root());
  EXPECT_TRUE(now == before)
      << plan << ": the undo reported success on a tree unlike the one before the run:\n"
      << differences(before, now) << undo.out << undo.err;
}

class KilledUndo : public testing::TestWithParam<size_t> {};

TEST_P(KilledUndo, IsFinishedByTheNextUndo) {
  const Baseline& b = baseline();
  uint64_t calls = total(b.undoCalls);
  ASSERT_GT(calls, 0u);
  std::vector<uint64_t> points = sample(calls, mostRuns(kMostUndoKillsPerSlice * kUndoKillSlices));
  Tally tally;
  for (size_t i = GetParam(); i < points.size(); i += kUndoKillSlices) {
    CollectionFixture collection;
    updateSample(collection);
    std::string plan = "undo kill:" + std::to_string(points[i]);
    RunResult undo =
        runFaultTool(collection, "ZARC_FAULT=kill:" + std::to_string(points[i]), {"--undo"});
    EXPECT_TRUE(undo.killed) << plan << ": status " << undo.status << "\n" << undo.err;
    tally.countRun(undo);
    tally.judgeUndo(plan, collection, runPlain(collection, {"--undo"}));
  }
  std::printf("[undo] killed undo, slice %zu of an undo of %llu calls: %s\n", GetParam(),
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

INSTANTIATE_TEST_SUITE_P(Slices, KilledUndo, testing::Range<size_t>(0, kUndoKillSlices));

class FailingUndo : public testing::TestWithParam<std::string> {};

TEST_P(FailingUndo, IsFinishedByTheNextUndo) {
  const std::string& kind = GetParam();
  SKIP_IF_KNOWN_FAULT("FailingUndo/" + kind);
  const Baseline& b = baseline();
  uint64_t calls = b.undoCalls.count(kind) ? b.undoCalls.at(kind) : 0;
  Tally tally;
  for (const std::string& plan : faultPlans(kind, calls)) {
    CollectionFixture collection;
    updateSample(collection);
    RunResult undo = runFaultTool(collection, "ZARC_FAULT=" + plan, {"--undo"});
    EXPECT_NE(undo.err.find("zarc-fault: " + kind), std::string::npos)
        << plan << ": no fault was injected";
    expectNoFalseSuccess("undo " + plan, collection, undo);
    tally.countRun(undo);
    tally.judgeUndo("undo " + plan, collection, runPlain(collection, {"--undo"}));
  }
  std::printf("[undo] failing undo, %s: %llu calls in an undo, %s\n", kind.c_str(),
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FailingUndo, testing::ValuesIn(callKinds()), kindName);

// The sample with lines that fail, run twice: the second run writes the
// error log that the first one left anew, in place, so its undo writes the
// old log back in place.
struct Rerun {
  Snapshot afterFirst;
  std::map<std::string, uint64_t> undoCalls;
};

constexpr const char* kFailingLines = "\nDELETE\ngames/Nothing_Here.sid\n";

void runSampleTwice(const CollectionFixture& collection, Snapshot* afterFirst) {
  copySample(collection);
  std::ofstream(collection.root() + "/update/Update48.zrc", std::ios::app) << kFailingLines;
  ASSERT_EQ(runPlain(collection, {}).status, 255);
  if (afterFirst != nullptr) *afterFirst = takeSnapshot(collection.root());
  ASSERT_EQ(runPlain(collection, {}).status, 255);
}

const Rerun& rerun() {
  static const Rerun result = [] {
    Rerun r;
    CollectionFixture collection;
    runSampleTwice(collection, &r.afterFirst);
    std::string counts = collection.root() + ".counts";
    RunResult undo = runFaultTool(collection, "ZARC_FAULT_COUNTS=" + counts, {"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    r.undoCalls = readCounts(counts);
    EXPECT_TRUE(takeSnapshot(collection.root()) == r.afterFirst);
    return r;
  }();
  return result;
}

// Killed at its calls, or with its writes failing in turn.
class BrokenUndoOfARerun : public testing::TestWithParam<std::string> {};

TEST_P(BrokenUndoOfARerun, IsFinishedByTheNextUndo) {
  const std::string& way = GetParam();
  SKIP_IF_KNOWN_FAULT("BrokenUndoOfARerun/" + way);
  const Rerun& r = rerun();
  std::vector<std::string> plans;
  if (way == "kill") {
    for (uint64_t point : sample(total(r.undoCalls), mostRuns(kMostUndoKillsPerSlice))) {
      plans.push_back("kill:" + std::to_string(point));
    }
  } else {
    // Writes spread over the undo, one of them the old log's; every call,
    // each failing in turn, is tried in process (run_crash_test.cpp).
    plans = faultPlans(way, r.undoCalls.count(way) ? r.undoCalls.at(way) : 0,
                       mostRuns(kMostUndoKillsPerSlice));
  }
  ASSERT_FALSE(plans.empty());
  Tally tally;
  for (const std::string& plan : plans) {
    CollectionFixture collection;
    runSampleTwice(collection, nullptr);
    RunResult undo = runFaultTool(collection, "ZARC_FAULT=" + plan, {"--undo"});
    tally.countRun(undo);
    std::string named = "undo of a rerun, " + plan;
    expectNoFalseSuccess(named, collection, undo, r.afterFirst);
    // Killed at its last calls, or not stopped by the fault, the undo may
    // have taken back the whole run already; the next one would take back
    // the first.
    if (!collection.exists(std::string(kRecord) + "/run-000002")) {
      undo.out = "Nothing to undo.\n";
      undo.status = 0;
    } else {
      undo = runPlain(collection, {"--undo"});
    }
    tally.judgeUndo(named, collection, undo, r.afterFirst, "run-000002");
    EXPECT_TRUE(collection.exists(std::string(kRecord) + "/run-000001/journal")) << named;
  }
  std::printf("[undo] undo of a rerun, %s: %llu calls in the undo, %s\n", way.c_str(),
              static_cast<unsigned long long>(total(r.undoCalls)), tally.figures().c_str());
}

INSTANTIATE_TEST_SUITE_P(Ways, BrokenUndoOfARerun, testing::Values("kill", "write"), kindName);

// ---------------------------------------------------------------------------
// Power failures. The worst an ordered file system (ext4, XFS, Btrfs) may
// keep after one: every change made so far, but of the journal only what its
// last flush made durable. The run's clock moves with its calls, so that the
// journal is flushed every few calls and the cuts fall on every side of a
// flush.

constexpr const char* kSecondsPerCall = "ZARC_FAULT_SECONDS_PER_CALL=0.05";

// Every regular file's bytes in the record but its journals'.
std::multiset<std::string> recordContents(const std::string& root) {
  std::multiset<std::string> contents;
  std::string record = root + "/" + kRecord;
  if (!fs::exists(record)) return contents;
  for (const auto& item : fs::recursive_directory_iterator(record)) {
    if (!item.is_regular_file() || item.path().filename() == "journal") continue;
    std::ifstream file(item.path(), std::ios::binary);
    contents.insert(std::string(std::istreambuf_iterator<char>(file), {}));
  }
  return contents;
}

// The files of `before` whose bytes are neither at their path nor kept in
// the record.
std::string lostFiles(const Snapshot& before, const std::string& root) {
  Snapshot after = takeSnapshot(root);
  std::multiset<std::string> kept = recordContents(root);
  std::string lost;
  for (const auto& [path, node] : before.nodes) {
    if (node.kind != 'f') continue;
    auto found = after.nodes.find(path);
    bool atItsPath = found != after.nodes.end() && found->second.kind == 'f' &&
                     found->second.content == node.content;
    if (!atItsPath && kept.count(node.content) == 0) lost += "  lost: " + path + "\n";
  }
  return lost;
}

// Whether the cut kept every journal whole: the run was cut right after a
// flush, or before it had a journal.
bool journalWhole(const RunResult& run) {
  static const std::regex cut(" kept ([0-9]+) of ([0-9]+) bytes\n");
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), cut);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[1] != (*it)[2]) return false;
  }
  return true;
}

struct PowerCutTally {
  size_t cuts = 0;
  size_t whole = 0;
  size_t exact = 0;
  size_t named = 0;
  size_t lost = 0;

  void judge(const std::string& plan, const CollectionFixture& collection, const RunResult& run,
             const RunResult& undo, const Snapshot& before) {
    ++cuts;
    EXPECT_TRUE(run.killed) << plan << ": status " << run.status << "\n" << run.err;
    std::string lostHere = lostFiles(before, collection.root());
    lost += !lostHere.empty();
    EXPECT_EQ(lostHere, "") << plan << "\nundo: " << undo.out << undo.err;
    bool same = takeSnapshot(collection.root()) == before;
    exact += same;
    named += !undo.err.empty();
    EXPECT_TRUE(undo.status == 0 || (undo.status == 255 && !undo.err.empty()))
        << plan << ": " << undo.out << undo.err;
    if (!journalWhole(run)) return;
    // Cut right after a flush, the run was only killed.
    ++whole;
    EXPECT_TRUE(same) << plan << ": the tree differs:\n"
                      << differences(before, takeSnapshot(collection.root())) << undo.err;
    EXPECT_EQ(undo.status, 0) << plan << ": " << undo.err;
  }

  std::string figures() const {
    return std::to_string(cuts) + " cuts (" + std::to_string(whole) + " right after a flush), " +
           std::to_string(exact) + " trees restored exactly, " + std::to_string(named) +
           " undos that kept and named paths, " + std::to_string(lost) + " with files lost";
  }
};

TEST(PowerCutThenUndo, LosesNothingInTheSampleUpdate) {
  uint64_t calls = total(baseline().runCalls);
  ASSERT_GT(calls, 0u);
  PowerCutTally tally;
  for (uint64_t n : sample(calls, mostRuns(kMostPowerCuts))) {
    CollectionFixture collection;
    copySample(collection);
    std::string plan = "cut:" + std::to_string(n);
    RunOptions options;
    options.input = kAnswers;
    options.environment = {"ZARC_FAULT=" + plan, kSecondsPerCall};
    RunResult run = collection.run(options);
    tally.judge(plan, collection, run, runPlain(collection, {"--undo"}), baseline().before);
  }
  std::printf("[undo] power cuts in a run of %llu calls: %s\n",
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

constexpr int kPowerCutCases = 4;
constexpr size_t kPowerCutsPerCase = 6;

void buildRandomCase(const CollectionFixture& collection, const e2e::RandomCase& c) {
  collection.makeCollection(48, c.release);
  e2e::buildTree(collection, c.tree);
  collection.writeScript(48, c.script);
}

TEST(PowerCutThenUndo, LosesNothingInRandomUpdates) {
  PowerCutTally tally;
  for (int index = 0; index < kPowerCutCases; ++index) {
    e2e::RandomCase c(0x9C07 + static_cast<uint32_t>(index));
    uint64_t calls = 0;
    Snapshot before;
    {
      CollectionFixture collection;
      buildRandomCase(collection, c);
      before = takeSnapshot(collection.root());
      std::string counts = collection.root() + ".counts";
      RunResult run = runFaultTool(collection, "ZARC_FAULT_COUNTS=" + counts);
      calls = total(readCounts(counts));
    }
    for (uint64_t n : sample(calls, kPowerCutsPerCase)) {
      CollectionFixture collection;
      buildRandomCase(collection, c);
      std::string plan = "random case " + std::to_string(index) + ", cut:" + std::to_string(n);
      RunOptions options;
      options.input = kAnswers;
      options.environment = {"ZARC_FAULT=cut:" + std::to_string(n), kSecondsPerCall};
      RunResult run = collection.run(options);
      tally.judge(plan + "\nscript:\n" + c.script, collection, run,
                  runPlain(collection, {"--undo"}), before);
    }
  }
  std::printf("[undo] power cuts in %d random updates: %s\n", kPowerCutCases,
              tally.figures().c_str());
}

// ---------------------------------------------------------------------------
// A file system without hard links and without no-replace renames, as exFAT
// through FUSE: the record moves a replaced file into itself instead.

size_t refusedLinks(const RunResult& run) {
  size_t count = 0;
  for (size_t at = 0; (at = run.err.find("zarc-fault: no link ", at)) != std::string::npos; ++at) {
    ++count;
  }
  return count;
}

TEST(NoHardLinks, RunLeavesTheSameTreeAndIsTakenBack) {
  CollectionFixture withLinks, withoutLinks;
  copySample(withLinks);
  copySample(withoutLinks);
  RunResult linked = runFaultTool(withLinks, "ZARC_FAULT_COUNTS=/dev/null");
  RunResult unlinked = runFaultTool(withoutLinks, "ZARC_FAULT_NO_LINKS=1");
  EXPECT_EQ(unlinked.status, linked.status) << unlinked.err;
  EXPECT_EQ(unlinked.out, linked.out);
  // The first refusal settles it for the rest of the run.
  EXPECT_EQ(refusedLinks(unlinked), 1u) << unlinked.err;
  EXPECT_EQ(differences(takeSnapshot(withLinks.root()), takeSnapshot(withoutLinks.root())), "");
  RunResult undo = runPlain(withoutLinks, {"--undo"});
  EXPECT_TRUE(tookBack(undo)) << undo.out << undo.err;
  EXPECT_EQ(differences(baseline().before, takeSnapshot(withoutLinks.root())), "");
  EXPECT_FALSE(withoutLinks.exists(kRecord));
}

TEST(NoHardLinks, KilledRunIsTakenBackWhole) {
  uint64_t calls = total(baseline().runCalls);
  Tally tally;
  for (uint64_t point : sample(calls, mostRuns(kMostKillsPerSlice))) {
    CollectionFixture collection;
    copySample(collection);
    std::string plan = "kill:" + std::to_string(point) + " without links";
    RunOptions options;
    options.input = kAnswers;
    options.environment = {"ZARC_FAULT=kill:" + std::to_string(point), "ZARC_FAULT_NO_LINKS=1"};
    RunResult run = collection.run(options);
    tally.countRun(run);
    tally.judgeUndo(plan, collection, runPlain(collection, {"--undo"}));
  }
  std::printf("[undo] killed without links: %s\n", tally.figures().c_str());
}

TEST(NoHardLinks, PowerCutLosesNothing) {
  uint64_t calls = total(baseline().runCalls);
  PowerCutTally tally;
  for (uint64_t n : sample(calls, mostRuns(kMostKillsPerSlice))) {
    CollectionFixture collection;
    copySample(collection);
    std::string plan = "cut:" + std::to_string(n) + " without links";
    RunOptions options;
    options.input = kAnswers;
    options.environment = {"ZARC_FAULT=cut:" + std::to_string(n), kSecondsPerCall,
                           "ZARC_FAULT_NO_LINKS=1"};
    RunResult run = collection.run(options);
    tally.judge(plan, collection, run, runPlain(collection, {"--undo"}), baseline().before);
  }
  std::printf("[undo] power cuts without links: %s\n", tally.figures().c_str());
}

// ---------------------------------------------------------------------------
// Runs whose first change is not journaled before it starts, and changes the
// system refused whose refusal could not be journaled.

TEST(KillBeforeTheFirstJournaledChange, LeavesNoTemporaryFileBehindTheUndo) {
  // A directory holds the error log's name, so the first change of the run
  // is the tune's save.
  constexpr const char* kScript =
      "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nTITLE\nGAMES/Arcade/Blaster.sid\n"
      "Another Title\n";
  Tally tally;
  for (uint64_t point = 1; point <= 20; ++point) {
    CollectionFixture collection;
    copySample(collection);
    collection.writeScript(48, kScript);
    collection.makeDirectory("update/Errors48.zrc");
    Snapshot before = takeSnapshot(collection.root());
    std::string plan = "kill:" + std::to_string(point);
    RunResult run = runFaultTool(collection, "ZARC_FAULT=" + plan);
    if (!run.killed) break;
    tally.countRun(run);
    tally.judgeUndo(plan, collection, runPlain(collection, {"--undo"}), before);
  }
  EXPECT_GT(tally.runs, 0u);
  std::printf("[undo] killed before the first journaled change: %s\n", tally.figures().c_str());
}

TEST(RefusedChange, IsNotTakenBackWhenItsMarkCouldNotBeWritten) {
  // The directory names the collection's main directory itself: the system
  // refuses to make it.
  constexpr const char* kScript =
      "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nMKDIR\nMUSICIANS/..\n";
  size_t tried = 0;
  for (uint64_t write = 1; write <= 12; ++write) {
    CollectionFixture collection;
    copySample(collection);
    collection.writeScript(48, kScript);
    Snapshot before = takeSnapshot(collection.root());
    std::string plan = "write:" + std::to_string(write) + ":ENOSPC";
    RunResult run = runFaultTool(collection, "ZARC_FAULT=" + plan);
    if (run.err.find("zarc-fault:") == std::string::npos) break;
    ++tried;
    RunResult undo = runPlain(collection, {"--undo"});
    EXPECT_EQ(undo.status, 0) << plan << ": " << undo.out << undo.err;
    EXPECT_EQ(undo.err, "") << plan;
    EXPECT_EQ(differences(before, takeSnapshot(collection.root())), "") << plan;
  }
  EXPECT_GT(tried, 1u);
}

}  // namespace
