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
#include "e2e/random_collection.h"
#include "e2e/tree_diff.h"
#include "support/powerpacker_packer.h"
#include "support/temp_dir.h"
#include "support/tune_builder.h"

namespace e2e {
namespace {

using testsupport::buildTune;
using testsupport::TuneFields;

// Cases that write "update48" or "Errors48.zrc" in their trees and scripts rely on this value, as
// do those naming Update47.zrc, the previous script that makeCollection leaves in DOCUMENTS.
constexpr int kUpdate = 48;
constexpr char kDryRunReport[] = "Dry run: nothing was changed.";

// ---------------------------------------------------------------------------
// The comparison.

// The bytes of a regular file; none for anything else.
std::optional<std::string> readWhole(const std::string& path) {
  // stat follows links, so a link to a regular file yields the target's bytes. A directory yields
  // nothing, which matters for the cases that put a directory where the log should go.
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
  // The unsigned type keeps bytes from 0x80 up positive. The first byte of "Ä" in UTF-8 becomes
  // "\xC3", where a negative value would be widened to eight hex digits and overrun the escape's
  // four characters.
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

// Adds a line end where the text lacks one, so that the next section's title starts on its own
// line. Empty text leaves the title standing alone.
std::string section(const std::string& title, const std::string& text) {
  return title + ":\n" + visible(text) + (text.empty() || text.back() == '\n' ? "" : "\n");
}

// The build function is called once for each copy and has to produce the same tree both times. The
// update number does not choose the script to run; it just names the error log that is read back
// from the real copy.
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
  // This one snapshot is the starting point for judging both copies. That holds only because the
  // next step ends the comparison if the copies differ.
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
  // Paths from the outputs directory are passed on as they are, since the tool runs in a working
  // directory of its own.
  dryRun.arguments = {"-n", "--log", logFile, "--changes", changesFile};
  dryRun.workingDirectory = setup.workingDirectory;
  // A dry run that asked would read this answer and stop.
  dryRun.input = "n\n";
  RunResult dry = predicted.run(dryRun);
  // Taken right after the dry run, before the real copy is touched, to be compared with the
  // snapshot from before it.
  TreeSnapshot afterDryRun = snapshotTree(predicted.root());

  // The real run gets no input and relies on ZARC_NO_PROMPT to pass its prompts, while the dry run
  // has to pass them without that variable.
  RunOptions realRun;
  realRun.noPrompt = "1";
  realRun.workingDirectory = setup.workingDirectory;
  RunResult done = real.run(realRun);
  // The real changes are worked out from the two trees and not from anything the tool says, so the
  // dry run's list is measured against the disk.
  std::string realChanges = changeList(before, snapshotTree(real.root()));
  // A real run that leaves no log counts as an empty one. It then matches the emptied file that a
  // dry run without entries leaves behind.
  std::string realLog =
      readWhole(real.path("update/" + CollectionFixture::errorLogName(setup.updateNumber)))
          .value_or("");

  std::string misses;
  // The misses are gathered and not returned one at a time, so a single failure message shows
  // status, log and changes together. The dry run's standard error is added here because a refused
  // start-up explains itself there.
  if (dry.status != done.status) {
    misses += "status: dry run " + std::to_string(dry.status) + ", real run " +
              std::to_string(done.status) + "\n" + section("dry run's standard error", dry.err);
  }
  std::optional<std::string> predictedLog = readWhole(logFile);
  // An absent optional equals no string, not even an empty one. A prediction file that was not
  // made is therefore a miss even if the real run logged nothing.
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
  // A start-up failure ends the run before any script line is worked on, and then no report is
  // due. The real run's output decides whether the script was reached, so a dry run that stops too
  // early is still caught.
  bool reachedScript = done.out.find("Working : ") != std::string::npos;
  if (reachedScript && dry.out.find(kDryRunReport) == std::string::npos) {
    misses += section("dry run's standard output lacks the report", dry.out);
  }
  return misses;
}

// ---------------------------------------------------------------------------
// The table.

struct DryRunCase {
  // The tree's items are short descriptions for buildTree. In the cases below a trailing "/" marks
  // a directory, "->" a symbolic link, "=>" a second hard link, "%" the permissions in octal, "="
  // the content and "@" a kind of tune. Read-only directories are listed after the files in them,
  // since nobody but root can create a file in a directory without write permission.
  std::string name;
  std::vector<std::string> tree;
  // Written as the script of update kUpdate; none when absent.
  std::optional<std::string> script;
  // The release of the typical collection it is built in; none for a tree
  // that holds all there is.
  std::optional<std::string> release = "5.0";
  // The tables fill these fields by position and leave off the trailing ones, so a new field
  // belongs at the end and needs a default.
  int updateNumber = kUpdate;
  const char* workingDirectory = "update";
};

// GoogleTest finds this function through the argument's namespace and prints the case's name in
// place of the raw bytes of the structure.
void PrintTo(const DryRunCase& c, std::ostream* out) { *out << c.name; }

// The lambda refers to the case and does not copy it, so the setup must not outlive it. The order
// of the steps matters too: the tree comes after the typical collection and can overwrite its
// files, as the case with a ZARC.txt naming release 4.9 does, and the script is written last.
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

// One parameterized test serves all three tables below; a new table needs just another
// instantiation.
class DryRunTest : public testing::TestWithParam<DryRunCase> {};

TEST_P(DryRunTest, PredictsTheLogTheChangesAndTheStatus) {
  const DryRunCase& c = GetParam();
  // Comparing the text with an empty string makes GoogleTest print every miss, and the script is
  // added because the case's name alone does not show it.
  EXPECT_EQ(predictionMisses(setupOf(c)), "") << "script:\n"
                                              << visible(c.script.value_or("<none>"));
}

std::string testName(const testing::TestParamInfo<DryRunCase>& info) { return info.param.name; }

// A case holds no expected outcome: what the real run does is the expectation. The names tell what
// a case is meant to reach, but nothing checks them, so a change in the tool's behaviour passes
// here as long as both runs change alike. In the case of a directory emptied earlier, the script
// names A while it holds two files, deletes both and names A again; a dry run that looked at the
// untouched disk the second time would still find them there.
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

// The case names become parts of test names, so they have to be unique within a table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(FileCommands, DryRunTest, testing::ValuesIn(fileCommandCases()), testName);

// The tune of the tune cases, and how the scripts write it.
const std::string kTune = "MUSICIANS/A/Adams_Bob/Tune.sid";
// Differs from the tune's path on disk in letter case throughout, so the tune cases also depend on
// paths being matched without regard to case.
const std::string kScriptPath = "musicians/a/ADAMS_BOB/tune.SID";

// "@" in a script stands for kScriptPath.
std::string withPath(const std::string& script) {
  // Replaces each "@", wherever it stands, so a script passed through here cannot contain the
  // character itself. "TITLE\n@\nNew\n" becomes the keyword, the tune's path and the new title,
  // each on its own line.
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

// Puts one tune of the given kind at kTune. The "@" in the tree item introduces that kind and does
// not pass through withPath, which is applied to the script alone. The release is a parameter
// because some edits depend on it: the broken free pages appear once under 5.0 and once under 3.8.
DryRunCase tuneCase(const char* name, const std::string& variant, const std::string& script,
                    const char* release = "5.0") {
  return {name, {kTune + " @" + variant}, withPath(script), std::string(release)};
}

// The cases with more than one entry check that the dry run carries its own earlier results
// forward. In the one that edits after a move, the tune goes to GAMES, gets a title there, and the
// AUTHOR entry then names its old place; a prediction working from the unchanged disk would still
// find a tune at that path.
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
  // For FLAGS, with four value lines, the script has eight lines: the keyword, the missing tune,
  // four times the victim's path, then DELETE and the victim's path again. For FIXLOAD, with none,
  // it has four.
  for (const auto& [keyword, valueLines] : kinds) {
    std::string script = std::string(keyword) + "\nMUSICIANS/None.sid\n";
    // The value lines name a file that exists. If a run passed over too few of them, the rest
    // would be taken as paths to a tune, and the two logs could tell the difference.
    for (int i = 0; i < valueLines; ++i) script += "MUSICIANS/Victim.sid\n";
    script += "DELETE\nMUSICIANS/Victim.sid\n";
    // The keyword at the end keeps the fifteen names apart.
    cases.push_back({std::string("AMissingTuneSkipsItsValueLines") + keyword,
                     {"MUSICIANS/Victim.sid"},
                     script});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TuneCommands, DryRunTest, testing::ValuesIn(tuneCommandCases()), testName);

std::vector<DryRunCase> runCases() {
  // Both constants are absent optionals, named so that the rows below can be read. Without a
  // script, whatever the tree puts into the update directory decides what the tool finds there.
  const std::optional<std::string> noScript;
  // Without the typical collection the tree has to bring its own DOCUMENTS and sentinel directory
  // if the case needs them. The update directory is there in any case, as the fixture's
  // constructor makes it.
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

// Unlike the two tables before it, this one also varies the update number and the working
// directory: number 100 yields Update100.zrc and Errors100.zrc, which are written without padding.
INSTANTIATE_TEST_SUITE_P(Runs, DryRunTest, testing::ValuesIn(runCases()), testName);

// The tree and the script both come from the example collection, so neither makeCollection nor
// writeScript is called. The setup keeps its default number, and the real log is therefore looked
// for as Errors48.zrc.
TEST(DryRunSampleTest, PredictsTheSampleUpdate) {
  RunSetup setup;
  setup.build = [](const CollectionFixture& collection) {
    collection.copyTree(std::string(ZARC_SOURCE_DIR) + "/examples/collection");
  };
  EXPECT_EQ(predictionMisses(setup), "");
}

// tests/faults/random_dry_run_test.cpp holds 400 more in process, on a file
// system in memory; these show the real program on the real file system,
// links included.
constexpr uint32_t kSeed = 0x5EED2024;
// Two shards of 40 give 80 cases, with the indexes 0 to 79. A case's seed is kSeed plus its index,
// so changing these two numbers adds or drops cases at the end without altering the remaining
// ones.
constexpr int kCasesPerShard = 40;
constexpr int kShards = 2;

// Gives the seed as a sum, in decimal, next to the full tree and script, so a failing case can be
// rebuilt on its own or copied into a table above.
std::string describe(const RandomCase& c, int index) {
  std::string text = "random case " + std::to_string(index) + " (seed " + std::to_string(kSeed) +
                     " + " + std::to_string(index) + "), release " + c.release + "\ntree:\n";
  for (const std::string& item : c.tree) text += "  " + visible(item) + "\n";
  return text + section("script", c.script);
}

// The parameter is the number of a shard, not of a case; a test runner can spread the shards over
// several processes.
class RandomDryRunTest : public testing::TestWithParam<int> {};

TEST_P(RandomDryRunTest, PredictsRandomScriptsOnRandomCollections) {
  // Shard 1 starts at index 40 and stops before 80.
  int first = GetParam() * kCasesPerShard;
  int differing = 0;
  for (int index = first; index < first + kCasesPerShard; ++index) {
    // The generator is seeded afresh for each index, so a case does not depend on those run before
    // it.
    RandomCase c(kSeed + static_cast<uint32_t>(index));
    RunSetup setup;
    // Follows the same order as the table's setup: collection, tree, script. The reference to the
    // case is good for this round of the loop, which is as long as the setup lives.
    setup.build = [&c](const CollectionFixture& collection) {
      collection.makeCollection(kUpdate, c.release);
      buildTree(collection, c.tree);
      collection.writeScript(kUpdate, c.script);
    };
    // Generates no expectation of its own either: the real run on the second copy is the judge, as
    // it is for the tables.
    std::string misses = predictionMisses(setup);
    if (misses.empty()) continue;
    // The first few in full; a fault that misses everywhere would bury the
    // output otherwise.
    if (++differing <= 3) {
      ADD_FAILURE() << describe(c, index) << misses;
    } else {
      // The index is enough to find the case again, as its seed follows from it. Failures added
      // this way do not end the test, so the remaining cases still run.
      ADD_FAILURE() << "random case " << index << " differs too";
    }
  }
}

// Names the shards by the cases they hold, "Cases0To39" and "Cases40To79", so the index in a
// failure message leads straight to the test to run again.
INSTANTIATE_TEST_SUITE_P(Shards, RandomDryRunTest, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int>& info) {
                           int first = info.param * kCasesPerShard;
                           return "Cases" + std::to_string(first) + "To" +
                                  std::to_string(first + kCasesPerShard - 1);
                         });

}  // namespace
}  // namespace e2e
