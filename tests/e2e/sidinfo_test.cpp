// zarc-sidinfo run as a program: one block per tune, errors for the other
// files, its options and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/collection_fixture.h"
#include "support/powerpacker_packer.h"
#include "support/tune_builder.h"

namespace {

using testsupport::buildTune;
using testsupport::TuneFields;

// Copies byte for byte, zero bytes included, since tunes are binary while the fixture takes a
// std::string. The braces pick the iterator-range constructor, because vector iterators cannot
// turn into single chars.
std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Names in the arguments are relative to the working directory ".", which has to be where
// writeFile() puts the files; the program path is what the expected messages start with. Without
// an input the tool finds standard input at its end at once, which the test of "-" uses.
e2e::RunResult runSidinfo(const e2e::CollectionFixture& files,
                          const std::vector<std::string>& arguments,
                          const std::string& input = "") {
  e2e::RunOptions options;
  options.executable = ZARC_SIDINFO_BINARY;
  options.programPath = "zarc-sidinfo";
  options.arguments = arguments;
  options.input = input;
  options.workingDirectory = ".";
  return files.run(options);
}

// The file names, the empty lines between blocks and the lines of `label`.
std::string outline(const std::string& output, const std::string& label) {
  std::istringstream lines(output);
  std::string line, kept;
  while (std::getline(lines, line)) {
    // Details are indented by two spaces, so a first character other than a space marks a file
    // name. The colon closes the label: with "packed" the line "  packed:         no" stays and a
    // "  format:" line goes.
    if (line.empty() || line[0] != ' ' || line.rfind("  " + label + ":", 0) == 0) {
      // getline() took the line end away, so it is put back; a last line without one would gain it
      // here.
      kept += line + "\n";
    }
  }
  return kept;
}

TEST(SidinfoTest, TunesGetABlockAndOtherFilesAnError) {
  e2e::CollectionFixture files;
  TuneFields fields;
  fields.name = "Packed";
  fields.data = std::vector<uint8_t>(64, 0xEA);
  files.writeFile("packed.sid", bytesOf(testsupport::packPowerPacker(
                                    buildTune(fields), testsupport::PowerPackerLevel::kFast)));
  fields.name = "Plain";
  files.writeFile("plain.sid", bytesOf(buildTune(fields)));
  files.writeFile("notes.txt", "not a tune at all\n");

  // The packed tune comes before the plain one, so anything kept from unpacking would show in the
  // second block. The two names that fail must cost the status, 1, but not the blocks of the
  // tunes.
  e2e::RunResult result = runSidinfo(files, {"packed.sid", "notes.txt", "plain.sid", "gone.sid"});
  EXPECT_EQ(result.status, 1);
  // The packer's state of one file must not leak into the next.
  EXPECT_EQ(outline(result.out, "packed"),
            "packed.sid\n"
            "  packed:         yes (PowerPacker: fast compression)\n"
            "\n"
            "plain.sid\n"
            "  packed:         no\n");
  EXPECT_EQ(result.err,
            "zarc-sidinfo: notes.txt: is not a PSID or RSID tune\n"
            "zarc-sidinfo: gone.sid: No such file or directory\n");
}

TEST(SidinfoTest, ReleaseDecidesWhetherFreePagesAreChecked) {
  e2e::CollectionFixture files;
  TuneFields fields;
  // Pages $10 to $1F hold the tune itself.
  fields.freePageStart = 0x10;
  // The range runs from start to start + count - 1, here $10 + $10 - 1 = $1F, the 16 pages shown
  // further down.
  fields.freePageCount = 0x10;
  files.writeFile("tune.sid", bytesOf(buildTune(fields)));

  // Without --release the overlap is checked and the tune refused; 3.8 leaves the check out and
  // 3.9 makes it again, so the border lies between these two. The calls also cover both spellings:
  // the version as the next argument and behind "=".
  e2e::RunResult today = runSidinfo(files, {"tune.sid"});
  EXPECT_EQ(today.status, 1);
  EXPECT_EQ(today.err, "zarc-sidinfo: tune.sid: is not a PSID or RSID tune\n");

  e2e::RunResult old = runSidinfo(files, {"--release", "3.8", "tune.sid"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(outline(old.out, "free pages"), "tune.sid\n  free pages:     $10-$1F (16 pages)\n");
  EXPECT_EQ(runSidinfo(files, {"--release=3.9", "tune.sid"}).status, 1);
}

TEST(SidinfoTest, CommandLineMistakesAndInformation) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* out;
    const char* errFirstLine;
  };
  // Status 2 is for mistakes on the command line, 1 for files that fail. No tune.sid is created
  // here, so a tool that opened files before judging its options would report a missing file
  // instead. With --release as the last argument the version is empty, hence the blank that ends
  // that message.
  const Case cases[] = {
      {{}, 2, "", "zarc-sidinfo: no tune file named"},
      {{"--frobnicate", "tune.sid"}, 2, "", "zarc-sidinfo: unknown option: --frobnicate"},
      {{"tune.sid", "--release"},
       2,
       "",
       "zarc-sidinfo: --release needs a version such as 5.1, not: "},
      {{"--release=new", "tune.sid"},
       2,
       "",
       "zarc-sidinfo: --release needs a version such as 5.1, not: new"},
      {{"-x", "tune.sid"}, 2, "", "zarc-sidinfo: unknown option: -x"},
      {{"--version"}, 0, "zarc-sidinfo 2.8.8\n", ""},
      {{"-V"}, 0, "zarc-sidinfo 2.8.8\n", ""},
  };
  e2e::CollectionFixture files;
  for (const Case& c : cases) {
    e2e::RunResult result = runSidinfo(files, c.arguments);
    std::string context = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(result.status, c.status) << context;
    EXPECT_EQ(result.out, c.out) << context;
    // Just the first line is compared, so what may follow it is left open. For empty error output
    // find() gives npos and substr() returns the whole, still empty, text.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.errFirstLine) << context;
  }
  // Help stays out of the table because its text is compared by its start alone; the short option
  // then has to print exactly the same.
  e2e::RunResult help = runSidinfo(files, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zarc-sidinfo [--release VERSION] FILE...\n", 0), 0u) << help.out;
  e2e::RunResult shortHelp = runSidinfo(files, {"-h"});
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, help.out);
  EXPECT_EQ(shortHelp.err, "");
}

// The output of a run over one named file, as if that file had been named
// `shownAs`.
std::string renamedBlocks(const std::string& output, const std::string& name,
                          const std::string& shownAs) {
  // The name has to be the first line, so that the cut below takes it and nothing else:
  // "packed.sid" followed by its details becomes "-" followed by the same details.
  EXPECT_EQ(output.rfind(name + "\n", 0), 0u) << output;
  return shownAs + output.substr(name.size());
}

TEST(SidinfoTest, DashReadsOneTuneFromStandardInput) {
  e2e::CollectionFixture files;
  TuneFields fields;
  fields.name = "Piped";
  fields.data = std::vector<uint8_t>(64, 0xEA);
  std::string packed = bytesOf(
      testsupport::packPowerPacker(buildTune(fields), testsupport::PowerPackerLevel::kFast));
  files.writeFile("packed.sid", packed);
  e2e::RunResult named = runSidinfo(files, {"packed.sid"});
  // The comparisons below are built from this output, so the test stops here if the run failed.
  ASSERT_EQ(named.status, 0) << named.err;

  // Through a pipe it must read to the end, unpack and report like the file.
  e2e::RunResult piped = runSidinfo(files, {"-"}, packed);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, renamedBlocks(named.out, "packed.sid", "-"));
  EXPECT_EQ(piped.err, "");

  // "-" is an operand, not an option, so "--" leaves it alone; once read to
  // its end, standard input holds nothing for a second "-".
  e2e::RunResult twice = runSidinfo(files, {"--", "-", "-"}, packed);
  // One failing operand is enough for status 1, while the block of the first "-" is printed as
  // before.
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.out, piped.out);
  EXPECT_EQ(twice.err, "zarc-sidinfo: -: is empty\n");

  e2e::RunResult nothing = runSidinfo(files, {"-"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "zarc-sidinfo: -: is empty\n");

  e2e::RunResult text = runSidinfo(files, {"-"}, "not a tune at all\n");
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "zarc-sidinfo: -: is not a PSID or RSID tune\n");
}

// A file that cannot be loaded, how it is made and what the tool says of it.
struct UnreadableCase {
  // Becomes part of the test's name, so it must be unique in the table and made of characters
  // gtest allows there.
  const char* name;
  const char* argument;
  // Runs on the new collection before the tool does. A plain function pointer is enough because
  // the lambdas in the table capture nothing.
  void (*prepare)(const e2e::CollectionFixture& files);
  const char* reason;
  // chmod takes nothing from root, who reads every file.
  bool deniedOnlyToOthers = false;
};

// Names the case in gtest's messages, not its bytes.
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

void writeTune(const e2e::CollectionFixture& files) {
  files.writeFile("tune.sid", bytesOf(buildTune(TuneFields())));
}

// What the name leads to decides the reason, not how it is spelled. The named pipe has no writer,
// and a blocking open for reading would wait for one, so the tool must learn the kind of file
// without getting stuck there.
const UnreadableCase kUnreadableCases[] = {
    {"Directory", "songs", [](const e2e::CollectionFixture& f) { f.makeDirectory("songs"); },
     "Is a directory"},
    // The name is followed to what it names.
    {"LinkToDirectory", "link",
     [](const e2e::CollectionFixture& f) {
       f.makeDirectory("songs");
       // A relative link target is looked up from the link's own directory, so "songs" means the
       // directory made beside it.
       ASSERT_EQ(symlink("songs", f.path("link").c_str()), 0);
     },
     "Is a directory"},
    {"Missing", "gone.sid", [](const e2e::CollectionFixture&) {}, "No such file or directory"},
    {"DanglingLink", "link",
     [](const e2e::CollectionFixture& f) {
       ASSERT_EQ(symlink("gone.sid", f.path("link").c_str()), 0);
     },
     "No such file or directory"},
    {"EmptyName", "", [](const e2e::CollectionFixture&) {}, "No such file or directory"},
    {"BelowAFile", "tune.sid/inner.sid", writeTune, "Not a directory"},
    {"Unreadable", "tune.sid",
     [](const e2e::CollectionFixture& f) {
       writeTune(f);
       // Has to follow the writing, since an ordinary user could not open a file of mode 0 to fill
       // it.
       ASSERT_EQ(chmod(f.path("tune.sid").c_str(), 0), 0);
     },
     "Permission denied", true},
    {"Empty", "empty.sid", [](const e2e::CollectionFixture& f) { f.writeFile("empty.sid", ""); },
     "is empty"},
    {"Device", "/dev/null", [](const e2e::CollectionFixture&) {}, "is not a regular file"},
    {"NamedPipe", "pipe",
     [](const e2e::CollectionFixture& f) { ASSERT_EQ(mkfifo(f.path("pipe").c_str(), 0600), 0); },
     "is not a regular file"},
};

class SidinfoUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(SidinfoUnreadableTest, IsNamedWithTheReason) {
  const UnreadableCase& c = GetParam();
  if (c.deniedOnlyToOthers && geteuid() == 0) GTEST_SKIP() << "root reads every file";
  e2e::CollectionFixture files;
  c.prepare(files);
  files.writeFile("other.sid", bytesOf(buildTune(TuneFields())));

  // The failing name comes first, so the block of other.sid proves that the tool went on behind
  // it.
  e2e::RunResult result = runSidinfo(files, {c.argument, "other.sid"});
  EXPECT_EQ(result.status, 1);
  // The whole error output must be this one line. The empty name leaves nothing between the
  // separators: "zarc-sidinfo: : No such file or directory".
  EXPECT_EQ(result.err, std::string("zarc-sidinfo: ") + c.argument + ": " + c.reason + "\n");
  // The files behind it are still shown.
  EXPECT_EQ(outline(result.out, "format"),
            "other.sid\n  format:         PlaySID one-file format (PSID)\n");
}

INSTANTIATE_TEST_SUITE_P(Files, SidinfoUnreadableTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                           // Gives names such as
                           // Files/SidinfoUnreadableTest.IsNamedWithTheReason/NamedPipe in place
                           // of a running number.
                           return std::string(info.param.name);
                         });

}  // namespace
