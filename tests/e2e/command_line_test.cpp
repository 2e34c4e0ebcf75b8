// The options of the built tool: help and version answer at once, and every
// command line the tool cannot follow is refused before the banner, with the
// collection left as it was, even when no prompt would stop the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/collection_fixture.h"

namespace e2e {
namespace {

// If a refused command line ran the update after all, this script would delete Gone.sid and the
// tree comparison would show it.
constexpr const char kScript[] = "DELETE\nMUSICIANS/Gone.sid\n";
constexpr const char kHint[] = "Usage: zarc-update [OPTION]...\nTry 'zarc-update --help'.\n";

class CommandLineTest : public ::testing::Test {
 protected:
  // Number 1 has no previous update, so makeCollection puts just ZARC.txt into DOCUMENTS.
  CommandLineTest() {
    collection.makeCollection(1, "5.1");
    collection.writeFile("MUSICIANS/Gone.sid", "tune\n");
    collection.writeScript(1, kScript);
  }

  // An empty string still puts the variable into the tool's environment; leaving the optional
  // unset would leave it out.
  RunResult runWith(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.noPrompt = "";
    options.arguments = arguments;
    return collection.run(options);
  }

  CollectionFixture collection;
};

TEST_F(CommandLineTest, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
  std::string tree = collection.listTree();
  RunResult help = runWith({"--help"});
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test.
  EXPECT_EQ(help.out.rfind("Usage: zarc-update [OPTION]...\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("  -V, --version"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  -n, --dry-run"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  const std::vector<std::vector<std::string>> sameAsHelp = {{"-h"}, {"-h", "--help"}};
  for (const auto& arguments : sameAsHelp) {
    RunResult result = runWith(arguments);
    EXPECT_EQ(result.out, help.out) << arguments[0];
    EXPECT_EQ(result.status, 0) << arguments[0];
  }
  for (const char* option : {"-V", "--version"}) {
    RunResult result = runWith({option});
    EXPECT_EQ(result.out, "zarc-update 2.8.8\n") << option;
    EXPECT_EQ(result.err, "") << option;
    EXPECT_EQ(result.status, 0) << option;
  }
  EXPECT_EQ(collection.listTree(), tree);
}

TEST_F(CommandLineTest, AnythingElseIsRefusedWithStatusTwoBeforeTheBanner) {
  // Some cases pair a valid option with a bad one: "-hx" and "--version now" must be refused,
  // although "-h" and "--version" on their own are answered with status 0.
  const struct {
    std::vector<std::string> arguments;
    const char* problem;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--help=yes"}, "unrecognized option '--help=yes'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-hx"}, "invalid option -- 'x'"},
      {{"now"}, "unexpected argument 'now'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--version", "now"}, "unexpected argument 'now'"},
      {{"-n", "--log"}, "option '--log' needs a FILE"},
      {{"-n", "--changes="}, "option '--changes' needs a FILE"},
      {{"--log", "out.txt"}, "--log and --changes go with --dry-run only"},
      {{"-n", "--undo"}, "--dry-run and --undo do not go together"},
  };
  // The cases share one collection and one listing, so a change made by any of them shows up at
  // the end.
  std::string tree = collection.listTree();
  for (const auto& c : cases) {
    RunResult result = runWith(c.arguments);
    EXPECT_EQ(result.out, "") << c.problem;
    EXPECT_EQ(result.err, std::string("zarc-update: ") + c.problem + "\n" + kHint);
    EXPECT_EQ(result.status, 2) << c.problem;
  }
  EXPECT_EQ(collection.listTree(), tree);
  // The listing holds names without contents, so the script's bytes are compared separately.
  EXPECT_EQ(collection.readFile("update/Update01.zrc"), kScript);
}

// The counterpart to the refusals: with the same script and environment, an empty command line
// does delete the file, so the unchanged trees above mean something.
TEST_F(CommandLineTest, WithoutArgumentsTheUpdateRuns) {
  RunResult result = runWith({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(collection.exists("MUSICIANS/Gone.sid"));
}

}  // namespace
}  // namespace e2e
