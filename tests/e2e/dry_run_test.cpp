// A dry run (`zarc-update -n --log FILE --changes FILE`) compared with the
// real run it predicts: the same collection is built twice, one copy is dry
// run and the other really updated, and the predicted log, change list and
// exit status must be exactly what the real run left, while the dry-run copy
// stays untouched down to its time stamps.
//
// The cases come in a table (every command and every message the file and
// tune commands can log without a failing system call, the run's own files,
// start-up failures, the sample update) and from a seeded generator of small
// random collections and scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/collection_fixture.h"
#include "e2e/tree_diff.h"
#include "support/powerpacker_packer.h"
#include "support/temp_dir.h"
#include "support/tune_builder.h"

namespace e2e {
namespace {

using testsupport::buildTune;
using testsupport::TuneFields;

constexpr int kUpdate = 48;
constexpr char kDryRunReport[] = "Dry run: nothing was changed.";

// ---------------------------------------------------------------------------
// Tunes by name, for the collections below.

std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TuneFields plainFields() {
  TuneFields fields;
  fields.name = "Old Name";
  fields.author = "Old Author";
  fields.released = "1986 Old";
  return fields;
}

std::string packed(const TuneFields& fields, testsupport::PowerPackerLevel level) {
  return bytesOf(testsupport::packPowerPacker(buildTune(fields), level));
}

// The tune kinds a collection may hold. Each differs from `plain` in what
// one command or the save's normal form cares about.
std::string tuneBytes(const std::string& variant) {
  TuneFields f = plainFields();
  if (variant == "plain") return bytesOf(buildTune(f));
  if (variant == "packed") return packed(f, testsupport::PowerPackerLevel::kBest);
  if (variant == "packedfast") {
    f.data.assign(64, 0xEA);
    return packed(f, testsupport::PowerPackerLevel::kFast);
  }
  if (variant == "rsid") return bytesOf(buildTune(testsupport::rsidFields()));
  if (variant == "v1") {
    // A shorter header with the load address in it: every save rewrites it.
    f.version = 1;
    f.loadAddressInHeader = true;
    f.data.assign(16, 0xEA);
    return bytesOf(buildTune(f));
  }
  if (variant == "short") {
    f.data = {0x60};
    return bytesOf(buildTune(f));
  }
  if (variant == "fixload") {
    f.data = {0x02, 0x10, 0xA9, 0x00, 0x60};
    return bytesOf(buildTune(f));
  }
  if (variant == "songs3") {
    f.songs = 3;
    return bytesOf(buildTune(f));
  }
  if (variant == "ntsc") {
    // Flags and free pages reach the file only from release 3.9 on.
    f.flags = 0x0008 | 0x0020;
    f.freePageStart = 0xC0;
    f.freePageCount = 0x10;
    return bytesOf(buildTune(f));
  }
  if (variant == "badpages") {
    f.freePageStart = 0x10;
    f.freePageCount = 0xF0;
    return bytesOf(buildTune(f));
  }
  if (variant == "broken") return bytesOf(buildTune(f)).substr(0, 0x40);
  if (variant == "badpack") {
    std::string bytes = packed(f, testsupport::PowerPackerLevel::kBest);
    return bytes.erase(8, 6);
  }
  if (variant == "empty") return "";
  ADD_FAILURE() << "no tune variant " << variant;
  return "";
}

const std::vector<std::string> kTuneVariants = {
    "plain",  "packed", "packedfast", "rsid",   "v1",      "short", "fixload",
    "songs3", "ntsc",   "badpages",   "broken", "badpack", "empty",
};

// ---------------------------------------------------------------------------
// Collections written as lists of items, one path each:
//   "Dir/"              a directory
//   "Dir/Name"          a file holding "data of Dir/Name"
// and behind the path, separated by a blank:
//   "@variant"          the file is that tune (see tuneBytes)
//   "%0555"             permission bits, set once everything is written
//   "->target"          a symbolic link to target
//   "=>Other/Name"      a second name (hard link) of a file listed before
//   "=text"             the file holds the rest of the item as it stands

void buildItem(const CollectionFixture& collection, const std::string& item,
               std::vector<std::pair<std::string, mode_t>>* modes) {
  size_t blank = item.find(' ');
  std::string path = item.substr(0, blank);
  std::string content = "data of " + path + "\n";
  bool made = path.back() == '/';
  if (made) collection.makeDirectory(path);
  auto makeName = [&](int (*make)(const char*, const char*), const std::string& to) {
    collection.makeDirectory(path.substr(0, path.rfind('/') + 1));
    if (make(to.c_str(), collection.path(path).c_str()) != 0)
      ADD_FAILURE() << "cannot make " << item;
    made = true;
  };
  for (size_t at = blank; at != std::string::npos;) {
    size_t next = item.find(' ', at + 1);
    std::string word = item.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    if (word[0] == '=' && word[1] != '>') {
      content = item.substr(at + 2);
      break;
    }
    if (word[0] == '@') {
      content = tuneBytes(word.substr(1));
    } else if (word[0] == '%') {
      modes->emplace_back(path, static_cast<mode_t>(std::stoul(word.substr(1), nullptr, 8)));
    } else if (word.compare(0, 2, "->") == 0) {
      makeName(symlink, word.substr(2));
    } else if (word.compare(0, 2, "=>") == 0) {
      makeName(link, collection.path(word.substr(2)));
    }
    at = next;
  }
  if (!made) collection.writeFile(path, content);
}

void buildTree(const CollectionFixture& collection, const std::vector<std::string>& items) {
  std::vector<std::pair<std::string, mode_t>> modes;
  for (const std::string& item : items) buildItem(collection, item, &modes);
  for (const auto& [path, mode] : modes) {
    if (chmod(collection.path(path).c_str(), mode) != 0) ADD_FAILURE() << "cannot chmod " << path;
  }
}

// ---------------------------------------------------------------------------
// The comparison.

// The bytes of a regular file; none for anything else.
std::optional<std::string> readWhole(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Bytes a reader can see in a failure message: line ends stay, carriage
// returns and other control bytes are spelled out.
std::string visible(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

std::string section(const std::string& title, const std::string& text) {
  return title + ":\n" + visible(text) + (text.empty() || text.back() == '\n' ? "" : "\n");
}

struct RunSetup {
  std::function<void(const CollectionFixture&)> build;
  int updateNumber = kUpdate;
  std::string workingDirectory = "update";
};

// Builds the collection twice, dry runs one copy and really runs the other.
// Returns every way in which the prediction missed; empty when it held.
std::string predictionMisses(const RunSetup& setup) {
  CollectionFixture predicted;
  CollectionFixture real;
  setup.build(predicted);
  setup.build(real);
  TreeSnapshot before = snapshotTree(predicted.root());
  std::string unequalCopies = changeList(before, snapshotTree(real.root()));
  if (!unequalCopies.empty())
    return section("the two copies differ before the runs", unequalCopies);

  // Outside the collection, so that they are no part of what is compared. A
  // stale log must be emptied, a missing change list made.
  testsupport::TempDir outputs;
  const std::string logFile = outputs.at("log");
  const std::string changesFile = outputs.at("changes");
  testsupport::writeFile(logFile, "a stale log\n");

  RunOptions dryRun;
  dryRun.arguments = {"-n", "--log", logFile, "--changes", changesFile};
  dryRun.workingDirectory = setup.workingDirectory;
  // A dry run that asked would read this answer and stop.
  dryRun.input = "n\n";
  RunResult dry = predicted.run(dryRun);
  TreeSnapshot afterDryRun = snapshotTree(predicted.root());

  RunOptions realRun;
  realRun.noPrompt = "1";
  realRun.workingDirectory = setup.workingDirectory;
  RunResult done = real.run(realRun);
  std::string realChanges = changeList(before, snapshotTree(real.root()));
  std::string realLog =
      readWhole(real.path("update/" + CollectionFixture::errorLogName(setup.updateNumber)))
          .value_or("");

  std::string misses;
  if (dry.status != done.status) {
    misses += "status: dry run " + std::to_string(dry.status) + ", real run " +
              std::to_string(done.status) + "\n" + section("dry run's standard error", dry.err);
  }
  std::optional<std::string> predictedLog = readWhole(logFile);
  if (predictedLog != realLog) {
    misses +=
        section("predicted log", predictedLog.value_or("<no file>")) + section("real log", realLog);
  }
  std::optional<std::string> predictedChanges = readWhole(changesFile);
  if (predictedChanges != realChanges) {
    misses += section("predicted changes", predictedChanges.value_or("<no file>")) +
              section("real changes", realChanges);
  }
  std::string touched = differences(before, afterDryRun);
  if (!touched.empty()) misses += section("the dry run changed the collection", touched);
  bool reachedScript = done.out.find("Working : ") != std::string::npos;
  if (reachedScript && dry.out.find(kDryRunReport) == std::string::npos) {
    misses += section("dry run's standard output lacks the report", dry.out);
  }
  return misses;
}

// ---------------------------------------------------------------------------
// The table.

struct DryRunCase {
  std::string name;
  std::vector<std::string> tree;
  // Written as the script of update kUpdate; none when absent.
  std::optional<std::string> script;
  // The release of the typical collection it is built in; none for a tree
  // that holds all there is.
  std::optional<std::string> release = "5.0";
  int updateNumber = kUpdate;
  const char* workingDirectory = "update";
};

void PrintTo(const DryRunCase& c, std::ostream* out) { *out << c.name; }

RunSetup setupOf(const DryRunCase& c) {
  RunSetup setup;
  setup.build = [&c](const CollectionFixture& collection) {
    if (c.release) collection.makeCollection(c.updateNumber, *c.release);
    buildTree(collection, c.tree);
    if (c.script) collection.writeScript(c.updateNumber, *c.script);
  };
  setup.updateNumber = c.updateNumber;
  setup.workingDirectory = c.workingDirectory;
  return setup;
}

class DryRunTest : public testing::TestWithParam<DryRunCase> {};

TEST_P(DryRunTest, PredictsTheLogTheChangesAndTheStatus) {
  const DryRunCase& c = GetParam();
  EXPECT_EQ(predictionMisses(setupOf(c)), "") << "script:\n"
                                              << visible(c.script.value_or("<none>"));
}

std::string testName(const testing::TestParamInfo<DryRunCase>& info) { return info.param.name; }

std::vector<DryRunCase> fileCommandCases() {
  return {
      // DELETE
      {"DeleteMatchesPathsWithoutRegardToCase",
       {"MUSICIANS/X/Old.sid"},
       "DELETE\nMUSICIANS/x/old.sid\n"},
      {"DeleteRemovesOnlyEmptyDirectories", {"Empty/", "Full/Keep.sid"}, "DELETE\nempty\nFULL\n"},
      {"DeleteWithTrailingBlankFindsNothing", {"A/Tune.sid"}, "DELETE\nA/Tune.sid \n"},
      {"DeleteOfALinkToADirectoryIsADirectoryDeletion",
       {"A/Tune.sid", "Link ->A"},
       "DELETE\nlink\n"},
      {"DeleteOfALinkToAnEmptyDirectory", {"A/", "Link ->A"}, "DELETE\nLINK\n"},
      {"DeleteOfAnEmptyReadOnlyDirectory", {"Locked/ %0555"}, "DELETE\nlocked\n"},
      {"DeleteOfADanglingLinkRemovesTheLink", {"A/Gone.sid ->Nowhere.sid"}, "DELETE\na/gone.sid\n"},
      // Refused to anyone but root, who may remove it.
      {"DeleteInAReadOnlyDirectory",
       {"Locked/Tune.sid", "Locked/ %0555"},
       "DELETE\nLocked/Tune.sid\n"},
      {"DeleteOfADirectoryEmptiedEarlierInTheScript",
       {"A/One.sid", "A/Two.sid"},
       "DELETE\na\nA/one.sid\nA/TWO.SID\nA\n"},
      {"DeleteTwiceFindsNothingTheSecondTime", {"A/Tune.sid"}, "DELETE\nA/Tune.sid\nA/Tune.sid\n"},
      // MKDIR
      {"MkdirOfAnExistingDirectoryInAnyCaseLogsNothing",
       {"GAMES/Arcade/"},
       "MKDIR\ngames/ARCADE\n"},
      {"MkdirKeepsTheScriptsCaseBelowTheDisksCase",
       {"MUSICIANS/N/"},
       "MKDIR\nmusicians/n/New_Artist\nTop_Level\n"},
      {"MkdirFailuresAreLogged",
       {"A/File.sid"},
       "MKDIR\nTop/Mid/New\nA/file.sid\nA/File.sid/Sub\n"},
      {"MkdirOfNestedDirectoriesFromTheTopDown", {}, "MKDIR\nTop\ntop/Mid\nTOP/MID/Low\n"},
      {"MkdirOfOnlySeparators", {}, "MKDIR\n/\n\\\\\n"},
      // A line longer than a path may be is cut into pieces, each an entry.
      {"MkdirOfAnOverlongLine", {}, "MKDIR\n" + std::string(3000, 'd') + "\n"},
      {"MkdirOfAnOverlongName", {"A/"}, "MKDIR\nA/" + std::string(300, 'n') + "\n"},
      {"MkdirInAReadOnlyDirectory", {"Locked/ %0555"}, "MKDIR\nLocked/New\n"},
      {"MkdirThenDeleteLeavesNoChange", {}, "MKDIR\nNew\nDELETE\nNEW\n"},
      {"AFileTurnsIntoADirectory", {"A/Name"}, "DELETE\na/name\nMKDIR\nA/Name\n"},
      {"ADirectoryTurnsIntoAFile",
       {"A/Name/", "B/Other"},
       "DELETE\na/NAME\nMOVE\nB/Other\nA/Name\n"},
      // MOVE
      {"MoveIntoADirectoryKeepsTheNameAsWritten", {"b/", "A/Tune.sid"}, "MOVE\nA/tune.sid\nB/\n"},
      {"MoveCreatesADestinationDirectoryNamedWithASeparator",
       {"B/", "A/Tune.sid"},
       "MOVE\nA/Tune.sid\nb/New\\\n"},
      {"MoveWithoutATrailingSeparatorNamesTheNewFile",
       {"B/", "A/Tune.sid"},
       "MOVE\nA/Tune.sid\nb/New\n"},
      {"ABlankAfterTheSeparatorCreatesNoDirectory",
       {"B/", "A/Tune.sid"},
       "MOVE\nA/Tune.sid\nB/New/ \n"},
      {"MoveNeverOverwritesAnExistingTarget",
       {"A/Tune.sid", "B/Tune.sid"},
       "MOVE\nA/Tune.sid\nB/\n"},
      {"MoveOntoANameHeldInAnotherCaseIsRefused",
       {"Dir/Sub/", "A/Intro.sid", "B/INTRO.SID", "B/Other.sid", "C/INTRO.SID", "D/sub"},
       "MOVE\nB/INTRO.SID\nA/\nB/Other.sid\nA/INTRO.sid\nC\nA\nD\nDir\n"},
      {"MoveThereAndBackLeavesNoChange",
       {"A/Tune.sid", "B/"},
       "MOVE\nA/Tune.sid\nB/\nB/Tune.sid\nA/\n"},
      {"MoveOfAFileMovedBeforeFollowsIt",
       {"A/Tune.sid", "B/", "C/"},
       "MOVE\nA/Tune.sid\nB/Renamed.sid\nb/renamed.SID\nC/\n"},
      {"MovedFilesTakeTheirPermissions",
       {"A/Private.sid %0600", "A/Run.sid %0755", "A/Read.sid %0444", "B/"},
       "MOVE\nA/Private.sid\nB/\nA\nB\n"},
      {"MoveOfADanglingLinkCannotOpenTheSource",
       {"A/Gone.sid ->Nowhere.sid", "B/"},
       "MOVE\nA/Gone.sid\nB/\n"},
      {"MoveOfALinkCopiesWhatItPointsTo",
       {"A/Tune.sid", "A/Link.sid ->Tune.sid", "B/"},
       "MOVE\nA/Link.sid\nB/\n"},
      {"MoveIntoALinkedDirectory",
       {"A/Tune.sid", "B/", "Shortcut ->B"},
       "MOVE\nA/Tune.sid\nshortcut\n"},
      {"MoveOfALinkedDirectoryMovesItsFiles",
       {"A/One.sid", "A/Two.sid", "B/", "Shortcut ->A"},
       "MOVE\nShortcut\nB\n"},
      // A link leads wherever its target is at the time of the entry.
      {"MoveOfALinkWhoseTargetMovedAway",
       {"A/Tune.sid", "A/Link.sid ->Tune.sid", "B/"},
       "MOVE\nA/Tune.sid\nB/\nA/Link.sid\nB/\n"},
      {"MoveOfADanglingLinkWhoseTargetTheRunMade",
       {"A/Gone.sid ->Tune.sid", "B/Tune.sid", "C/"},
       "MOVE\nB/Tune.sid\nA/\nA/Gone.sid\nC/\n"},
      {"MoveIntoALinkedDirectoryThatWasDeleted",
       {"A/", "Shortcut ->A", "B/Tune.sid"},
       "DELETE\nA\nMOVE\nB/Tune.sid\nShortcut/\n"},
      {"MoveOntoALinkThatHoldsTheName",
       {"A/Tune.sid", "B/Tune.sid ->../A/Tune.sid"},
       "MOVE\nA/Tune.sid\nB/\n"},
      // Refused to anyone but root.
      {"MoveOutOfAReadOnlyDirectory",
       {"Locked/Tune.sid", "B/", "Locked/ %0555"},
       "MOVE\nLocked/Tune.sid\nB/\n"},
      {"MoveIntoAReadOnlyDirectory",
       {"A/Tune.sid", "Locked/ %0555"},
       "MOVE\nA/Tune.sid\nLocked/\n"},
      {"DirectoryMoveLeavesSubdirectoriesBehind",
       {"Dst/", "Src/One.sid", "Src/Two.sid", "Src/Sub/Three.sid"},
       "MOVE\nsrc\nDST\n"},
      // Which of the two goes first is the order the system lists them in.
      {"DirectoryMoveOfCaseTwins",
       {"Src/Tune.sid", "Src/TUNE.SID", "Src/tune.sid", "Dst/"},
       "MOVE\nSrc\nDst\n"},
      {"DirectoryMoveSortsNamesByTheirBytes",
       {"Src/A.sid", "Src/A-b", "Src/a_c", "Src/\xC3\x84rger.sid", "Src/Z", "Dst/"},
       "MKDIR\nDst/A\nMOVE\nSrc\nDst\n"},
      {"DirectoryMoveIntoItsOwnSubdirectory",
       {"Src/One.sid", "Src/Two.sid"},
       "MOVE\nSrc\nSrc/Inner/\n"},
      {"DirectorySourceNeedsADirectoryDestination",
       {"Src/One.sid", "Dst.sid"},
       "MOVE\nSrc\nDst.sid\nSrc\nNowhere\n"},
      {"MissingSourceStillConsumesItsDestinationLine",
       {"B/", "A/Tune.sid"},
       "MOVE\nA/None.sid\nB/\nA/Tune.sid\nB/\n"},
      {"SourceOnTheLastLineIsAPrematureEnd", {"B/", "A/Tune.sid"}, "MOVE\nA/Tune.sid"},
      {"ABlankDestinationIsAPrematureEnd", {"B/", "A/Tune.sid"}, "MOVE\nA/Tune.sid\n\nB/\n"},
      {"ACommentLineIsTakenAsTheDestination", {"A/Tune.sid"}, "MOVE\nA/Tune.sid\n; B/\n"},
      {"AMissingParentFailsTheDirectoryCreation",
       {"A/Tune.sid"},
       "MOVE\nA/Tune.sid\nMissing/New/\n"},
      {"ANewFileDirectlyInTheMainDirectoryHasNoParent",
       {"A/Tune.sid"},
       "MOVE\nA/Tune.sid\nNewName.sid\n"},
      {"ADestinationThroughAFileCannotBeCreated",
       {"A/Tune.sid", "B/File"},
       "MOVE\nA/Tune.sid\nB/File/New/\nA/Tune.sid\nB/File/Name\n"},
      {"AnOverlongDestinationNameCannotBeOpened",
       {"A/Tune.sid", "B/"},
       "MOVE\nA/Tune.sid\nB/" + std::string(300, 'n') + "\n"},
      // REPLACE
      {"ReplaceOntoANameHeldInAnotherCaseReplacesIt",
       {"A/Intro.sid", "B/INTRO.SID", "C/intro.sid"},
       "REPLACE\nB/INTRO.SID\nA/\nC\nA\n"},
      {"ReplaceRemovesTheOldFileBeforeMoving",
       {"A/Tune.sid", "B/Tune.sid"},
       "REPLACE\nA/Tune.sid\nB/\n"},
      {"ReplaceOfAFileNamedDirectlyTakesTheScriptsCase",
       {"A/New.sid", "B/Old.sid"},
       "REPLACE\nA/New.sid\nb/old.SID\n"},
      {"ReplaceOntoItsOwnSourceIsRefused",
       {"A/Tune.sid", "D/One.sid"},
       "REPLACE\nA/Tune.sid\na/\nd\nD\n"},
      {"ReplaceOntoASecondNameOfTheSourceIsRefused",
       {"A/Tune.sid", "B/Tune.sid =>A/Tune.sid"},
       "REPLACE\nA/Tune.sid\nB/\n"},
      {"ReplaceWithTheSameBytesChangesOnlyThePermissions",
       {"A/Tune.sid %0600 =the same bytes\n", "B/Tune.sid =the same bytes\n",
        "C/Tune.sid =the same bytes\n"},
       "REPLACE\nA/Tune.sid\nB/\nB/Tune.sid\nC/\n"},
      {"ReplaceOntoADirectoryOfTheSameName",
       {"A/Tune.sid", "B/Tune.sid/"},
       "REPLACE\nA/Tune.sid\nB/\n"},
      {"ReplaceOntoALinkReplacesTheLink",
       {"A/Tune.sid", "B/Tune.sid ->Target.sid", "B/Target.sid"},
       "REPLACE\nA/Tune.sid\nB/\n"},
      {"DirectoryReplaceOntoFilesOfTheSameNames",
       {"Src/One.sid", "Src/Two.sid", "Src/Three.sid", "Dst/One.sid", "Dst/two.sid",
        "Dst/THREE.sid/"},
       "REPLACE\nsrc\ndst\n"},
      {"DirectoryReplaceOfCaseTwinsOntoOneOfThem",
       {"Src/Tune.sid", "Src/TUNE.SID", "Dst/tune.sid"},
       "REPLACE\nSrc\nDst\n"},
  };
}

INSTANTIATE_TEST_SUITE_P(FileCommands, DryRunTest, testing::ValuesIn(fileCommandCases()), testName);

// The tune of the tune cases, and how the scripts write it.
const std::string kTune = "MUSICIANS/A/Adams_Bob/Tune.sid";
const std::string kScriptPath = "musicians/a/ADAMS_BOB/tune.SID";

// "@" in a script stands for kScriptPath.
std::string withPath(const std::string& script) {
  std::string text;
  for (char c : script) {
    if (c == '@') {
      text += kScriptPath;
    } else {
      text += c;
    }
  }
  return text;
}

DryRunCase tuneCase(const char* name, const std::string& variant, const std::string& script,
                    const char* release = "5.0") {
  return {name, {kTune + " @" + variant}, withPath(script), std::string(release)};
}

std::vector<DryRunCase> tuneCommandCases() {
  std::vector<DryRunCase> cases = {
      tuneCase("Title", "plain", "TITLE\n@\nNew Title\n"),
      tuneCase("Author", "plain", "AUTHOR\n@\nNew Author\n"),
      tuneCase("Released", "plain", "RELEASED\n@\n1988 New\n"),
      tuneCase("CopyrightBelowRelease51IsAReleasedEntry", "plain", "COPYRIGHT\n@\n1989 New\n"),
      tuneCase("CopyrightFromRelease51ChangesNothing", "plain", "COPYRIGHT\n@\n1989 New\n@\nx\n",
               "5.1"),
      tuneCase("TwoEntriesUnderOneKeywordActInTurn", "plain", "TITLE\n@\nFirst\n@\nSecond\n"),
      tuneCase("CreditsWithStarsChangeOnlyTheOtherTexts", "plain",
               "CREDITS\n@\n*\nNew Author\n*\n"),
      tuneCase("Speed", "songs3", "SPEED\n@\nffffffff\n"),
      tuneCase("Songs", "plain", "SONGS\n@\n5,2\n"),
      tuneCase("FixLoadDropsTheSecondLoadAddress", "fixload", "FIXLOAD\n@\n"),
      tuneCase("InitPlay", "plain", "INITPLAY\n@\n2000,2003\n"),
      tuneCase("MusPlayer", "plain", "MUSPLAYER\n@\n1\n"),
      tuneCase("PlaySid", "plain", "PLAYSID\n@\n1\n"),
      tuneCase("Clock", "plain", "CLOCK\n@\nNTSC\n"),
      tuneCase("SidModel", "plain", "SIDMODEL\n@\n8580\n"),
      tuneCase("FreePages", "plain", "FREEPAGES\n@\nc0,10\n"),
      tuneCase("FlagsWithAStarKeepThatItem", "plain", "FLAGS\n@\n1\n*\nPAL\n6581\n"),
      tuneCase("AVersion1TuneIsSavedInTheCurrentForm", "v1", "TITLE\n@\nNew Title\n"),
      tuneCase("APackedTuneIsSavedUnpacked", "packed", "TITLE\n@\nUnpacked\n"),
      tuneCase("AFastPackedTuneIsSavedUnpacked", "packedfast", "AUTHOR\n@\nSomeone\n"),
      // The save writes the very bytes that stand there already.
      tuneCase("AnEditToTheSameValueChangesNothing", "plain", "TITLE\n@\nOld Name\n"),
      tuneCase("FlagsAndPagesBeforeRelease39AreNotSaved", "ntsc", "TITLE\n@\nNew\n", "3.8"),
      tuneCase("FreePagesBeforeRelease39", "plain", "FREEPAGES\n@\nc0,10\nPLAYSID\n@\n1\n", "3.8"),
      tuneCase("BrokenFreePagesFailToLoadFromRelease39", "badpages", "TITLE\n@\nNew\n"),
      tuneCase("BrokenFreePagesLoadBeforeRelease39", "badpages", "TITLE\n@\nNew\n", "3.8"),
      // Failures
      tuneCase("ATooLongTitleIsCut", "plain",
               "TITLE\n@\nA Title Of Forty Characters, Too Long!!!\n"),
      tuneCase("ATitleOfExactly32CharactersFits", "plain",
               "TITLE\n@\nThirty-Two Characters, Exactly!!\n"),
      tuneCase("ABlankTitleIsReportedAndSet", "plain", "TITLE\n@\n   \n"),
      tuneCase("AScriptEndingAfterThePathSetsAnEmptyTitle", "plain", "TITLE\n@"),
      tuneCase("ABlankCreditsLineIsReported", "plain", "CREDITS\n@\n*\n\n*\n"),
      tuneCase("AFlagsLineIsCutWithoutAMessage", "plain",
               "FLAGS\n@\n*\n*\n*\n* and a note longer than thirty-two characters\n"),
      tuneCase("ATruncatedHeaderDoesNotLoad", "broken", "TITLE\n@\nNew\n"),
      tuneCase("CorruptPackedDataDoesNotLoad", "badpack", "TITLE\n@\nNew\n"),
      tuneCase("AnEmptyFileDoesNotLoad", "empty", "AUTHOR\n@\nNew\n"),
      tuneCase("ARefusedValueSavesNothing", "plain", "CLOCK\n@\npal\n"),
      tuneCase("SpeedOfAnRsidTuneIsRefused", "rsid", "SPEED\n@\n1\n"),
      tuneCase("PlaySidOfAnRsidTuneIsRefused", "rsid", "PLAYSID\n@\n1\n"),
      tuneCase("FixLoadNeedsTwoBytesOfMusicData", "short", "FIXLOAD\n@\n"),
      tuneCase("FixLoadOfAnRsidTuneStartingAtItsLoadAddressIsRefused", "rsid", "FIXLOAD\n@\n"),
      tuneCase("SongsBeginningWithACommaAreRefused", "plain", "SONGS\n@\n,2\n"),
      tuneCase("FreePagesOverTheRomAreRefused", "plain", "FREEPAGES\n@\na0,10\n"),
      tuneCase("TheFirstRefusedFlagsItemEndsTheEntry", "plain", "FLAGS\n@\n1\n2\nPAL\n6581\n"),
      tuneCase("AFileThatIsNoTuneIsLeftAlone", "empty", "TITLE\n@\nNew\nFIXLOAD\n@\n"),
      tuneCase("BlankCreditsAreAcceptedInAnUpdateFrom23To24", "plain",
               "#PreviousVersion: 2.3\n#ResultingVersion: 2.4\nCREDITS\n@\n*\n\n*\n"
               "FLAGS\n@\n\n\nPAL\n\n",
               "2.3"),
      {"ATuneThatIsADirectoryDoesNotLoad",
       {"MUSICIANS/A/Adams_Bob/Tune.sid/"},
       withPath("TITLE\n@\nNew\n")},
      {"ATuneEditedThroughALinkChangesItsTarget",
       {kTune + " @plain", "MUSICIANS/Link.sid ->A/Adams_Bob/Tune.sid"},
       "TITLE\nmusicians/link.sid\nThrough A Link\n"},
      {"ATuneEditedThroughALinkWhoseTargetWasDeleted",
       {kTune + " @plain", "MUSICIANS/Link.sid ->A/Adams_Bob/Tune.sid"},
       withPath("DELETE\n@\nTITLE\nmusicians/link.sid\nNew\n")},
      {"ATuneEditedThroughALinkWhoseTargetWasReplaced",
       {kTune + " @plain", "MUSICIANS/Link.sid ->A/Adams_Bob/Tune.sid", "GAMES/Tune.sid @songs3"},
       withPath(
           "REPLACE\nGAMES/Tune.sid\nmusicians/a/adams_bob/\nTITLE\nmusicians/link.sid\nNew\n")},
      {"AHardLinkedTuneIsSavedUnderOneNameOnly",
       {kTune + " @plain", "GAMES/Same.sid =>" + kTune},
       withPath("TITLE\n@\nOne Name\n")},
      {"ASavedTuneKeepsItsPermissions", {kTune + " @plain %0640"}, withPath("TITLE\n@\nNew\n")},
      {"ATuneInAReadOnlyDirectory",
       {kTune + " @plain", "MUSICIANS/A/Adams_Bob/ %0555"},
       withPath("TITLE\n@\nNew\n")},
      {"AFailedSaveLeavesTheTuneAsItWas",
       {"MUSICIANS/" + std::string(250, 'x') + ".sid @plain"},
       "TITLE\nMUSICIANS/" + std::string(250, 'x') + ".sid\nNew\n"},
      {"EditsAfterAMoveFollowTheTune",
       {kTune + " @plain", "GAMES/"},
       withPath("MOVE\n@\ngames/\nTITLE\nGAMES/TUNE.sid\nMoved\nAUTHOR\n@\nGone\n")},
      {"ATuneOfCaseTwinsIsTheOneListedFirst",
       {"GAMES/Tune.sid @plain", "GAMES/TUNE.SID @songs3"},
       "SONGS\ngames/tune.sid\n4,4\n"},
  };
  // Every kind passes over exactly its own value lines when the tune is
  // missing, so the DELETE entry behind it still runs.
  const std::pair<const char*, int> kinds[] = {
      {"TITLE", 1},   {"AUTHOR", 1},   {"RELEASED", 1},  {"SPEED", 1},     {"SONGS", 1},
      {"CREDITS", 3}, {"FIXLOAD", 0},  {"INITPLAY", 1},  {"MUSPLAYER", 1}, {"PLAYSID", 1},
      {"CLOCK", 1},   {"SIDMODEL", 1}, {"FREEPAGES", 1}, {"FLAGS", 4},     {"COPYRIGHT", 1},
  };
  for (const auto& [keyword, valueLines] : kinds) {
    std::string script = std::string(keyword) + "\nMUSICIANS/None.sid\n";
    for (int i = 0; i < valueLines; ++i) script += "MUSICIANS/Victim.sid\n";
    script += "DELETE\nMUSICIANS/Victim.sid\n";
    cases.push_back({std::string("AMissingTuneSkipsItsValueLines") + keyword,
                     {"MUSICIANS/Victim.sid"},
                     script});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TuneCommands, DryRunTest, testing::ValuesIn(tuneCommandCases()), testName);

std::vector<DryRunCase> runCases() {
  const std::optional<std::string> noScript;
  const std::optional<std::string> noCollection;
  return {
      {"KeywordMismatchBeforeTheFirstKeyword",
       {},
       "; header\nMUSICIANS/A/Tune.sid\n  Title \nMKDIR\n"},
      {"KeywordsIgnoreWhiteSpaceButNotLetterCase", {}, "MKDIR\n D E L\tETE \nDelete\n"},
      {"CarriageReturnLineEnds", {"A/Tune.sid", "B/"}, "MOVE\r\nA/Tune.sid\r\nB/\r\nMKDIR\rC\r"},
      {"OnlyKeywordsAndComments",
       {},
       "; nothing to do\nDELETE\n  T I T\tLE \nCOPYRIGHT\n\nFLAGS\n"},
      {"UpdateNumbersFrom100", {}, "MKDIR\nNew\n", "5.0", 100},
      {"AScriptNamedInAnotherCase", {"update/update48.ZRC =MKDIR\nNew\n"}, noScript},
      {"TheLowestScriptIsRun", {"update/Update49.zrc =MKDIR\nLater\n"}, "MKDIR\nNow\n"},
      {"AScriptAlreadyInDocumentsFailsTheUpdate",
       {"DOCUMENTS/Update48.zrc =an earlier copy\n"},
       "MKDIR\nNew\n"},
      {"AScriptInDocumentsInAnotherCaseFailsTheUpdate",
       {"DOCUMENTS/update48.ZRC =an earlier copy\n"},
       "MKDIR\nNew\n"},
      {"AStaleLogIsRemovedAfterSuccess", {"update/Errors48.zrc =old\n"}, "MKDIR\nNew\n"},
      {"AStaleLogIsOverwritten", {"update/Errors48.zrc =old\n"}, "DELETE\nNone\n"},
      {"AStaleLogOfTheSameBytesIsNoChange",
       {"update/Errors48.zrc =Line 2, DELETE: File or directory not found.\n    None\n"},
       "DELETE\nNone\n"},
      {"ALogThatCannotBeCreatedAfterErrors", {"update/Errors48.zrc/"}, "DELETE\nNone\n"},
      {"ALogThatCannotBeCreatedAfterSuccess", {"update/Errors48.zrc/"}, "MKDIR\nNew\n"},
      {"DocumentsInAnotherCase",
       {"Documents/ZARC.txt =Release 5.0\n", "Documents/Update47.zrc =x\n",
        "MUSICIANS/V/Vennick_Ada/"},
       "MKDIR\nNew\n",
       noCollection},
      {"ChecksThatWarnDoNotStopTheRun",
       {"DOCUMENTS/ZARC.txt =Release 4.9\n", "MUSICIANS/V/"},
       "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nMKDIR\nNew\n",
       noCollection},
      // The run's own files are paths like any other.
      {"TheScriptDeletesItself", {}, "DELETE\nupdate/Update48.zrc\n"},
      {"TheScriptDeletesItsLogAfterAnError", {}, "DELETE\nNone\nupdate/Errors48.zrc\n"},
      {"TheScriptMovesItsLogAfterAnError",
       {"GAMES/"},
       "DELETE\nNone\nMOVE\nupdate/Errors48.zrc\nGAMES/\n"},
      {"TheScriptMovesTheUpdateDirectorysFiles",
       {"GAMES/", "update/Readme.1st"},
       "MOVE\nupdate\nGAMES\n"},
      {"TheScriptReplacesItsCopyInDocuments",
       {"update/New/Update48.zrc =MKDIR\n"},
       "REPLACE\nupdate/New/Update48.zrc\nDOCUMENTS/\n"},
      {"TheScriptEditsDocumentation", {}, "DELETE\nDOCUMENTS/ZARC.txt\nDOCUMENTS/Update47.zrc\n"},
      // Start-up failures: nothing runs, and both files are left empty.
      {"NoScript", {"update/Readme.1st"}, noScript},
      {"AnEmptyScript", {}, ""},
      {"AScriptThatIsADirectory", {"update/Update48.zrc/"}, noScript},
      {"StartedInADirectoryWithoutUpdateBeside", {}, "MKDIR\nNew\n", "5.0", kUpdate, "MUSICIANS/V"},
      {"StartedBesideTheUpdateDirectory", {"GAMES/"}, "MKDIR\nNew\n", "5.0", kUpdate, "GAMES"},
      {"StartedBelowTheUpdateDirectory",
       {"update/New/"},
       "MKDIR\nNew\n",
       "5.0",
       kUpdate,
       "update/New"},
      {"NoDocumentsDirectory", {"GAMES/"}, "MKDIR\nNew\n", noCollection},
  };
}

INSTANTIATE_TEST_SUITE_P(Runs, DryRunTest, testing::ValuesIn(runCases()), testName);

TEST(DryRunSampleTest, PredictsTheSampleUpdate) {
  RunSetup setup;
  setup.build = [](const CollectionFixture& collection) {
    collection.copyTree(std::string(ZARC_SOURCE_DIR) + "/examples/collection");
  };
  EXPECT_EQ(predictionMisses(setup), "");
}

// ---------------------------------------------------------------------------
// Random collections and scripts.

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // The engine's output is fixed by the standard; the distributions of the
  // library are not, so none is used.
  size_t below(size_t n) { return engine_() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937 engine_;
};

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string raised(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < parts.size(); ++i) path += (i == 0 ? "" : "/") + parts[i];
  return path;
}

std::string childOf(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

std::string lastComponent(const std::string& path) {
  std::vector<std::string> parts = componentsOf(path);
  return parts.empty() ? "" : parts.back();
}

// A random collection with a random script. The generator keeps out of the
// two places where the real outcome depends on the order in which the file
// system lists names the run itself made: a directory moved as a whole after
// the run added entries to it, and a name looked up among case twins after
// the run wrote one of them anew.
class RandomCase {
 public:
  explicit RandomCase(uint32_t seed) : random_(seed) {
    makeTree();
    makeScript();
  }

  std::vector<std::string> tree;
  std::string script;
  std::string release;

 private:
  // Paths as the tool matches them: components without case, a linked
  // directory as its target.
  std::string canonical(const std::string& path) const {
    std::string text = lowered(joined(componentsOf(path), SIZE_MAX));
    for (const auto& [link, target] : directoryLinks_) {
      if (text == link || text.compare(0, link.size() + 1, link + "/") == 0) {
        text = target + text.substr(link.size());
      }
    }
    return text;
  }

  std::string parentOf(const std::string& path) const {
    std::vector<std::string> parts = componentsOf(path);
    return joined(parts, parts.empty() ? 0 : parts.size() - 1);
  }

  void addDirectory(const std::string& path) {
    std::vector<std::string> parts = componentsOf(path);
    for (size_t i = 1; i <= parts.size(); ++i) {
      std::string prefix = joined(parts, i);
      if (!known(prefix)) directories_.push_back(prefix);
    }
  }

  bool known(const std::string& path) const {
    for (const auto* pool : {&directories_, &files_}) {
      for (const std::string& p : *pool) {
        if (p == path) return true;
      }
    }
    return false;
  }

  // A name in a random letter case.
  std::string casing(const std::string& name) {
    size_t roll = random_.below(10);
    if (roll < 5) return name;
    if (roll < 7) return lowered(name);
    if (roll < 9) return raised(name);
    std::string flipped = name;
    char& c = flipped[0];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    return flipped;
  }

  // A path as a script might write it: any case, either separator.
  std::string spelled(const std::string& path) {
    std::vector<std::string> parts = componentsOf(path);
    std::string text = random_.chance(5) ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) text += random_.chance(10) ? "\\" : "/";
      text += casing(parts[i]);
    }
    return text;
  }

  void makeTree() {
    release = random_.pick(std::vector<std::string>{"5.0", "5.0", "5.1", "5.1", "3.8"});
    directories_ = {"DOCUMENTS", "MUSICIANS", "MUSICIANS/V", "MUSICIANS/V/Vennick_Ada", "update"};
    files_ = {"DOCUMENTS/ZARC.txt", "DOCUMENTS/Update47.zrc"};
    const std::vector<std::string> candidates = {
        "GAMES",       "GAMES/Arcade",          "Demos",       "Demos/Sub",
        "MUSICIANS/A", "MUSICIANS/A/Adams_Bob", "MUSICIANS/B", "update/New"};
    for (const std::string& directory : candidates) {
      if (random_.chance(50)) addDirectory(directory);
    }
    if (random_.chance(25)) {
      // A directory beside its case twin.
      std::string original = random_.pick(directories_);
      std::string name = lastComponent(original);
      std::string twin =
          childOf(parentOf(original), raised(name) != name ? raised(name) : lowered(name));
      if (!known(twin) && original != "update" && original != "DOCUMENTS") addDirectory(twin);
    }
    for (const std::string& directory : directories_) {
      // Read-only to anyone but root: nothing can be added or removed there.
      bool locked = directory != "update" && directory != "DOCUMENTS" && random_.chance(4);
      tree.push_back(directory + (locked ? "/ %0555" : "/"));
    }

    const std::vector<std::string> names = {"Tune.sid", "Intro.sid",       "Space_Theme.sid",
                                            "Old.sid",  "Readme.txt",      "sub",
                                            "x",        "\xC3\x84rger.sid"};
    size_t fileCount = 3 + random_.below(6);
    for (size_t i = 0; i < fileCount; ++i) {
      std::string directory = random_.pick(directories_);
      std::string name = casing(random_.pick(names));
      addFile(directory + "/" + name);
      if (random_.chance(30)) {
        std::string twin = raised(name) != name ? raised(name) : lowered(name);
        addFile(directory + "/" + twin);
      }
    }
    if (random_.chance(10)) {
      std::string target = random_.pick(files_);
      tree.push_back(parentOf(target) + "/Link.sid ->" + lastComponent(target));
      files_.push_back(parentOf(target) + "/Link.sid");
    }
    if (random_.chance(8)) {
      std::string directory = random_.pick(directories_);
      tree.push_back(directory + "/Gone.sid ->Missing.sid");
      files_.push_back(directory + "/Gone.sid");
    }
    if (random_.chance(10)) {
      std::string target = random_.pick(files_);
      std::string directory = random_.pick(directories_);
      std::string path = directory + "/Hard.sid";
      if (!known(path) && target.find("Link.sid") == std::string::npos &&
          target.find("Gone.sid") == std::string::npos) {
        tree.push_back(path + " =>" + target);
        files_.push_back(path);
      }
    }
    if (random_.chance(8)) {
      std::string target = random_.pick(directories_);
      if (target != "update" && !known("Shortcut")) {
        tree.push_back("Shortcut ->" + target);
        directoryLinks_.emplace_back("shortcut", lowered(target));
        directories_.push_back("Shortcut");
      }
    }
    noteTwins();
  }

  // A file may stand at `destination` now, a tune if `source` was one.
  void moved(const std::string& source, const std::string& destination) {
    files_.push_back(destination);
    for (const std::string& tune : tunes_) {
      if (tune == source) {
        tunes_.push_back(destination);
        return;
      }
    }
  }

  void addFile(const std::string& path) {
    if (known(path)) return;
    std::string item = path;
    if (random_.chance(65)) {
      std::string variant = random_.pick(kTuneVariants);
      item += " @" + variant;
      // Most tunes load, so that most edits are saved.
      if (variant != "broken" && variant != "badpack" && variant != "empty") tunes_.push_back(path);
    }
    if (random_.chance(15))
      item += " %" + random_.pick(std::vector<std::string>{"0600", "0755", "0444", "0640"});
    tree.push_back(item);
    files_.push_back(path);
  }

  // Directories holding names that differ in letter case only.
  void noteTwins() {
    std::map<std::string, std::set<std::string>> spellings;
    for (const auto* pool : {&directories_, &files_}) {
      for (const std::string& path : *pool) {
        spellings[canonical(parentOf(path)) + "|" + lowered(lastComponent(path))].insert(
            lastComponent(path));
      }
    }
    for (const auto& [key, names] : spellings) {
      if (names.size() > 1) twins_.insert(key);
    }
  }

  bool isTwin(const std::string& parent, const std::string& name) const {
    return twins_.count(parent + "|" + lowered(name)) > 0;
  }

  // Whether a path may be named: no component is a case twin that an
  // earlier entry wrote anew.
  bool clear(const std::string& path) const {
    std::vector<std::string> parts = componentsOf(canonical(path));
    for (size_t i = 1; i <= parts.size(); ++i) {
      if (rewritten_.count(joined(parts, i)) > 0) return false;
    }
    return true;
  }

  // The run writes `name` in `directory` (both as the script writes them).
  void writes(const std::string& directory, const std::string& name) {
    std::string parent = canonical(directory);
    added_.insert(parent);
    if (name.empty()) {
      // A directory's files, whose names are not known here.
      for (const std::string& key : twins_) {
        if (key.compare(0, parent.size() + 1, parent + "|") == 0) {
          rewritten_.insert(childOf(parent, key.substr(parent.size() + 1)));
        }
      }
    } else if (isTwin(parent, name)) {
      rewritten_.insert(childOf(parent, lowered(name)));
    }
  }

  std::string existingOrMissing(const std::vector<std::string>& pool) {
    if (random_.chance(12)) {
      return random_.chance(50) ? random_.pick(directories_) + "/Missing.sid"
                                : "Nowhere/" + lastComponent(random_.pick(files_));
    }
    return random_.pick(pool);
  }

  std::string anyPath() {
    return random_.chance(70) ? existingOrMissing(files_) : existingOrMissing(directories_);
  }

  std::string textValue() {
    switch (random_.below(6)) {
      case 0:
        return "";
      case 1:
        return "A Title Of Forty Characters, Too Long!!!";
      case 2:
        return "Thirty-Two Characters, Exactly!!";
      case 3:
        return "*";
      default:
        return random_.pick(
            std::vector<std::string>{"New Name", "Someone", "1990 Label", "Old Name"});
    }
  }

  std::vector<std::string> valuesOf(const std::string& keyword) {
    auto one = [&](std::vector<std::string> choices) {
      return std::vector<std::string>{random_.pick(choices)};
    };
    if (keyword == "TITLE" || keyword == "AUTHOR" || keyword == "RELEASED" ||
        keyword == "COPYRIGHT") {
      return {textValue()};
    }
    if (keyword == "CREDITS") return {textValue(), textValue(), textValue()};
    if (keyword == "SPEED") return one({"2", "ffffffff", "0", "$10", ""});
    if (keyword == "SONGS") return one({"3,2", "5", ",1", "0,0", "300,1", ""});
    if (keyword == "FIXLOAD") return {};
    if (keyword == "INITPLAY") return one({"2000,2003", "0806,0", ",1", "1000", "0x1000,1003"});
    if (keyword == "MUSPLAYER" || keyword == "PLAYSID") return one({"0", "1", "2", "*", ""});
    if (keyword == "CLOCK") return one({"PAL", "NTSC", "ANY", "EITHER", "UNKNOWN", "pal"});
    if (keyword == "SIDMODEL") return one({"6581", "8580", "ANY", "EITHER", "UNKNOWN", "8580 "});
    if (keyword == "FREEPAGES") return one({"c0,10", "ff,0", "0,0", "a0,10", "10,f0", "4,2"});
    // FLAGS
    std::vector<std::string> items;
    for (const auto& choices : std::vector<std::vector<std::string>>{{"0", "1", "2"},
                                                                     {"0", "1"},
                                                                     {"PAL", "NTSC", "ANY", "pal"},
                                                                     {"6581", "8580", "EITHER"}}) {
      items.push_back(random_.chance(40) ? "*" : random_.pick(choices));
    }
    return items;
  }

  // One entry: its keyword and lines; empty when the draw must be dropped.
  std::pair<std::string, std::vector<std::string>> drawEntry() {
    static const std::vector<std::string> kTuneKeywords = {
        "TITLE",   "AUTHOR",   "RELEASED",  "SPEED",     "SONGS",
        "CREDITS", "FIXLOAD",  "INITPLAY",  "MUSPLAYER", "PLAYSID",
        "CLOCK",   "SIDMODEL", "FREEPAGES", "FLAGS",     "COPYRIGHT"};
    size_t roll = random_.below(100);
    if (roll < 12) {
      std::string path = anyPath();
      if (!clear(path)) return {};
      return {"DELETE", {spelled(path)}};
    }
    if (roll < 24) return drawMkdir();
    if (roll < 55) return drawMove(roll < 42 ? "MOVE" : "REPLACE");
    std::string keyword = random_.pick(kTuneKeywords);
    size_t kind = random_.below(10);
    std::string path = kind < 6 && !tunes_.empty() ? random_.pick(tunes_)
                       : kind < 9                  ? existingOrMissing(files_)
                                                   : random_.pick(directories_);
    if (!clear(path)) return {};
    writes(parentOf(path), lastComponent(path));
    std::vector<std::string> lines = {spelled(path)};
    for (const std::string& value : valuesOf(keyword)) lines.push_back(value);
    return {keyword, lines};
  }

  std::pair<std::string, std::vector<std::string>> drawMkdir() {
    std::string path;
    size_t roll = random_.below(10);
    if (roll < 6) {
      path = random_.pick(directories_) + "/" +
             random_.pick(std::vector<std::string>{"New", "New_Artist", "Extra", "sub", "NEW"});
    } else if (roll < 8) {
      path = random_.pick(directories_);
    } else if (roll < 9) {
      path = "Top/Mid/Low";
    } else {
      path = random_.pick(files_) + (random_.chance(50) ? "/Sub" : "");
    }
    if (!clear(path)) return {};
    writes(parentOf(path), lastComponent(path));
    // Whatever now stands there holds nothing the run did not make.
    added_.insert(canonical(path));
    addDirectory(path);
    return {"MKDIR", {spelled(path)}};
  }

  std::pair<std::string, std::vector<std::string>> drawMove(const std::string& keyword) {
    bool directorySource = random_.chance(25);
    std::string source =
        directorySource ? existingOrMissing(directories_) : existingOrMissing(files_);
    if (source == "update") return {};
    // Its entries would be listed in an order only the disk knows.
    if (added_.count(canonical(source)) > 0) return {};
    std::string destination;
    bool intoDirectory = false;
    size_t roll = random_.below(100);
    if (roll < 35) {
      destination = random_.pick(directories_);
      intoDirectory = true;
    } else if (roll < 45) {
      destination = random_.pick(directories_) + "/";
      intoDirectory = true;
    } else if (roll < 60) {
      destination = random_.pick(directories_) + "/" +
                    random_.pick(std::vector<std::string>{"New", "Fresh", "NEW"}) + "/";
      intoDirectory = true;
    } else if (roll < 75) {
      destination = random_.pick(directories_) + "/" +
                    random_.pick(std::vector<std::string>{"Renamed.sid", "Tune.sid", "other.SID"});
    } else if (roll < 90) {
      destination = random_.pick(files_);
    } else if (roll < 94) {
      destination = "Nowhere/New/";
      intoDirectory = true;
    } else if (roll < 97) {
      destination = "NewName.sid";
    } else {
      destination = "";
    }
    if (!clear(source) || !clear(destination)) return {};
    std::string sourceName = directorySource ? "" : lastComponent(source);
    if (intoDirectory) {
      if (!clear(destination + "/" + sourceName)) return {};
      writes(destination, sourceName);
      writes(parentOf(destination), lastComponent(destination));
      addDirectory(destination);
      if (!directorySource) {
        moved(source, childOf(joined(componentsOf(destination), SIZE_MAX), sourceName));
      }
    } else if (!destination.empty()) {
      // A file's new name, or a directory the files go into.
      writes(destination, sourceName);
      writes(parentOf(destination), lastComponent(destination));
      if (!directorySource && !known(destination)) moved(source, destination);
    }
    std::string destinationLine = destination.empty() ? "" : spelled(destination);
    if (!destination.empty() && destination.back() == '/' && destinationLine.back() != '/') {
      destinationLine += random_.chance(20) ? "\\" : "/";
    }
    return {keyword, {spelled(source), destinationLine}};
  }

  void makeScript() {
    std::vector<std::string> lines;
    bool blankValuesAllowed = release == "5.0" && random_.chance(5);
    if (blankValuesAllowed) {
      release = "2.3";
      lines = {"#PreviousVersion: 2.3", "#ResultingVersion: 2.4"};
    }
    if (random_.chance(4)) lines.push_back("MUSICIANS/Stray.sid");
    std::string current;
    size_t entries = 3 + random_.below(8);
    std::vector<std::string> last;
    for (size_t i = 0; i < entries; ++i) {
      std::pair<std::string, std::vector<std::string>> entry;
      for (int attempt = 0; attempt < 20 && entry.first.empty(); ++attempt) entry = drawEntry();
      if (entry.first.empty()) continue;
      if (random_.chance(8)) lines.push_back(random_.chance(50) ? "; why" : "");
      if (entry.first != current || random_.chance(20)) lines.push_back(entry.first);
      current = entry.first;
      // A first line that reads as a comment would be passed over, and the
      // lines behind it taken for entries of their own.
      std::string& first = entry.second[0];
      if (first.empty() || first[0] == ';' || first[0] == '#') first = "x" + first;
      last = entry.second;
      lines.insert(lines.end(), entry.second.begin(), entry.second.end());
    }
    // Now and then the script ends inside its last entry.
    if (last.size() > 1 && random_.chance(4)) lines.resize(lines.size() - 1);
    std::string end = random_.pick(std::vector<std::string>{"\n", "\n", "\n", "\n", "\r\n", "\r"});
    for (size_t i = 0; i < lines.size(); ++i) {
      script += lines[i];
      if (i + 1 < lines.size() || !random_.chance(5)) script += end;
    }
  }

  Random random_;
  // Paths as first written, in the case the tree or the script wrote them.
  std::vector<std::string> directories_;
  std::vector<std::string> files_;
  std::vector<std::string> tunes_;
  std::vector<std::pair<std::string, std::string>> directoryLinks_;
  // "directory|name" of names with a case twin beside them on disk.
  std::set<std::string> twins_;
  // Directories (canonical) the run may have added entries to.
  std::set<std::string> added_;
  // Case twins (canonical) the run may have written anew.
  std::set<std::string> rewritten_;
};

constexpr uint32_t kSeed = 0x5EED2024;
constexpr int kCasesPerShard = 40;
constexpr int kShards = 8;

std::string describe(const RandomCase& c, int index) {
  std::string text = "random case " + std::to_string(index) + " (seed " + std::to_string(kSeed) +
                     " + " + std::to_string(index) + "), release " + c.release + "\ntree:\n";
  for (const std::string& item : c.tree) text += "  " + visible(item) + "\n";
  return text + section("script", c.script);
}

class RandomDryRunTest : public testing::TestWithParam<int> {};

TEST_P(RandomDryRunTest, PredictsRandomScriptsOnRandomCollections) {
  int first = GetParam() * kCasesPerShard;
  int differing = 0;
  for (int index = first; index < first + kCasesPerShard; ++index) {
    RandomCase c(kSeed + static_cast<uint32_t>(index));
    RunSetup setup;
    setup.build = [&c](const CollectionFixture& collection) {
      collection.makeCollection(kUpdate, c.release);
      buildTree(collection, c.tree);
      collection.writeScript(kUpdate, c.script);
    };
    std::string misses = predictionMisses(setup);
    if (misses.empty()) continue;
    // The first few in full; a fault that misses everywhere would bury the
    // output otherwise.
    if (++differing <= 3) {
      ADD_FAILURE() << describe(c, index) << misses;
    } else {
      ADD_FAILURE() << "random case " << index << " differs too";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomDryRunTest, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int>& info) {
                           int first = info.param * kCasesPerShard;
                           return "Cases" + std::to_string(first) + "To" +
                                  std::to_string(first + kCasesPerShard - 1);
                         });

}  // namespace
}  // namespace e2e
