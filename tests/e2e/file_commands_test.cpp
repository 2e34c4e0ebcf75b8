// DELETE, MOVE, REPLACE and MKDIR run by the built tool on temporary
// collections: the tree they leave and the error log they write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/collection_fixture.h"

namespace {

// Each row of a table describes a small tree, a command script and the outcome expected, and a
// single parameterized test body plays every row. For a row it builds a fresh collection, writes
// the script, runs the tool without prompts, then compares the error log, the exit status and the
// tree. Rows share no state, so they can be added or reordered freely. This number ties the steps
// together: the same value goes to the collection, the script and the error log that is read back.
constexpr int kUpdate = 48;

// Every file of a case holds its own original path, so that a moved file can
// be traced to where it came from.
std::string contentOf(const std::string& path) { return "tune data of " + path + "\n"; }

// One row of the table, filled by position, so the order of the fields matters. The three C
// strings must not be null; an empty log is written as "".
struct FileCommandCase {
  // Becomes the last part of the GoogleTest test name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  // Needed only for directories that no entry in files already implies, such as an empty one or a
  // move's destination.
  std::vector<std::string> directories;
  // Paths are enough, because the test derives the bytes from each path. Rows rely on parent
  // directories being made along with the file.
  std::vector<std::string> files;
  // Written as it stands, so trailing blanks, a backslash separator and a missing final newline
  // are part of what some rows test and must not be tidied away.
  const char* script;
  // The whole error log; empty when the run must succeed.
  const char* log;
  // "path" must exist afterwards; "path<-origin" must be a file holding the
  // original content of origin.
  std::vector<std::string> present;
  // Also catches a wrong letter case: a file moved to b/tune.sid is expected there while B is
  // listed here. Such rows need a file system that tells case apart.
  std::vector<std::string> absent;
};

const FileCommandCase kCases[] = {
    {"DeleteMatchesPathsWithoutRegardToCase",
     {},
     {"MUSICIANS/X/Old.sid"},
     "DELETE\nMUSICIANS/x/old.sid\n",
     "",
     {"MUSICIANS/X/"},
     {"MUSICIANS/X/Old.sid"}},
    {"DeleteRemovesOnlyEmptyDirectories",
     {"Empty"},
     {"Full/Keep.sid"},
     "DELETE\nempty\nFULL\n",
     "Line 3, DELETE: Could not delete directory.\n    ../Full\n",
     {"Full/Keep.sid<-Full/Keep.sid"},
     {"Empty"}},
    {"DeleteWithTrailingBlankFindsNothing",
     {},
     {"A/Tune.sid"},
     "DELETE\nA/Tune.sid \n",
     "Line 2, DELETE: File or directory not found.\n    A/Tune.sid \n",
     {"A/Tune.sid<-A/Tune.sid"},
     {}},
    {"MkdirOfAnExistingDirectoryInAnyCaseLogsNothing",
     {"GAMES/Arcade"},
     {},
     "MKDIR\ngames/ARCADE\n",
     "",
     {"GAMES/Arcade/"},
     {}},
    {"MkdirKeepsTheScriptsCaseBelowTheDisksCase",
     {"MUSICIANS/N"},
     {},
     "MKDIR\nmusicians/n/New_Artist\nTop_Level\n",
     "",
     {"MUSICIANS/N/New_Artist/", "Top_Level/"},
     {}},
    {"MkdirFailuresAreLogged",
     {},
     {"A/File.sid"},
     "MKDIR\nTop/Mid/New\nA/file.sid\nA/File.sid/Sub\n",
     "Line 2, MKDIR: Path does not exist.\n    Top/Mid\n"
     "Line 3, MKDIR: Trying to create directory on top of file.\n    ../A/File.sid\n"
     "Line 4, MKDIR: Could not create directory.\n    ../A/File.sid/Sub\n",
     {"A/File.sid<-A/File.sid"},
     {"Top"}},
    {"MoveIntoADirectoryKeepsTheNameAsWritten",
     {"b"},
     {"A/Tune.sid"},
     "MOVE\nA/tune.sid\nB/\n",
     "",
     {"b/tune.sid<-A/Tune.sid"},
     {"A/Tune.sid", "B"}},
    {"MoveCreatesADestinationDirectoryNamedWithASeparator",
     {"B"},
     {"A/Tune.sid"},
     "MOVE\nA/Tune.sid\nb/New\\\n",
     "",
     {"B/New/Tune.sid<-A/Tune.sid"},
     {"A/Tune.sid"}},
    {"MoveWithoutATrailingSeparatorNamesTheNewFile",
     {"B"},
     {"A/Tune.sid"},
     "MOVE\nA/Tune.sid\nb/New\n",
     "",
     {"B/New<-A/Tune.sid"},
     {"A/Tune.sid"}},
    {"ABlankAfterTheSeparatorCreatesNoDirectory",
     {"B"},
     {"A/Tune.sid"},
     "MOVE\nA/Tune.sid\nB/New/ \n",
     "Line 3, MOVE: (destination error) No such path or permission denied.\n    B/New\n",
     {"A/Tune.sid<-A/Tune.sid"},
     {"B/New"}},
    {"MoveNeverOverwritesAnExistingTarget",
     {},
     {"A/Tune.sid", "B/Tune.sid"},
     "MOVE\nA/Tune.sid\nB/\n",
     "Line 2, MOVE: Destination file already exists.\n    ../B/Tune.sid\n",
     {"A/Tune.sid<-A/Tune.sid", "B/Tune.sid<-B/Tune.sid"},
     {}},
    {"MoveOntoANameHeldInAnotherCaseIsRefused",
     {"Dir/Sub"},
     {"A/Intro.sid", "B/INTRO.SID", "B/Other.sid", "C/INTRO.SID", "D/sub"},
     "MOVE\nB/INTRO.SID\nA/\nB/Other.sid\nA/INTRO.sid\nC\nA\nD\nDir\n",
     "Line 2, MOVE: Destination file already exists.\n    ../A/INTRO.SID\n"
     "Line 4, MOVE: Destination file already exists.\n    ../A/INTRO.sid\n"
     "Line 6, MOVE: Destination file already exists.\n    ../A/INTRO.SID\n"
     "Line 8, MOVE: Could not open destination file.\n    ../Dir/sub\n",
     {"A/Intro.sid<-A/Intro.sid", "B/INTRO.SID<-B/INTRO.SID", "B/Other.sid<-B/Other.sid",
      "C/INTRO.SID<-C/INTRO.SID", "D/sub<-D/sub", "Dir/Sub/"},
     {"A/INTRO.SID", "A/INTRO.sid", "Dir/sub"}},
    {"ReplaceOntoANameHeldInAnotherCaseReplacesIt",
     {},
     {"A/Intro.sid", "B/INTRO.SID", "C/intro.sid"},
     "REPLACE\nB/INTRO.SID\nA/\nC\nA\n",
     "",
     {"A/intro.sid<-C/intro.sid"},
     {"A/Intro.sid", "A/INTRO.SID", "B/INTRO.SID", "C/intro.sid"}},
    {"ReplaceRemovesTheOldFileBeforeMoving",
     {},
     {"A/Tune.sid", "B/Tune.sid"},
     "REPLACE\nA/Tune.sid\nB/\n",
     "",
     {"B/Tune.sid<-A/Tune.sid"},
     {"A/Tune.sid"}},
    {"ReplaceOfAFileNamedDirectlyTakesTheScriptsCase",
     {},
     {"A/New.sid", "B/Old.sid"},
     "REPLACE\nA/New.sid\nb/old.SID\n",
     "",
     {"B/old.SID<-A/New.sid"},
     {"A/New.sid", "B/Old.sid"}},
    {"DirectoryMoveLeavesSubdirectoriesBehind",
     {"Dst"},
     {"Src/One.sid", "Src/Two.sid", "Src/Sub/Three.sid"},
     "MOVE\nsrc\nDST\n",
     "",
     {"Dst/One.sid<-Src/One.sid", "Dst/Two.sid<-Src/Two.sid",
      "Src/Sub/Three.sid<-Src/Sub/Three.sid"},
     {"Src/One.sid", "Src/Two.sid", "Dst/Sub"}},
    {"DirectorySourceNeedsADirectoryDestination",
     {},
     {"Src/One.sid", "Dst.sid"},
     "MOVE\nSrc\nDst.sid\nSrc\nNowhere\n",
     "Line 3, MOVE: Destination is not a directory.\n    ../Dst.sid\n"
     "Line 5, MOVE: Destination is not a directory.\n    \n",
     {"Src/One.sid<-Src/One.sid", "Dst.sid<-Dst.sid"},
     {"Nowhere"}},
    {"MissingSourceStillConsumesItsDestinationLine",
     {"B"},
     {"A/Tune.sid"},
     "MOVE\nA/None.sid\nB/\nA/Tune.sid\nB/\n",
     "Line 2, MOVE: (source error) No such path or permission denied.\n    A/None.sid\n",
     {"B/Tune.sid<-A/Tune.sid"},
     {"A/Tune.sid"}},
    {"SourceOnTheLastLineIsAPrematureEnd",
     {"B"},
     {"A/Tune.sid"},
     "MOVE\nA/Tune.sid",
     "Line 0, MOVE: Premature end of update Script?\n    \n",
     {"A/Tune.sid<-A/Tune.sid"},
     {}},
    {"ACommentLineIsTakenAsTheDestination",
     {},
     {"A/Tune.sid"},
     "MOVE\nA/Tune.sid\n; B/\n",
     "",
     {"; B/Tune.sid<-A/Tune.sid"},
     {"A/Tune.sid"}},
    {"AMissingParentFailsTheDirectoryCreation",
     {},
     {"A/Tune.sid"},
     "MOVE\nA/Tune.sid\nMissing/New/\n",
     "Line 3, MOVE: Path does not exist.\n    Missing\n"
     "Line 3, MOVE: Creation of directory failed.\n    Missing/New/\n",
     {"A/Tune.sid<-A/Tune.sid"},
     {"Missing"}},
    {"ANewFileDirectlyInTheMainDirectoryHasNoParent",
     {},
     {"A/Tune.sid"},
     "MOVE\nA/Tune.sid\nNewName.sid\n",
     "Line 3, MOVE: (destination error) No such path or permission denied.\n    NewName.sid\n",
     {"A/Tune.sid<-A/Tune.sid"},
     {"NewName.sid"}},
    {"ReplaceOntoItsOwnSourceIsRefused",
     {},
     {"A/Tune.sid", "D/One.sid"},
     "REPLACE\nA/Tune.sid\na/\nd\nD\n",
     "Line 2, REPLACE: Source and destination are the same file.\n    ../A/Tune.sid\n"
     "Line 4, REPLACE: Source and destination are the same file.\n    ../D/One.sid\n",
     {"A/Tune.sid<-A/Tune.sid", "D/One.sid<-D/One.sid"},
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing row would be printed as raw bytes.
void PrintTo(const FileCommandCase& c, std::ostream* out) { *out << c.name; }

class FileCommandTest : public testing::TestWithParam<FileCommandCase> {};

// The checks are all EXPECT, not ASSERT, so one run reports a wrong log, status and tree together.
TEST_P(FileCommandTest, LeavesTheExpectedTreeAndLog) {
  const FileCommandCase& c = GetParam();
  e2e::CollectionFixture collection;
  collection.makeCollection(kUpdate, "5.0");
  for (const std::string& directory : c.directories) collection.makeDirectory(directory);
  for (const std::string& file : c.files) collection.writeFile(file, contentOf(file));
  collection.writeScript(kUpdate, c.script);

  e2e::RunResult result = collection.runWithoutPrompts();

  EXPECT_EQ(collection.errorLog(kUpdate), c.log);
  // One logged error is enough for 255, even if other entries of the script succeeded: the row
  // that deletes Empty but fails on Full expects 255.
  EXPECT_EQ(result.status, c.log[0] == '\0' ? 0 : 255) << result.err;
  for (const std::string& expected : c.present) {
    size_t arrow = expected.find("<-");
    // For "b/tune.sid<-A/Tune.sid" the arrow is at 10, giving the path "b/tune.sid" and, from 12
    // on, the origin "A/Tune.sid". Without an arrow, find returns npos and substr keeps the whole
    // entry, so only existence is checked.
    std::string path = expected.substr(0, arrow);
    EXPECT_TRUE(collection.exists(path)) << path << "\n" << collection.listTree();
    if (arrow != std::string::npos) {
      EXPECT_EQ(collection.readFile(path), contentOf(expected.substr(arrow + 2))) << path;
    }
  }
  for (const std::string& path : c.absent) {
    EXPECT_FALSE(collection.exists(path)) << path << "\n" << collection.listTree();
  }
  // No copy is ever left half-way under a temporary name.
  EXPECT_EQ(collection.listTree().find(".zarc-copy"), std::string::npos) << collection.listTree();
}

INSTANTIATE_TEST_SUITE_P(Commands, FileCommandTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FileCommandCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
