// End-to-end runs of the script run loop: the progress display, keyword
// recognition and dispatch, the COPYRIGHT rule, and how a run finishes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/collection_fixture.h"
#include "e2e/tool_texts.h"

namespace e2e {
namespace {

std::string repeatedLine(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// A shorter text comes back whole: the subtraction would wrap around and substr would throw, where
// a failed comparison shows the output.
std::string finalBytes(const std::string& text, size_t count) {
  return text.size() < count ? text : text.substr(text.size() - count);
}

class RunLoopTest : public ::testing::Test {
 protected:
  // Update 1 of a collection at `release`, run without prompts.
  RunResult runScript(const std::string& script, const std::string& release = "5.1") {
    // Some tests put things into the collection before calling this, so making the collection has
    // to leave them in place.
    collection.makeCollection(1, release);
    collection.writeScript(1, script);
    return collection.runWithoutPrompts();
  }

  CollectionFixture collection;
};

TEST_F(RunLoopTest, ProgressShowsThePercentageReachedAtEachLineRead) {
  std::vector<int> lineByLine;
  // With 99 lines each line is worth one per cent, so every number from 1 to 99 shows once.
  for (int percent = 1; percent <= 99; ++percent) lineByLine.push_back(percent);
  // The step is one part in lines + 1: a single line shows 50. Nine lines have a step of 0.1, yet
  // the first two values are expected as 9 and 19, not 10 and 20.
  const struct {
    int lines;
    std::vector<int> shown;
  } cases[] = {
      {1, {50}},
      {9, {9, 19, 30, 40, 50, 60, 70, 80, 90}},
      {99, lineByLine},
  };
  for (const auto& c : cases) {
    // Each case needs its own collection: a successful run leaves Update01.zrc in DOCUMENTS, and a
    // second run of update 1 would fail on it.
    CollectionFixture fresh;
    fresh.makeCollection(1, "5.1");
    // A keyword without entries changes nothing, so only the number of lines affects the output.
    fresh.writeScript(1, repeatedLine("MKDIR", c.lines));
    RunResult result = fresh.runWithoutPrompts();
    EXPECT_EQ(result.out, greetingWithoutPrompt() + progress(c.shown) + successText()) << c.lines;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(RunLoopTest, SkippedLinesAreNotRedrawnByThemselves) {
  // Nine lines, a step of 0.1: the second pass shows line 2 at 19 % and then
  // skips to the end, a comment, without showing lines 3 to 9 on its way.
  RunResult result = runScript("MKDIR\n;\n\n \t\n#\n;\n\n;\n; the end");
  // A line of blanks and a tab is skipped like an empty one, and the last line counts although no
  // newline ends it.
  EXPECT_EQ(result.out, greetingWithoutPrompt() + progress({9, 19}) + successText());
  EXPECT_EQ(result.status, 0);
}

TEST_F(RunLoopTest, ScriptOfKeywordLinesMovesIntoDocumentsUnderTheBuiltName) {
  collection.makeCollection(7, "5.1");
  const std::string script = "; nothing to do\nDELETE\n  T I T\tLE \nCOPYRIGHT\n\nFLAGS\n";
  // The name differs in letter case from the one the tool builds, so the run must find the script
  // regardless of case and rename it while moving it.
  collection.writeFile("update/update07.ZRC", script);
  RunResult result = collection.runWithoutPrompts();
  // The 6 is the length of "100%" and its two newlines.
  EXPECT_EQ(finalBytes(result.out, successText().size() + 6), "100%\n\n" + successText());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The full listing also proves that a run without errors leaves no log behind in update.
  EXPECT_EQ(collection.listTree(),
            "DOCUMENTS/\n"
            "DOCUMENTS/Update06.zrc\n"
            "DOCUMENTS/Update07.zrc\n"
            "DOCUMENTS/ZARC.txt\n"
            "Vennick_Ada/\n"
            "update/\n");
  EXPECT_EQ(collection.readFile("DOCUMENTS/Update07.zrc"), script);
}

TEST_F(RunLoopTest, EntryLinesBeforeTheFirstKeywordAreLoggedUnderUnknown) {
  const std::string script = "; header\nMUSICIANS/A/Tune.sid\n  Title \nMKDIR\n";
  RunResult result = runScript(script);
  // Comment lines count, so the first stray line is number 2. The log puts four blanks before the
  // line as it stands, which makes six before "Title" with its own two.
  EXPECT_EQ(collection.errorLog(1),
            "Line 2, UNKNOWN: Keyword/parameter mismatch?\n"
            "    MUSICIANS/A/Tune.sid\n"
            "Line 3, UNKNOWN: Keyword/parameter mismatch?\n"
            "      Title \n");
  // Nothing follows the 100 %: the success text is left out when there were errors.
  EXPECT_EQ(finalBytes(result.out, 6), "100%\n\n");
  EXPECT_EQ(result.err, errorSummary(2, "Errors01.zrc"));
  EXPECT_EQ(result.status, 255);
  // A run with errors leaves the script in update, unchanged.
  EXPECT_EQ(collection.readFile("update/Update01.zrc"), script);
  EXPECT_FALSE(collection.exists("DOCUMENTS/Update01.zrc"));
}

TEST_F(RunLoopTest, KeywordsIgnoreWhiteSpaceButNotLetterCase) {
  // Read as a DELETE entry, the lower-case line names nothing to delete; had
  // the spaced line not been a keyword, it would have been a MKDIR entry.
  RunResult result = runScript("MKDIR\n D E L\tETE \nDelete\n");
  EXPECT_EQ(collection.errorLog(1),
            "Line 3, DELETE: File or directory not found.\n"
            "    Delete\n");
  EXPECT_EQ(result.err, errorSummary(1, "Errors01.zrc"));
  EXPECT_EQ(result.status, 255);
}

TEST_F(RunLoopTest, CopyrightEntriesArePassedOverFromRelease51) {
  RunResult result = runScript(
      "COPYRIGHT\nMUSICIANS/Missing.sid\n(C) 1987 Someone\nMUSICIANS/Missing.sid\n"
      "DELETE\nMUSICIANS/Gone.sid\n",
      "5.1");
  EXPECT_EQ(collection.errorLog(1),
            "Line 6, DELETE: File or directory not found.\n"
            "    MUSICIANS/Gone.sid\n");
  EXPECT_EQ(result.status, 255);
}

TEST_F(RunLoopTest, CopyrightEntriesRunAsReleasedEntriesBelowRelease51) {
  // Each entry takes its value line, though it reads like a keyword, so no
  // line here is ever a DELETE entry.
  runScript(
      "COPYRIGHT\nMUSICIANS/Missing.sid\nDELETE\nMUSICIANS/Gone.sid\nDELETE\n"
      "MUSICIANS/Gone.sid\n",
      "5.0");
  // The errors come two lines apart because an entry uses up its value line even when its file is
  // missing. They are logged under the keyword as the script wrote it, not as RELEASED.
  EXPECT_EQ(collection.errorLog(1),
            "Line 2, COPYRIGHT: File not found or permission denied.\n"
            "    MUSICIANS/Missing.sid\n"
            "Line 4, COPYRIGHT: File not found or permission denied.\n"
            "    MUSICIANS/Gone.sid\n"
            "Line 6, COPYRIGHT: File not found or permission denied.\n"
            "    MUSICIANS/Gone.sid\n");
}

TEST_F(RunLoopTest, ExistingScriptInDocumentsFailsTheUpdate) {
  collection.makeCollection(1, "5.1");
  collection.writeFile("DOCUMENTS/Update01.zrc", "an earlier copy\n");
  collection.writeScript(1, "MKDIR\n");
  RunResult result = collection.runWithoutPrompts();
  EXPECT_EQ(collection.errorLog(1),
            "Line 0, MKDIR: Destination file already exists.\n"
            "    ../DOCUMENTS/Update01.zrc\n");
  // The display runs to its end as in a good run, since the script is moved only after its lines
  // are done; just the success text is missing.
  EXPECT_EQ(result.out, greetingWithoutPrompt() + progress({50}));
  EXPECT_EQ(result.err, errorSummary(1, "Errors01.zrc"));
  EXPECT_EQ(result.status, 255);
  // Neither copy may be lost: the earlier one is not overwritten and the new one stays where it
  // was.
  EXPECT_EQ(collection.readFile("DOCUMENTS/Update01.zrc"), "an earlier copy\n");
  EXPECT_EQ(collection.readFile("update/Update01.zrc"), "MKDIR\n");
}

TEST_F(RunLoopTest, ErrorsGoToStandardErrorWhenTheLogCannotBeCreated) {
  // A directory under the log's name blocks its creation even for root, whom permission bits would
  // not stop.
  collection.makeDirectory("update/Errors01.zrc");
  RunResult result = runScript("stray\nMKDIR\n");
  // The entries look just as they would in the log, and the summary names no log file.
  EXPECT_EQ(result.err,
            "Line 1, UNKNOWN: Keyword/parameter mismatch?\n"
            "    stray\n" +
                errorSummaryWithoutLog(1));
  EXPECT_EQ(result.status, 255);
}

TEST_F(RunLoopTest, CleanRunSucceedsWhenTheLogCannotBeCreated) {
  collection.makeDirectory("update/Errors01.zrc");
  RunResult result = runScript("MKDIR\n");
  // With no error to report, the missing log must not affect the output, the status or the move of
  // the script.
  EXPECT_EQ(result.out, greetingWithoutPrompt() + progress({50}) + successText());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(collection.exists("DOCUMENTS/Update01.zrc"));
}

}  // namespace
}  // namespace e2e
