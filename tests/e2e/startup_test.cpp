// End-to-end runs of the start-up: prompts, the collection checks with their
// messages and streams, and the exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "e2e/collection_fixture.h"
#include "e2e/tool_texts.h"

namespace e2e {
namespace {

// A keyword with no path below it is enough for a run that ends in success, so most start-up cases
// need no more.
constexpr const char kOneLineScript[] = "DELETE\n";

// Expected on standard error, the prompt at its end included, while the greeting and
// warningBlock() are expected on standard output. The sentinel is a path below the collection's
// root.
std::string sentinelWarning(const std::string& sentinel) {
  return "Ada Vennick directory not detected!\n"
         "Perhaps you did not follow the directions stated at the start of this program?\n"
         "The update directory must reside directly in the ZARC directory.\n"
         "Errors will likely occur if you continue (unless you deleted the ``" +
         sentinel + "'' directory and this update does not depend on it).\n" + kPrompt;
}

// Printed to standard output whenever versions are compared, also when they agree. The found
// version is "CHECK FAILED" where the documentation gives no release.
std::string versionLines(const std::string& required, const std::string& found) {
  return "This update requires ZARC version: " + required +
         "\nThe update tool has found version: " + found + "\n\n";
}

// Goes to standard error, although the warningBlock() that comes with it goes to standard output.
// The number is written as in the file name, with at least two digits: "08", "99".
std::string previousUpdateMissing(const std::string& previous) {
  return "Could not find the script from Update #" + previous +
         " (previous update) in the \n"
         "DOCUMENTS directory. You are about to update an incomplete ZARC.\n\n";
}

// What the tool wrote to standard output before the script run began.
std::string beforeRun(const RunResult& result) {
  // If the run did not begin, find() gives npos and the complete output is returned, so a start
  // that broke off still shows in the comparison.
  return result.out.substr(0, result.out.find("Working : "));
}

bool endsWith(const std::string& text, const std::string& end) {
  // The sizes are compared first because the subtraction is unsigned and would wrap round for a
  // text shorter than its expected end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Standard output of a clean run of kOneLineScript after `start`.
std::string cleanRunAfter(const std::string& start) {
  return start + progress({50}) + successText();
}

class StartupTest : public ::testing::Test {
 protected:
  // gtest builds a new object for each test, and with it a new collection. Tests whose rows need
  // different setups make a local one per row, so that no row finds the files of another.
  CollectionFixture collection;
};

TEST_F(StartupTest, YesInEitherCaseContinuesAfterSkippingBlanks) {
  for (const char* input : {"y\n", "Y\n", " \n\t y"}) {
    // A successful run moves the script out of update/, so the next input needs a new collection.
    CollectionFixture fresh;
    fresh.makeCollection(1, "5.1");
    fresh.writeScript(1, kOneLineScript);
    RunResult result = fresh.run(input);
    EXPECT_EQ(result.out, cleanRunAfter(greetingAnsweredYes())) << input;
    EXPECT_EQ(result.err, "") << input;
    EXPECT_EQ(result.status, 0) << input;
  }
}

// A declined run must leave the collection as it was. That lets one collection serve the whole
// loop, and the checks at the end confirm it for the script and the log.
TEST_F(StartupTest, AnythingButYesAtTheFirstPromptEndsWithStatusZero) {
  collection.makeCollection(1, "5.1");
  collection.writeScript(1, kOneLineScript);
  // The end of the input counts as no.
  for (const char* input : {"n\n", "N", "x\n", "", " \n"}) {
    RunResult result = collection.run(input);
    EXPECT_EQ(result.out, greeting() + "\n") << '"' << input << '"';
    EXPECT_EQ(result.err, "") << input;
    EXPECT_EQ(result.status, 0) << input;
  }
  EXPECT_EQ(collection.readFile("update/Update01.zrc"), kOneLineScript);
  EXPECT_FALSE(collection.exists("update/Errors01.zrc"));
}

// The first character that is not blank decides, and the rest of its line is dropped. The required
// 5.0 differs from the 5.1 found, which brings up a second prompt, where a left-over character
// would be taken for the answer.
TEST_F(StartupTest, AnAnswerTakesItsWholeLine) {
  collection.makeCollection(1, "5.1");
  const std::string script = "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nDELETE\n";
  collection.writeScript(1, script);
  const std::string declinedAtWarning =
      greetingAnsweredYes() + versionLines("5.0", "5.1") + warningBlock() + "\n";
  // "y y" on one line answers the first prompt only; the end of the input
  // then declines the warning.
  for (const char* input : {"y y\n", "yes\n", "yes\nno\n"}) {
    RunResult result = collection.run(input);
    EXPECT_EQ(result.out, declinedAtWarning) << input;
    EXPECT_EQ(result.status, 0) << input;
  }
  // In the second input the empty lines are skipped, the y of "yeah" accepts, " sure" is dropped,
  // and the Y behind the tab accepts the warning. Accepting adds one more line end to the declined
  // text.
  for (const char* input : {"yes\nyes\n", "\n \n yeah sure\n\n\tY\n"}) {
    RunResult result = collection.run(input);
    EXPECT_EQ(beforeRun(result), declinedAtWarning + "\n") << input;
    EXPECT_EQ(result.status, 0) << input;
    EXPECT_FALSE(collection.exists("update/Update01.zrc")) << input;
    // The run moved the script to DOCUMENTS, so both ends of the move are undone for the next
    // input.
    collection.writeScript(1, script);
    collection.remove("DOCUMENTS/Update01.zrc");
  }
}

// The other prompts are followed by a line end even when declined. Declining this one adds nothing
// to standard output, and accepting it adds one line end.
TEST_F(StartupTest, SentinelPromptWritesNoLineEndOfItsOwn) {
  collection.makeCollection(1, "5.1");
  collection.remove("VENNICK");
  collection.writeScript(1, kOneLineScript);

  RunResult declined = collection.run("y\nn\n");
  EXPECT_EQ(declined.out, greetingAnsweredYes());
  EXPECT_EQ(declined.err, sentinelWarning("VENNICK"));
  EXPECT_EQ(declined.status, 0);

  RunResult endOfInput = collection.run("y\n");
  EXPECT_EQ(endOfInput.out, greetingAnsweredYes());
  EXPECT_EQ(endOfInput.err, sentinelWarning("VENNICK"));
  EXPECT_EQ(endOfInput.status, 0);

  // Comes last, because the accepted run uses up the script that the two declined ones left in
  // place.
  RunResult accepted = collection.run("y\ny\n");
  EXPECT_EQ(accepted.out, cleanRunAfter(greetingAnsweredYes() + "\n"));
  EXPECT_EQ(accepted.err, sentinelWarning("VENNICK"));
  EXPECT_EQ(accepted.status, 0);
}

TEST_F(StartupTest, WarningPromptEndsTheLineAlsoWhenDeclined) {
  collection.makeCollection(1, "5.1");
  collection.writeScript(1, "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nDELETE\n");
  // A typed no and the end of the input give the same text, with one line end behind the prompt;
  // the accepted run below gives two.
  for (const char* input : {"y\nn\n", "y\n"}) {
    RunResult result = collection.run(input);
    EXPECT_EQ(result.out,
              greetingAnsweredYes() + versionLines("5.0", "5.1") + warningBlock() + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  RunResult accepted = collection.run("y\ny\n");
  EXPECT_EQ(beforeRun(accepted),
            greetingAnsweredYes() + versionLines("5.0", "5.1") + warningBlock() + "\n\n");
  EXPECT_EQ(accepted.status, 0);
}

TEST_F(StartupTest, NoPromptVariableAnswersEveryPromptEvenWhenEmpty) {
  // All three prompts come up: no sentinel, no previous script, wrong release.
  collection.writeFile("DOCUMENTS/ZARC.txt", "Release 4.9\n");
  // Just the last part of the path is missing, so an existing MUSICIANS/V must not pass for the
  // sentinel.
  collection.makeDirectory("MUSICIANS/V");
  collection.writeScript(47, "#PreviousVersion: 5.0\n#ResultingVersion: 5.1\nDELETE\n");
  RunOptions options;
  // Set but empty differs from unset: the presence of the variable answers the prompts, not its
  // value.
  options.noPrompt = "";
  RunResult result = collection.run(options);
  // The line end behind the greeting belongs to the sentinel prompt. The missing script and the
  // wrong release share one warning block, and one line end follows it here, not the two of a
  // typed yes.
  EXPECT_EQ(beforeRun(result),
            greetingWithoutPrompt() + "\n" + versionLines("5.0", "4.9") + warningBlock() + "\n");
  EXPECT_TRUE(endsWith(result.out, successText())) << result.out;
  EXPECT_EQ(result.err, sentinelWarning("MUSICIANS/V/Vennick_Ada") + previousUpdateMissing("46"));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(collection.exists("DOCUMENTS/Update47.zrc"));
}

// The greeting names the documents directory as seen from the working directory: "../DOCUMENTS" if
// it is there, plain "DOCUMENTS" if not. When both directories are missing, both are reported
// before the tool gives up.
TEST_F(StartupTest, MissingDirectoriesAreReportedAfterTheFirstPrompt) {
  const struct {
    bool update;
    bool documents;
    const char* workingDirectory;
    const char* introducedDocuments;
    const char* located;
  } cases[] = {
      {true, false, "update", "DOCUMENTS", "Could not locate ZARC documents directory.\n"},
      {false, true, "tools", "../DOCUMENTS", "Could not locate ZARC update directory.\n"},
      {false, false, "tools", "DOCUMENTS",
       "Could not locate ZARC documents directory.\nCould not locate ZARC update directory.\n"},
  };
  for (const auto& c : cases) {
    CollectionFixture fresh;
    if (c.documents) fresh.makeDirectory("DOCUMENTS");
    // The fixture brings an update directory with it, so a row without one has to take it away.
    if (!c.update) fresh.remove("update");
    fresh.makeDirectory(c.workingDirectory);
    RunOptions options;
    options.input = "y\n";
    options.workingDirectory = c.workingDirectory;
    options.programPath = "./zarc-update";
    RunResult result = fresh.run(options);
    EXPECT_EQ(result.out, greetingAnsweredYes(c.introducedDocuments)) << c.located;
    EXPECT_EQ(result.err, std::string(c.located) +
                              "\nError: ./zarc-update must be run from within the ZARC update "
                              "directory.\n");
    EXPECT_EQ(result.status, 255);
  }
}

// A backslash cuts the path and a slash does not, so the second row is printed whole. The
// collection has no DOCUMENTS, which brings up the message that names the program.
TEST_F(StartupTest, ProgramIsNamedByThePartBehindItsLastBackslash) {
  const struct {
    const char* programPath;
    const char* named;
  } cases[] = {
      {"C:\\ZarcTunes\\update\\ZARCUPD.EXE", "ZARCUPD.EXE"},
      {"/opt/zarc/zarc-update", "/opt/zarc/zarc-update"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.noPrompt = "1";
    options.programPath = c.programPath;
    RunResult result = collection.run(options);
    EXPECT_EQ(result.err, std::string("Could not locate ZARC documents directory.\n\nError: ") +
                              c.named + " must be run from within the ZARC update directory.\n");
    EXPECT_EQ(result.status, 255);
  }
}

// Both directories exist and just the working directory is wrong, so nothing is reported missing
// and no empty line precedes the error. The script names Keep.sid for deletion, so a run begun by
// mistake would show in the tree.
TEST_F(StartupTest, StartedBesideTheUpdateDirectoryItChangesNothing) {
  collection.makeCollection(1, "5.1");
  collection.writeFile("GAMES/Keep.sid", "tune\n");
  collection.writeScript(1, "DELETE\nGAMES/Keep.sid\n");
  std::string tree = collection.listTree();
  for (const char* directory : {"GAMES", "DOCUMENTS"}) {
    RunOptions options;
    options.noPrompt = "";
    options.workingDirectory = directory;
    options.programPath = "./zarc-update";
    RunResult result = collection.run(options);
    EXPECT_EQ(result.out, greetingWithoutPrompt()) << directory;
    EXPECT_EQ(result.err,
              "Error: ./zarc-update must be run from within the ZARC update directory.\n");
    EXPECT_EQ(result.status, 255) << directory;
    EXPECT_EQ(collection.listTree(), tree) << directory;
  }
}

// Both names come close to a script's: one digit is too few and four are too many, while Update09
// and Update100 are accepted in other tests here.
TEST_F(StartupTest, MissingScriptIsAnError) {
  collection.makeCollection(1, "5.1");
  collection.writeFile("update/Update1.zrc", kOneLineScript);
  collection.writeFile("update/Update1001.zrc", kOneLineScript);
  RunResult result = collection.run("y\n");
  EXPECT_EQ(result.out, greetingAnsweredYes());
  EXPECT_EQ(result.err, "Error: No ZARC update script file ``UpdateXY.zrc'' found.\n");
  EXPECT_EQ(result.status, 255);
}

// The upper-case name is found nonetheless and repeated in the message as it is spelled on disk.
// The empty file is refused before an error log is begun.
TEST_F(StartupTest, EmptyScriptIsAnError) {
  collection.makeCollection(3, "5.1");
  collection.writeFile("update/UPDATE03.ZRC", "");
  RunResult result = collection.runWithoutPrompts();
  EXPECT_EQ(result.out, greetingWithoutPrompt());
  EXPECT_EQ(result.err, "ZARC update script file ``../update/UPDATE03.ZRC'' is empty.\n");
  EXPECT_EQ(result.status, 255);
  EXPECT_FALSE(collection.exists("update/Errors03.zrc"));
}

TEST_F(StartupTest, LowestNumberedScriptRuns) {
  collection.makeCollection(5, "5.1");
  collection.writeScript(5, kOneLineScript);
  // The comment line makes this script differ from the first, so the content found in DOCUMENTS
  // tells which of the two was run.
  collection.writeScript(6, "DELETE\n; the next one\n");
  RunResult result = collection.runWithoutPrompts();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(collection.readFile("DOCUMENTS/Update05.zrc"), kOneLineScript);
  EXPECT_FALSE(collection.exists("update/Update05.zrc"));
  EXPECT_TRUE(collection.exists("update/Update06.zrc"));
}

// The rows stand on both sides of each change, from 6 to 7 and from 46 to 47.
TEST_F(StartupTest, SentinelDirectoryDependsOnTheUpdateNumber) {
  const struct {
    int update;
    const char* sentinel;
  } cases[] = {
      {6, "VENNICK"},
      {7, "Vennick_Ada"},
      {46, "Vennick_Ada"},
      {47, "MUSICIANS/V/Vennick_Ada"},
  };
  for (const auto& c : cases) {
    CollectionFixture fresh;
    fresh.makeCollection(c.update, "5.1");
    fresh.writeScript(c.update, kOneLineScript);
    // With the other two candidates present, a tool that looked for the wrong one would find it
    // and give no warning.
    for (const char* other : {"VENNICK", "Vennick_Ada", "MUSICIANS/V/Vennick_Ada"}) {
      if (std::string(other) != c.sentinel) fresh.makeDirectory(other);
    }
    fresh.remove(c.sentinel);
    // Declined, so the script stays for the second run, where the right directory is back and no
    // warning may come.
    RunResult missing = fresh.run("y\nn\n");
    EXPECT_EQ(missing.err, sentinelWarning(c.sentinel)) << c.update;
    EXPECT_EQ(missing.status, 0);

    fresh.makeDirectory(c.sentinel);
    RunResult present = fresh.runWithoutPrompts();
    EXPECT_EQ(present.out, cleanRunAfter(greetingWithoutPrompt())) << c.update;
    EXPECT_EQ(present.err, "") << c.update;
    EXPECT_EQ(present.status, 0);
  }
}

// Numbers have at least two digits: 9 is written 09 and follows 08, while 100 takes three digits
// and follows 99.
TEST_F(StartupTest, UpdateNumberNamesScriptLogAndPreviousScript) {
  const struct {
    int update;
    const char* script;
    const char* log;
    const char* previous;
    const char* previousNumber;
  } cases[] = {
      {9, "update/Update09.zrc", "Errors09.zrc", "DOCUMENTS/Update08.zrc", "08"},
      {100, "update/Update100.zrc", "Errors100.zrc", "DOCUMENTS/Update99.zrc", "99"},
  };
  for (const auto& c : cases) {
    CollectionFixture fresh;
    fresh.makeCollection(c.update, "5.1");
    fresh.remove(c.previous);
    // A line that is no keyword is an error of the run, not of the start-up: the tool goes on past
    // the warning, logs the line and ends with 255.
    fresh.writeFile(c.script, "stray line\n");
    RunResult incomplete = fresh.runWithoutPrompts();
    EXPECT_EQ(beforeRun(incomplete), greetingWithoutPrompt() + warningBlock() + "\n");
    EXPECT_EQ(incomplete.err, previousUpdateMissing(c.previousNumber) + errorSummary(1, c.log));
    EXPECT_EQ(incomplete.status, 255);
    EXPECT_EQ(fresh.readFile(std::string("update/") + c.log),
              "Line 1, UNKNOWN: Keyword/parameter mismatch?\n    stray line\n");

    // An empty file is enough, since the previous script has to exist but its content does not
    // matter.
    fresh.writeFile(c.previous, "");
    fresh.writeFile(c.script, kOneLineScript);
    RunResult complete = fresh.runWithoutPrompts();
    EXPECT_EQ(complete.out, cleanRunAfter(greetingWithoutPrompt())) << c.update;
    EXPECT_EQ(complete.err, "");
    EXPECT_EQ(complete.status, 0);
    // Adding 7 to the pointer skips "update/", so "update/Update09.zrc" gives "Update09.zrc", the
    // name the script keeps in DOCUMENTS.
    EXPECT_EQ(fresh.readFile(std::string("DOCUMENTS/") + (c.script + 7)), kOneLineScript);
  }
}

// The check for a predecessor must be left out here rather than look for a script numbered 0.
TEST_F(StartupTest, UpdateOneNeedsNoPreviousScript) {
  collection.makeCollection(1, "5.1");
  collection.writeScript(1, kOneLineScript);
  RunResult result = collection.runWithoutPrompts();
  EXPECT_EQ(result.out, cleanRunAfter(greetingWithoutPrompt()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(StartupTest, HeaderLinesCountOnlyAmongTheFirstTenLines) {
  const std::string nineComments = ";\n;\n;\n;\n;\n;\n;\n;\n;\n";
  const struct {
    const char* name;
    std::string script;
    std::string versions;  // empty when no version check is made
  } cases[] = {
      {"line 10",
       "#ResultingVersion: 5.2\n" + nineComments.substr(2) + "#PreviousVersion: 4.9\nDELETE\n",
       versionLines("4.9", "5.1")},
      {"line 11", "#ResultingVersion: 5.2\n" + nineComments + "#PreviousVersion: 4.9\nDELETE\n",
       ""},
      {"lower case and blanks", " # previousversion :  5.1\n#RESULTINGVERSION:5.2\nDELETE\n",
       versionLines("5.1", "5.1")},
      {"later line wins",
       "#PreviousVersion: 4.9\n#ResultingVersion: 5.2\n"
       "#PreviousVersion: 5.1\nDELETE\n",
       versionLines("5.1", "5.1")},
      {"no resulting version", "#PreviousVersion: 4.9\nDELETE\n", ""},
  };
  for (const auto& c : cases) {
    CollectionFixture fresh;
    fresh.makeCollection(1, "5.1");
    fresh.writeScript(1, c.script);
    RunResult result = fresh.runWithoutPrompts();
    // The release found is 5.1 in every row, so a required 4.9 prints the version lines and the
    // warning block, a required 5.1 the version lines alone.
    bool warned = !c.versions.empty() && c.versions != versionLines("5.1", "5.1");
    EXPECT_EQ(beforeRun(result),
              greetingWithoutPrompt() + c.versions + (warned ? warningBlock() + "\n" : ""))
        << c.name;
    EXPECT_TRUE(endsWith(result.out, successText())) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
  }
}

TEST_F(StartupTest, ReleaseComesFromTheFirstDocumentationFileFound) {
  const std::string elevenLines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
  // A later "Released in 2004" undoes the 5.1 read before it, and a first file without a release
  // is not made up for by the second.
  const struct {
    const char* name;
    const char* zarcTxt;  // null: no such file
    const char* zrSidsTxt;
    const char* found;
  } cases[] = {
      {"line 3", "ZARC\n\nRelease 5.1\n", nullptr, "5.1"},
      {"Released resets", "Release 5.1\nReleased in 2004\n", nullptr, "CHECK FAILED"},
      {"blanks and case", "  R E L E A S E   5 . 0\n", nullptr, "5.0"},
      {"second name", nullptr, "release 4.9\n", "4.9"},
      {"first name wins", "no number here\n", "release 5.1\n", "CHECK FAILED"},
      {"line 12", nullptr, nullptr, "CHECK FAILED"},
  };
  for (const auto& c : cases) {
    CollectionFixture fresh;
    fresh.makeCollection(1, "5.1");
    // makeCollection() wrote this file; it has to go so that the files of the row are the ones
    // found.
    fresh.remove("DOCUMENTS/ZARC.txt");
    // The spelling differs from ZARC.txt to show that the name is matched without regard to case.
    if (c.zarcTxt != nullptr) fresh.writeFile("DOCUMENTS/zarc.TXT", c.zarcTxt);
    if (c.zrSidsTxt != nullptr) fresh.writeFile("DOCUMENTS/ZR_SIDS.txt", c.zrSidsTxt);
    if (c.zarcTxt == nullptr && c.zrSidsTxt == nullptr) {
      fresh.writeFile("DOCUMENTS/ZARC.txt", elevenLines + "Release 5.1\n");
    }
    fresh.writeScript(1, "#PreviousVersion: 5.1\n#ResultingVersion: 5.2\nDELETE\n");
    RunResult result = fresh.runWithoutPrompts();
    // The script requires 5.1, so a release that could not be read counts as a mismatch too.
    bool warned = std::string(c.found) != "5.1";
    EXPECT_EQ(beforeRun(result), greetingWithoutPrompt() + versionLines("5.1", c.found) +
                                     (warned ? warningBlock() + "\n" : ""))
        << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
  }
}

// The two warnings are the line on standard error and the block with its prompt on standard
// output. The script has no version headers, so the missing file warns by itself and no version
// lines are printed.
TEST_F(StartupTest, MissingDocumentationWarnsTwice) {
  collection.makeCollection(1, "5.1");
  collection.remove("DOCUMENTS/ZARC.txt");
  collection.writeScript(1, kOneLineScript);

  RunResult declined = collection.run("y\nn\n");
  EXPECT_EQ(declined.out, greetingAnsweredYes() + warningBlock() + "\n");
  EXPECT_EQ(declined.err,
            "Warning: ZARC documentation file ``ZARC.txt'' or ''zr_sids.txt'' not found.\n\n");
  EXPECT_EQ(declined.status, 0);

  // As with the version warning, yes is followed by two line ends and no by one. The declined run
  // left the script in place for this one.
  RunResult accepted = collection.run("y\ny\n");
  EXPECT_EQ(accepted.out, cleanRunAfter(greetingAnsweredYes() + warningBlock() + "\n\n"));
  EXPECT_EQ(accepted.status, 0);
}

}  // namespace
}  // namespace e2e
