// The built zarc-make-update on real trees: its command line, the sample
// update made anew from the releases before and after it and applied by the
// built zarc-update, and a release it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/collection_fixture.h"
#include "e2e/tree_diff.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

const std::string kSample = std::string(ZARC_SOURCE_DIR) + "/examples/collection";

// A scratch directory (the fixture's main directory) that holds OLD, NEW,
// OUT and the collection the update is applied to, side by side.
class MakeUpdateTest : public ::testing::Test {
 protected:
  RunResult makeUpdate(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.executable = ZARC_MAKE_UPDATE_BINARY;
    options.programPath = ZARC_MAKE_UPDATE_BINARY;
    options.arguments = arguments;
    options.workingDirectory = ".";
    return work.run(options);
  }

  RunResult updateIn(const std::string& collection, std::vector<std::string> arguments = {}) {
    RunOptions options;
    options.noPrompt = "1";
    options.arguments = std::move(arguments);
    options.workingDirectory = collection + "/update";
    return work.run(options);
  }

  // The sample as it stands before its update.
  void copySample(const std::string& to) const {
    fs::copy(kSample, work.path(to), fs::copy_options::recursive);
  }

  // The names in the scratch directory, for seeing that a refusal left
  // nothing beside what was there.
  std::string topLevel() const {
    std::string names;
    for (const auto& entry : fs::directory_iterator(work.root())) {
      names += entry.path().filename().string() + "\n";
    }
    return names;
  }

  CollectionFixture work;
};

// What a collection holds apart from its update directory and the update's
// script in DOCUMENTS: names, kinds and bytes, without permission bits.
std::string content(const std::string& root) {
  std::string text;
  for (const auto& [path, entry] : snapshotTree(root)) {
    if (path == "update" || path.rfind("update/", 0) == 0) continue;
    if (path == "DOCUMENTS/Update48.zrc") continue;
    text += path + (entry.kind == EntryKind::kDirectory ? "/" : " = " + entry.content) + "\n";
  }
  return text;
}

TEST_F(MakeUpdateTest, CommandLine) {
  RunResult none = makeUpdate({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Usage"), std::string::npos) << none.err;

  RunResult help = makeUpdate({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;

  RunResult version = makeUpdate({"-V"});
  EXPECT_EQ(version.status, 0);
  ASSERT_GT(version.out.size(), 17u) << version.out;
  EXPECT_EQ(version.out.substr(0, 17), "zarc-make-update ") << version.out;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.out[17]))) << version.out;

  RunResult unknown = makeUpdate({"--bogus", "old", "new", "out"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_FALSE(work.exists("out"));
}

// The sample's own update, run by the tool, gives NEW; the update made from
// OLD and NEW, unpacked over another copy of OLD and run there, must give
// NEW again.
TEST_F(MakeUpdateTest, RemakesTheSampleUpdate) {
  copySample("old");
  copySample("new");
  RunResult sample = updateIn("new");
  ASSERT_EQ(sample.status, 0) << sample.out << sample.err;

  const std::string oldContent = content(work.path("old"));
  const std::string newContent = content(work.path("new"));
  RunResult made = makeUpdate({"old", "new", "out"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_TRUE(work.exists("out/update/Update48.zrc")) << made.out;
  // Making the update reads both releases and changes neither.
  EXPECT_EQ(content(work.path("old")), oldContent);
  EXPECT_EQ(content(work.path("new")), newContent);

  copySample("c");
  // The sample's own update directory goes, as a user's would after its run.
  work.remove("c/update");
  fs::copy(work.path("out"), work.path("c"),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  RunResult applied = updateIn("c");
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err << "\n"
                               << work.readFile("c/update/Errors48.zrc") << "\n"
                               << work.readFile("out/update/Update48.zrc");
  EXPECT_EQ(content(work.path("c")), newContent);
  EXPECT_EQ(work.readFile("c/DOCUMENTS/Update48.zrc"), work.readFile("out/update/Update48.zrc"));

  RunResult undone = updateIn("c", {"--undo"});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(content(work.path("c")), oldContent);
}

TEST_F(MakeUpdateTest, WithToolBringsTheToolBesideIt) {
  copySample("old");
  copySample("new");
  ASSERT_EQ(updateIn("new").status, 0);
  // The program looks for zarc-update beside itself.
  fs::create_directories(work.path("bin"));
  fs::copy_file(ZARC_MAKE_UPDATE_BINARY, work.path("bin/zarc-make-update"));
  fs::copy_file(ZARC_UPDATE_BINARY, work.path("bin/zarc-update"));
  RunOptions options;
  options.executable = work.path("bin/zarc-make-update");
  options.programPath = work.path("bin/zarc-make-update");
  options.arguments = {"--with-tool", "old", "new", "out"};
  options.workingDirectory = ".";
  RunResult made = work.run(options);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(work.readFile("out/update/zarc-update"), work.readFile("bin/zarc-update"));
}

TEST_F(MakeUpdateTest, AnUnreadableFileIsRefusedAndNothingWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  for (const char* release : {"old", "new"}) {
    SCOPED_TRACE(release);
    copySample("old");
    copySample("new");
    work.writeFile("new/GAMES/Arcade/Blaster.sid", "changed\n");
    std::string unreadable = std::string(release) + "/GAMES/Arcade/Meteor_Storm.sid";
    ASSERT_EQ(chmod(work.path(unreadable).c_str(), 0), 0);
    std::string before = topLevel();
    RunResult made = makeUpdate({"old", "new", "out"});
    EXPECT_EQ(made.status, 2) << made.out << made.err;
    EXPECT_NE(made.err, "");
    EXPECT_FALSE(work.exists("out"));
    EXPECT_EQ(topLevel(), before);
    chmod(work.path(unreadable).c_str(), 0644);
    work.remove("old");
    work.remove("new");
    work.remove("out");
  }
}

TEST_F(MakeUpdateTest, AnExistingOutIsRefused) {
  copySample("old");
  copySample("new");
  ASSERT_EQ(updateIn("new").status, 0);
  work.writeFile("out/keep.txt", "mine\n");
  std::string before = topLevel();
  RunResult made = makeUpdate({"old", "new", "out"});
  EXPECT_EQ(made.status, 2) << made.out << made.err;
  EXPECT_EQ(topLevel(), before);
  EXPECT_FALSE(work.exists("out/update"));
  EXPECT_EQ(work.readFile("out/keep.txt"), "mine\n");
}

}  // namespace
}  // namespace e2e
