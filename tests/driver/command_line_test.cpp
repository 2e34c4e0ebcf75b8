/*
 * Runs parseCommandLine over tables of argument lists, each passed through parse, which puts a
 * program name in front. Accepted lists are compared as one describe string, refused ones by the
 * problem text alone.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parsed options in one line, for comparing whole results.
std::string describe(const CommandLine& c) {
  // The flags come out in this fixed order, whatever their order among the words: --undo -h gives
  // "help undo".
  return std::string(c.help ? "help " : "") + (c.version ? "version " : "") +
         (c.dryRun ? "dry-run " : "") + (c.undo ? "undo " : "") + "log=" + c.logFile +
         " changes=" + c.changesFile;
}

bool parse(std::vector<const char*> words, CommandLine* result, std::string* problem) {
  // Word 0 is the program name, so an empty list still gives a count of 1.
  words.insert(words.begin(), "zarc-update");
  return parseCommandLine(static_cast<int>(words.size()), words.data(), result, problem);
}

TEST(CommandLineTest, OptionsAreReadInEveryAcceptedSpelling) {
  // The value of --log is taken as it stands: --log=--undo names a file and leaves undo off.
  const struct {
    std::vector<const char*> words;
    const char* expected;
  } cases[] = {
      {{}, "log= changes="},
      {{"-nV"}, "version dry-run log= changes="},
      {{"-n", "--log", "a.txt", "--changes=b.txt"}, "dry-run log=a.txt changes=b.txt"},
      {{"--dry-run", "--log=--undo"}, "dry-run log=--undo changes="},
      {{"--log", "-", "-n"}, "dry-run log=- changes="},
      {{"--undo", "-h"}, "help undo log= changes="},
  };
  for (const auto& c : cases) {
    CommandLine result;
    std::string problem;
    EXPECT_TRUE(parse(c.words, &result, &problem)) << problem;
    EXPECT_EQ(describe(result), c.expected);
  }
}

TEST(CommandLineTest, ProblemsAreNamed) {
  // Here "--" is an unknown option, not an end of options, and --changes with its value is still
  // refused without --dry-run.
  const struct {
    std::vector<const char*> words;
    const char* problem;
  } cases[] = {
      {{"--logs", "a"}, "unrecognized option '--logs'"},
      {{"--", "x"}, "unrecognized option '--'"},
      {{"-n", "--log"}, "option '--log' needs a FILE"},
      {{"--changes", "x"}, "--log and --changes go with --dry-run only"},
  };
  for (const auto& c : cases) {
    CommandLine result;
    std::string problem;
    EXPECT_FALSE(parse(c.words, &result, &problem)) << c.problem;
    EXPECT_EQ(problem, c.problem);
  }
}

}  // namespace
