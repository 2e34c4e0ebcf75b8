// What a dry run itself shows: the entries as they arise, the report in place
// of the summary, the notes for the script's writer, its output files even
// when the start-up ends the run, and that it never waits for an answer.
#include <gtest/gtest.h>

#include <string>

#include "e2e/collection_fixture.h"
#include "e2e/tool_texts.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

constexpr int kUpdate = 48;

constexpr const char kScript[] =
    "DELETE\n"
    "Missing.sid\n"
    "TITEL\n"
    "MOVE\n"
    "A/Tune.sid\n"
    "B/New/\n"
    "INITPLAY\n"
    "B/New/Tune.sid\n"
    "$1000,1003\n";

void makeCase(CollectionFixture& collection) {
  collection.makeCollection(kUpdate, "5.0");
  collection.writeFile("A/Tune.sid", "no tune at all\n");
  collection.makeDirectory("B");
  collection.writeScript(kUpdate, kScript);
}

// Sets neither input nor ZARC_NO_PROMPT, so the tool finds its standard input already at its end.
RunResult dryRun(const CollectionFixture& collection, std::vector<std::string> arguments) {
  RunOptions options;
  arguments.insert(arguments.begin(), "--dry-run");
  options.arguments = arguments;
  return collection.run(options);
}

// Two equal collections are needed because the real run uses its copy up. Its error log is the
// expected standard error of the dry run.
TEST(DryRunOutputTest, ReportsEntriesAndNotesInPlaceOfTheSummary) {
  CollectionFixture dry, real;
  makeCase(dry);
  makeCase(real);
  std::string tree = dry.listTree();
  RunResult predicted = dryRun(dry, {});
  RunResult done = real.runWithoutPrompts();

  std::string log = real.errorLog(kUpdate);
  // Without this check, two runs that logged nothing would agree and prove little.
  ASSERT_NE(log, "");
  EXPECT_EQ(predicted.err, log);
  EXPECT_EQ(predicted.status, done.status);
  EXPECT_EQ(predicted.status, 255);
  std::string progressEnd = "100%\n\n";
  // The last "100%" and its blank line divide the output: what follows is the report, and what
  // precedes it must equal the real run's output up to the same point.
  std::string report = predicted.out.substr(predicted.out.rfind(progressEnd) + progressEnd.size());
  EXPECT_EQ(report,
            "Dry run: nothing was changed. The update would\n"
            "add 2 files, change 0 files, remove 1 file,\n"
            "make 1 directory, remove 0 directories, and log 4 errors.\n"
            "\n"
            "Notes on lines that are valid but may not say what was meant:\n"
            "Line 3: ``TITEL'' is taken as a path, not as the keyword TITLE.\n"
            "Line 6: the directory ``B/New/'' is made only because the line ends with a "
            "separator.\n"
            "Line 9: the value ``$1000,1003'' has a number that begins with ``$'', which reads "
            "as 0.\n");
  EXPECT_EQ(predicted.out.substr(0, predicted.out.rfind(progressEnd)),
            done.out.substr(0, done.out.rfind(progressEnd)));
  EXPECT_EQ(dry.listTree(), tree);
}

TEST(DryRunOutputTest, WithALogFileTheEntriesGoThereInstead) {
  CollectionFixture dry;
  makeCase(dry);
  testsupport::TempDir outputs;
  RunResult predicted = dryRun(dry, {"--log", outputs.at("log")});
  EXPECT_EQ(predicted.err, "");
  EXPECT_NE(testsupport::readFile(outputs.at("log")), "");
  EXPECT_FALSE(dry.exists("update/Errors48.zrc"));
}

// The collection has no update script, which ends the run at start-up. Both output files begin
// with old text, so finding them empty shows that they were cleared even then.
TEST(DryRunOutputTest, AStartUpThatEndsTheRunLeavesEmptyOutputsAndItsStatus) {
  CollectionFixture dry;
  dry.makeCollection(kUpdate, "5.0");
  testsupport::TempDir outputs;
  testsupport::writeFile(outputs.at("log"), "an older prediction");
  testsupport::writeFile(outputs.at("changes"), "an older prediction");
  RunResult predicted =
      dryRun(dry, {"--log", outputs.at("log"), "--changes=" + outputs.at("changes")});
  EXPECT_EQ(predicted.err, "Error: No ZARC update script file ``UpdateXY.zrc'' found.\n");
  EXPECT_EQ(predicted.status, 255);
  EXPECT_EQ(testsupport::readFile(outputs.at("log")), "");
  EXPECT_EQ(testsupport::readFile(outputs.at("changes")), "");
}

TEST(DryRunOutputTest, PromptsAreShownButNeverWaitedFor) {
  CollectionFixture dry;
  makeCase(dry);
  // Takes away the directory that makeCollection made for update 48, which brings up the message
  // expected below.
  dry.remove("MUSICIANS/V/Vennick_Ada");
  RunOptions options;
  options.arguments = {"-n"};
  // Answers that would decline if they were read. The report at the end shows that the run went on
  // regardless.
  options.input = "n\nn\n";
  RunResult predicted = dry.run(options);
  EXPECT_EQ(predicted.out.rfind(greetingWithoutPrompt(), 0), 0u) << predicted.out;
  EXPECT_NE(predicted.err.find(std::string("Ada Vennick directory not detected!")),
            std::string::npos);
  EXPECT_NE(predicted.out.find("Dry run: nothing was changed."), std::string::npos);
}

}  // namespace
}  // namespace e2e
