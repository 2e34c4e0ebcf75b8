// --undo run by the built tool after whole updates: the collection is
// snapshot before a run (every path, its kind, bytes, permission bits,
// symbolic link target, and which paths share an inode) and must be exactly
// that again after the undo, the update directory included: the script back,
// the log gone. Also: two runs taken back in turn, paths the user changed
// since a run, a record that cannot be written, and runs that keep none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/collection_fixture.h"
#include "e2e/tool_texts.h"
#include "e2e/tree_diff.h"
#include "support/tune_builder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kSample = std::string(ZARC_SOURCE_DIR) + "/examples/collection";
constexpr const char kRecord[] = "update/.zarc-undo";
constexpr const char kNothingToUndo[] = "Nothing to undo.\n";
constexpr const char kRecordWarning[] =
    "Warning: the undo record ``.zarc-undo'' cannot be written in the update directory,\n"
    "so this update could not be taken back with --undo.\n";

// Cases the tool does not pass yet are skipped, each with its reason; set
// ZARC_UNDO_KNOWN_FAULTS to run them anyway.
bool skipKnownFaults() { return std::getenv("ZARC_UNDO_KNOWN_FAULTS") == nullptr; }

// One path of the collection as these tests compare it.
struct Node {
  EntryKind kind = EntryKind::kOther;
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
  bool operator!=(const Snapshot& other) const { return !(*this == other); }
  // The same without the paths given and everything below them.
  Snapshot without(const std::vector<std::string>& paths) const {
    Snapshot rest = *this;
    for (const std::string& path : paths) {
      for (auto it = rest.nodes.begin(); it != rest.nodes.end();) {
        bool below = it->first == path || it->first.rfind(path + "/", 0) == 0;
        it = below ? rest.nodes.erase(it) : std::next(it);
      }
    }
    return rest;
  }
};

Snapshot takeSnapshot(const CollectionFixture& collection) {
  Snapshot snapshot;
  std::map<ino_t, std::set<std::string>> inodes;
  const std::string record = std::string(kRecord) + "/";
  for (const auto& [path, entry] : snapshotTree(collection.root())) {
    if (path + "/" == record || path.rfind(record, 0) == 0) continue;
    snapshot.nodes[path] = Node{entry.kind, entry.permissions, entry.content};
    if (entry.kind == EntryKind::kRegular) inodes[entry.inode].insert(path);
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

// Names a case of a table in gtest's messages.
template <typename Case, typename = decltype(std::declval<Case>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name;
}

#define EXPECT_SAME_TREE(expected, actual) \
  EXPECT_TRUE((expected) == (actual)) << differences((expected), (actual))

RunResult undo(const CollectionFixture& collection) {
  RunOptions options;
  options.arguments = {"--undo"};
  return collection.run(options);
}

bool tookBackWhole(const RunResult& result) {
  static const std::regex summary(
      "Took back the last recorded update run: restored [0-9]+ files? and [0-9]+ "
      "director(y|ies), removed [0-9]+ files? and [0-9]+ director(y|ies)\\.\n");
  return std::regex_match(result.out, summary) && result.err.empty() && result.status == 0;
}

std::string stillRecorded(int run) {
  char name[16];
  std::snprintf(name, sizeof name, "%06d", run);
  return std::string(
             "The rest of the run was taken back; its record stays in ``update/.zarc-undo/run-") +
         name + "''.\n";
}

void copySample(const CollectionFixture& collection) { collection.copyTree(kSample); }

// Lines appended to the sample's script that fail, and so are logged.
constexpr const char kFailingLines[] =
    "\nDELETE\ngames/Nothing_Here.sid\n"
    "MOVE\ngames/arcade/meteor_storm.sid\nNOWHERE/Deeper/\n"
    "TITLE\ngames/Missing.sid\nNo Title\n";

void appendToScript(const CollectionFixture& collection, const std::string& lines) {
  std::ofstream(collection.path("update/Update48.zrc"), std::ios::app) << lines;
}

// ---------------------------------------------------------------------------
// One run, then --undo.

struct ScenarioCase {
  const char* name;
  std::function<void(const CollectionFixture&)> setUp;
  int runStatus;
};

// Permission bits, symbolic links and hard links around what the sample
// update deletes, moves and edits.
void addModesAndLinks(const CollectionFixture& collection) {
  copySample(collection);
  auto mode = [&](const char* path, fs::perms perms) {
    fs::permissions(collection.path(path), perms);
  };
  mode("GAMES/Arcade/Blaster.sid", fs::perms(0600));
  mode("MUSICIANS/A/Adams_Bob/Old_Demo.sid", fs::perms(0444));
  mode("MUSICIANS/A/Adams_Bob", fs::perms(0700));
  mode("GAMES/Puzzle", fs::perms(0750));
  fs::create_symlink("Blaster.sid", collection.path("GAMES/Arcade/Link.sid"));
  fs::create_symlink("../GAMES", collection.path("DEMOS/Games"));
  fs::create_symlink("Gone.sid", collection.path("DEMOS/Dangling.sid"));
  fs::create_hard_link(collection.path("GAMES/Puzzle/Block_Drop.sid"),
                       collection.path("DEMOS/Block_Drop.sid"));
  fs::create_hard_link(collection.path("MUSICIANS/C/Clark_Dana/Digi_Dream.sid"),
                       collection.path("GAMES/Sports/Digi_Dream.sid"));
  appendToScript(collection, "\nDELETE\ngames/arcade/link.sid\n");
}

const ScenarioCase kScenarios[] = {
    {"SampleUpdate", copySample, 0},
    {"SampleUpdateWithLoggedErrors",
     [](const CollectionFixture& collection) {
       copySample(collection);
       appendToScript(collection, kFailingLines);
     },
     255},
    {"ModesAndLinksAroundWhatTheUpdateChanges", addModesAndLinks, 0},
};

class UndoAfterRun : public testing::TestWithParam<ScenarioCase> {};

TEST_P(UndoAfterRun, GivesBackEveryPathAsItWas) {
  CollectionFixture collection;
  GetParam().setUp(collection);
  Snapshot before = takeSnapshot(collection);

  RunResult run = collection.runWithoutPrompts();
  ASSERT_EQ(run.status, GetParam().runStatus) << run.err;
  ASSERT_NE(takeSnapshot(collection), before);
  EXPECT_TRUE(collection.exists(std::string(kRecord) + "/run-000001/journal"));

  RunResult undone = undo(collection);
  EXPECT_TRUE(tookBackWhole(undone)) << undone.status << "\n" << undone.out << undone.err;
  EXPECT_SAME_TREE(before, takeSnapshot(collection));
  EXPECT_FALSE(collection.exists(kRecord));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UndoAfterRun, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<ScenarioCase>& info) {
                           return std::string(info.param.name);
                         });

struct stat statusOf(const CollectionFixture& collection, const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(collection.path(path).c_str(), &status), 0) << path;
  return status;
}

TEST(UndoTest, HardLinkedTuneEditedByTitleSharesItsInodeAgain) {
  CollectionFixture collection;
  collection.makeCollection(48, "5.1");
  testsupport::TuneFields fields;
  fields.name = "Old Title";
  std::vector<uint8_t> bytes = testsupport::buildTune(fields);
  const std::string tune = "MUSICIANS/V/Vennick_Ada/Tune.sid", link = "GAMES/Tune.sid";
  testsupport::writeTuneFile(collection.path(tune), bytes);
  fs::create_directories(collection.path("GAMES"));
  fs::create_hard_link(collection.path(tune), collection.path(link));
  collection.writeScript(48, "TITLE\nmusicians/v/vennick_ada/tune.sid\nNew Title\n");
  Snapshot before = takeSnapshot(collection);
  const std::string oldBytes(bytes.begin(), bytes.end());

  RunResult run = collection.runWithoutPrompts();
  ASSERT_EQ(run.status, 0) << run.err;
  // The edited tune is saved under its name as a new file; the other name
  // keeps the old one.
  ASSERT_NE(collection.readFile(tune), oldBytes);
  EXPECT_EQ(collection.readFile(link), oldBytes);
  EXPECT_NE(statusOf(collection, tune).st_ino, statusOf(collection, link).st_ino);

  RunResult undone = undo(collection);
  EXPECT_TRUE(tookBackWhole(undone)) << undone.out << undone.err;
  struct stat edited = statusOf(collection, tune), other = statusOf(collection, link);
  EXPECT_EQ(edited.st_ino, other.st_ino);
  EXPECT_EQ(edited.st_nlink, 2u);
  EXPECT_EQ(collection.readFile(tune), oldBytes);
  EXPECT_SAME_TREE(before, takeSnapshot(collection));
}

// The summary counts each path once: a file restored is one that was there
// before the run and that the run removed or changed; a file removed is one
// the run added. So do directories.
std::string expectedSummary(const Snapshot& before, const Snapshot& afterRun) {
  int counts[4] = {};  // restored files, directories; removed files, directories
  for (const auto& [path, node] : before.nodes) {
    auto found = afterRun.nodes.find(path);
    if (found == afterRun.nodes.end() || !(found->second == node))
      ++counts[node.kind == EntryKind::kDirectory];
  }
  for (const auto& [path, node] : afterRun.nodes) {
    if (before.nodes.count(path) == 0) ++counts[2 + (node.kind == EntryKind::kDirectory)];
  }
  auto counted = [](int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  return "Took back the last recorded update run: restored " + counted(counts[0], "file", "files") +
         " and " + counted(counts[1], "directory", "directories") + ", removed " +
         counted(counts[2], "file", "files") + " and " +
         counted(counts[3], "directory", "directories") + ".\n";
}

// A tune the sample edits four times is one file restored, and a replaced
// file is restored, not also removed.
TEST(UndoTest, SummaryCountsEachPathOnce) {
  CollectionFixture collection;
  copySample(collection);
  Snapshot before = takeSnapshot(collection);
  ASSERT_EQ(collection.runWithoutPrompts().status, 0);
  std::string expected = expectedSummary(before, takeSnapshot(collection));
  EXPECT_EQ(undo(collection).out, expected);
}

// ---------------------------------------------------------------------------
// Two runs, taken back one after the other.

struct TwoRunsCase {
  const char* name;
  // Makes the collection for the first run, and then, after it, the
  // second run's script.
  std::function<void(const CollectionFixture&)> first, second;
  // What the user put in between the runs, which the first undo brings back.
  std::vector<std::string> between;
  int firstStatus, secondStatus;
  const char* knownFault;  // why the case is skipped for now, or nullptr
};

const TwoRunsCase kTwoRuns[] = {
    {"NextUpdateAfterASuccessfulOne",
     copySample,
     [](const CollectionFixture& collection) {
       collection.writeScript(49,
                              "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\n"
                              "MKDIR\nGAMES/Strategy\n"
                              "MOVE\nmusicians/d/dunn_eve/morning.sid\ngames/strategy/\n"
                              "DELETE\nmusicians/b/baker_carl/rainy_day.sid\n"
                              "TITLE\nmusicians/a/adams_bob/space_theme.sid\nSpace Theme II\n"
                              "AUTHOR\ngames/arcade/meteor_storm.sid\nAnon\n");
     },
     {"update/Update49.zrc"},
     0,
     0,
     nullptr},
    {"SameUpdateRunAgainAfterLoggedErrors",
     [](const CollectionFixture& collection) {
       copySample(collection);
       appendToScript(collection, kFailingLines);
     },
     [](const CollectionFixture&) {},
     {},
     255,
     255,
     // Taking back the second run writes the error log that the first run
     // left back in place, with its old bytes: the undo of the first run
     // must know it for the one that run wrote.
     nullptr},
};

class TwoRunsUndone : public testing::TestWithParam<TwoRunsCase> {};

TEST_P(TwoRunsUndone, EachUndoGivesBackTheStateBeforeItsRun) {
  const TwoRunsCase& c = GetParam();
  if (c.knownFault != nullptr && skipKnownFaults()) GTEST_SKIP() << c.knownFault;
  CollectionFixture collection;
  c.first(collection);
  Snapshot beforeFirst = takeSnapshot(collection);
  RunResult run = collection.runWithoutPrompts();
  ASSERT_EQ(run.status, c.firstStatus) << run.err;
  c.second(collection);
  Snapshot beforeSecond = takeSnapshot(collection);
  run = collection.runWithoutPrompts();
  ASSERT_EQ(run.status, c.secondStatus) << run.err;
  ASSERT_NE(takeSnapshot(collection), beforeSecond);

  RunResult undone = undo(collection);
  EXPECT_TRUE(tookBackWhole(undone)) << undone.out << undone.err;
  EXPECT_SAME_TREE(beforeSecond, takeSnapshot(collection));
  EXPECT_TRUE(collection.exists(std::string(kRecord) + "/run-000001/journal"));
  EXPECT_FALSE(collection.exists(std::string(kRecord) + "/run-000002"));

  undone = undo(collection);
  EXPECT_TRUE(tookBackWhole(undone)) << undone.out << undone.err;
  Snapshot afterBoth = takeSnapshot(collection);
  EXPECT_SAME_TREE(beforeFirst, afterBoth.without(c.between));
  for (const std::string& path : c.between) {
    EXPECT_TRUE(afterBoth.nodes.count(path) &&
                afterBoth.nodes.at(path) == beforeSecond.nodes.at(path))
        << path;
  }
  EXPECT_FALSE(collection.exists(kRecord));

  undone = undo(collection);
  EXPECT_EQ(undone.out, kNothingToUndo);
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.status, 0);
  EXPECT_SAME_TREE(afterBoth, takeSnapshot(collection));
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoRunsUndone, testing::ValuesIn(kTwoRuns),
                         [](const testing::TestParamInfo<TwoRunsCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Paths the user changed after the run.

struct UserChangeCase {
  const char* name;
  std::function<void(const CollectionFixture&)> change;
  // The paths the undo must leave alone, with everything below them; empty
  // when the change is in nobody's way.
  std::vector<std::string> kept;
  // What the undo reports on standard error, before its closing line.
  std::string reported;
  // Takes away the cause, after which --undo finishes the job.
  std::function<void(const CollectionFixture&)> putRight;
  // Why that second undo is skipped for now, or nullptr.
  const char* knownFault = nullptr;
};

void removeFile(const CollectionFixture& collection, const std::string& path) {
  collection.remove(path);
}

const UserChangeCase kUserChanges[] = {
    {"EditedTune",
     [](const CollectionFixture& collection) {
       std::ofstream(collection.path("MUSICIANS/A/Adams_Bob/Space_Theme.sid"), std::ios::app)
           << "a byte more";
     },
     {"MUSICIANS/A/Adams_Bob/Space_Theme.sid"},
     "changed since the update, kept: MUSICIANS/A/Adams_Bob/Space_Theme.sid\n",
     [](const CollectionFixture& collection) {
       removeFile(collection, "MUSICIANS/A/Adams_Bob/Space_Theme.sid");
     }},
    // The same size and the same file, only one byte of the title differs.
    {"TuneEditedInPlace",
     [](const CollectionFixture& collection) {
       std::fstream tune(collection.path("MUSICIANS/A/Adams_Bob/Space_Theme.sid"),
                         std::ios::in | std::ios::out | std::ios::binary);
       tune.seekp(0x16);
       tune.put('#');
     },
     {"MUSICIANS/A/Adams_Bob/Space_Theme.sid"},
     "changed since the update, kept: MUSICIANS/A/Adams_Bob/Space_Theme.sid\n",
     [](const CollectionFixture& collection) {
       removeFile(collection, "MUSICIANS/A/Adams_Bob/Space_Theme.sid");
     }},
    {"EditedCopyOfTheScript",
     [](const CollectionFixture& collection) {
       collection.writeFile("DOCUMENTS/Update48.zrc", "; notes of my own\n");
     },
     {"DOCUMENTS/Update48.zrc"},
     "changed since the update, kept: DOCUMENTS/Update48.zrc\n",
     [](const CollectionFixture& collection) { removeFile(collection, "DOCUMENTS/Update48.zrc"); }},
    {"FileWhereTheRunDeletedOne",
     [](const CollectionFixture& collection) {
       collection.writeFile("MUSICIANS/A/Adams_Bob/Old_Demo.sid", "my own tune\n");
     },
     {"MUSICIANS/A/Adams_Bob/Old_Demo.sid"},
     "changed since the update, kept: MUSICIANS/A/Adams_Bob/Old_Demo.sid\n",
     [](const CollectionFixture& collection) {
       removeFile(collection, "MUSICIANS/A/Adams_Bob/Old_Demo.sid");
     }},
    {"FileAddedToADirectoryTheRunMade",
     [](const CollectionFixture& collection) {
       collection.writeFile("MUSICIANS/D/Dunn_Eve/Noon.sid", "my own tune\n");
     },
     {"MUSICIANS/D", "MUSICIANS/D/Dunn_Eve/Noon.sid"},
     "changed since the update, kept: MUSICIANS/D/Dunn_Eve\n"
     "changed since the update, kept: MUSICIANS/D\n",
     [](const CollectionFixture& collection) {
       removeFile(collection, "MUSICIANS/D/Dunn_Eve/Noon.sid");
     }},
    // A file the run made and the user removed is in nobody's way.
    {"FileTheRunMadeRemoved",
     [](const CollectionFixture& collection) {
       removeFile(collection, "MUSICIANS/D/Dunn_Eve/Morning.sid");
     },
     {},
     "",
     nullptr},
};

class UserChangeAfterRun : public testing::TestWithParam<UserChangeCase> {};

TEST_P(UserChangeAfterRun, IsKeptAndNamedAndTheRestTakenBack) {
  const UserChangeCase& c = GetParam();
  CollectionFixture collection;
  copySample(collection);
  Snapshot before = takeSnapshot(collection);
  ASSERT_EQ(collection.runWithoutPrompts().status, 0);
  c.change(collection);
  Snapshot changed = takeSnapshot(collection);

  RunResult undone = undo(collection);
  Snapshot after = takeSnapshot(collection);
  if (c.kept.empty()) {
    EXPECT_TRUE(tookBackWhole(undone)) << undone.out << undone.err;
    EXPECT_SAME_TREE(before, after);
    EXPECT_FALSE(collection.exists(kRecord));
    return;
  }
  EXPECT_EQ(undone.err, c.reported + stillRecorded(1));
  EXPECT_EQ(undone.out, "");
  EXPECT_EQ(undone.status, 255);
  // The paths kept are as the user left them; all else is as before.
  for (const std::string& path : c.kept) {
    ASSERT_TRUE(after.nodes.count(path)) << path;
    EXPECT_TRUE(after.nodes.at(path) == changed.nodes.at(path)) << path;
  }
  EXPECT_SAME_TREE(before.without(c.kept), after.without(c.kept));
  EXPECT_TRUE(collection.exists(std::string(kRecord) + "/run-000001/journal"));

  if (c.knownFault != nullptr && skipKnownFaults()) GTEST_SKIP() << c.knownFault;
  c.putRight(collection);
  undone = undo(collection);
  EXPECT_TRUE(tookBackWhole(undone)) << undone.status << "\n" << undone.out << undone.err;
  EXPECT_SAME_TREE(before, takeSnapshot(collection));
  EXPECT_FALSE(collection.exists(kRecord));
}

INSTANTIATE_TEST_SUITE_P(Changes, UserChangeAfterRun, testing::ValuesIn(kUserChanges),
                         [](const testing::TestParamInfo<UserChangeCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A record that cannot be written, and runs that keep none.

struct BlockedRecordCase {
  const char* name;
  // Puts something that is no directory at update/.zarc-undo.
  std::function<void(const CollectionFixture&)> block;
};

const BlockedRecordCase kBlockedRecords[] = {
    {"RegularFile",
     [](const CollectionFixture& collection) { collection.writeFile(kRecord, "not a record\n"); }},
    {"DanglingLink",
     [](const CollectionFixture& collection) {
       fs::create_symlink("nowhere", collection.path(kRecord));
     }},
};

// What stands at update/.zarc-undo: a link's target or a file's bytes.
std::string blocker(const CollectionFixture& collection) {
  fs::path path = collection.path(kRecord);
  if (fs::is_symlink(path)) return "-> " + fs::read_symlink(path).string();
  return collection.readFile(kRecord);
}

class BlockedRecord : public testing::TestWithParam<BlockedRecordCase> {};

TEST_P(BlockedRecord, WarnsAndAsksAndGoesOnUnrecordedOnlyWhenTold) {
  CollectionFixture collection;
  copySample(collection);
  GetParam().block(collection);
  Snapshot before = takeSnapshot(collection);
  std::string blocked = blocker(collection);

  RunResult declined = collection.run("y\nn\n");
  EXPECT_EQ(declined.err, std::string(kRecordWarning) + kPrompt);
  EXPECT_EQ(declined.out, greetingAnsweredYes() +
                              "This update requires ZARC version: 5.0\n"
                              "The update tool has found version: 5.0\n\n");
  EXPECT_EQ(declined.status, 0);
  EXPECT_SAME_TREE(before, takeSnapshot(collection));
  EXPECT_EQ(blocker(collection), blocked);

  CollectionFixture recorded;
  copySample(recorded);
  ASSERT_EQ(recorded.runWithoutPrompts().status, 0);
  RunResult unrecorded = collection.runWithoutPrompts();
  EXPECT_EQ(unrecorded.err, std::string(kRecordWarning) + kPrompt);
  EXPECT_EQ(unrecorded.status, 0);
  const std::string success = successText();
  EXPECT_EQ(unrecorded.out.substr(unrecorded.out.size() -
                                  std::min(success.size(), unrecorded.out.size())),
            success);
  Snapshot updated = takeSnapshot(collection);
  EXPECT_SAME_TREE(takeSnapshot(recorded), updated);
  EXPECT_EQ(blocker(collection), blocked);

  RunResult undone = undo(collection);
  EXPECT_EQ(undone.out, kNothingToUndo);
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.status, 0);
  EXPECT_SAME_TREE(updated, takeSnapshot(collection));
  EXPECT_EQ(blocker(collection), blocked);
}

INSTANTIATE_TEST_SUITE_P(Blockers, BlockedRecord, testing::ValuesIn(kBlockedRecords),
                         [](const testing::TestParamInfo<BlockedRecordCase>& info) {
                           return std::string(info.param.name);
                         });

struct UnrecordedCase {
  const char* name;
  std::function<void(const CollectionFixture&)> setUp;
  RunOptions options;
  int status;
};

RunOptions answering(const std::string& input) {
  RunOptions options;
  options.input = input;
  return options;
}

RunOptions withArguments(std::vector<std::string> arguments) {
  RunOptions options = answering("y\n");
  options.arguments = std::move(arguments);
  return options;
}

RunOptions startedIn(const std::string& directory) {
  RunOptions options = answering("y\n");
  options.workingDirectory = directory;
  return options;
}

const UnrecordedCase kUnrecorded[] = {
    {"DeclinedAtTheFirstPrompt", copySample, answering("n\n"), 0},
    {"DeclinedAtTheReleaseWarning",
     [](const CollectionFixture& collection) {
       copySample(collection);
       collection.writeFile("DOCUMENTS/ZARC.txt", "ZARC\nRelease 4.9\n");
     },
     answering("y\nn\n"), 0},
    {"NoScript",
     [](const CollectionFixture& collection) {
       copySample(collection);
       collection.remove("update/Update48.zrc");
     },
     answering("y\n"), 255},
    {"StartedBesideTheUpdateDirectory", copySample, startedIn("DOCUMENTS"), 255},
    {"DryRun", copySample, withArguments({"--dry-run"}), 0},
    {"UnknownOption", copySample, withArguments({"--redo"}), 2},
    {"Version", copySample, withArguments({"--version"}), 0},
};

class UnrecordedRun : public testing::TestWithParam<UnrecordedCase> {};

TEST_P(UnrecordedRun, ChangesNothingAndKeepsNoRecord) {
  const UnrecordedCase& c = GetParam();
  CollectionFixture collection;
  c.setUp(collection);
  Snapshot before = takeSnapshot(collection);
  RunResult run = collection.run(c.options);
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_SAME_TREE(before, takeSnapshot(collection));
  EXPECT_FALSE(collection.exists(kRecord));

  // Nor does it touch the record of an earlier run: the case's set-up laid
  // over a collection that a recorded run updated.
  CollectionFixture earlier;
  copySample(earlier);
  ASSERT_EQ(earlier.runWithoutPrompts().status, 0);
  c.setUp(earlier);
  std::string record = earlier.listTree();
  std::string journal = earlier.readFile(std::string(kRecord) + "/run-000001/journal");
  run = earlier.run(c.options);
  EXPECT_EQ(earlier.readFile(std::string(kRecord) + "/run-000001/journal"), journal);
  EXPECT_FALSE(earlier.exists(std::string(kRecord) + "/run-000002"));
  EXPECT_EQ(earlier.listTree(), record);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnrecordedRun, testing::ValuesIn(kUnrecorded),
                         [](const testing::TestParamInfo<UnrecordedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
