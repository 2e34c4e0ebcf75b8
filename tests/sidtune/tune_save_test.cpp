/*
 * Checks saving a tune to disk: which bytes are written, when an existing file may be replaced,
 * and what remains in the directory after success or refusal. Tests usually write a tune into the
 * fixture's own directory, pass it through loadAndSave, and compare the file with normalised or
 * with its earlier bytes. Directory listings reveal leftover temporary files. Cases that depend on
 * permissions or a size limit do their saving in a child process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "script/version.h"
#include "sidtune/my_sid_tune.h"
#include "support/file_size_limit.h"
#include "support/powerpacker_packer.h"
#include "support/temp_dir.h"
#include "support/tune_builder.h"
#include "support/tune_snapshot.h"

namespace {

// The collection release the tunes of these tests belong to.
Version testRelease = 0;

using testsupport::buildTune;
using testsupport::entriesOf;
using testsupport::readTuneFile;
using testsupport::TempDir;
using testsupport::TuneFields;
using testsupport::writeTuneFile;
using testsupport::writtenBytes;

// Runs work in a child process and returns the text it produced. The child
// gives up root's rights first, so that file permissions bind it, and any
// limit that work sets binds the child alone.
std::string inChildProcess(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // The group has to go first, because after setuid the process may no longer change it. If
    // either call fails the child exits with 2, and the parent returns "child failed" instead of a
    // result obtained with root's rights.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::string text = work();
    ssize_t ignored = write(channel[1], text.data(), text.size());
    (void)ignored;
    // _exit keeps the child from running on into the rest of the test and from flushing buffers or
    // running exit handlers inherited from the parent.
    _exit(0);
  }
  // While the parent holds its own copy of the write end, read would never report the end of the
  // text and the loop below would hang.
  close(channel[1]);
  std::string text;
  char piece[256];
  ssize_t got;
  while ((got = read(channel[0], piece, sizeof piece)) > 0) text.append(piece, got);
  close(channel[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so a child with more text than the pipe holds is not
  // blocked for ever.
  waitpid(child, &status, 0);
  // A child ended by a signal counts as failed too, whatever text it had sent.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

// Loads, saves over the same file and reports the result with the status.
std::string loadAndSave(const std::string& path, bool overwrite = true) {
  // The text tells three results apart: "load failed", "refused" and "saved". After a save attempt
  // the status is read from the same tune, so it shows the reason for a refusal.
  mySidTune tune(testsupport::disk(), path.c_str(), testRelease);
  if (!tune.ok()) return std::string("load failed: ") + tune.statusText();
  bool saved = tune.saveToFile(testsupport::disk(), path.c_str(), overwrite);
  return std::string(saved ? "saved" : "refused") + ": " + tune.statusText();
}

// Tests compare a file with these bytes to show it was left alone, and with their normalised form
// to show it was replaced.
std::vector<uint8_t> versionOneTune() {
  TuneFields fields;
  fields.version = 1;
  fields.loadAddressInHeader = true;
  fields.name = "Old header";
  fields.data.assign(20, 0xEA);
  return buildTune(fields);
}

// Expected bytes come from a tune loaded from memory and passed to writtenBytes. Comparisons with
// them show that saving agrees with that output, not that the output itself is right.
std::vector<uint8_t> normalised(const std::vector<uint8_t>& bytes) {
  mySidTune tune(bytes.data(), bytes.size(), testRelease);
  return writtenBytes(tune);
}

mode_t permissionsOf(const std::string& path) {
  // The mask drops the file type and keeps the set-id and sticky bits. stat follows links, and a
  // failed call gives 0.
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class TuneSaveTest : public ::testing::Test {
 protected:
  // loadAndSave and normalised read testRelease, so it has to be set before a test body runs.
  void SetUp() override { testRelease = 39; }
  testsupport::TempDir dir_;
};

TEST_F(TuneSaveTest, SaveReplacesTheTuneWithItsNormalisedFormAndKeepsItsPermissions) {
  const std::string tune = dir_.at("Tune.sid");
  writeTuneFile(tune, versionOneTune());
  // With the common umask 022 a new file would get 0644, so finding 0640 afterwards shows that the
  // mode was carried over.
  chmod(tune.c_str(), 0640);
  EXPECT_EQ(loadAndSave(tune), "saved: No errors");
  EXPECT_EQ(readTuneFile(tune), normalised(versionOneTune()));
  EXPECT_EQ(permissionsOf(tune), 0640u);
  EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"Tune.sid"});
}

TEST_F(TuneSaveTest, TuneWithTheLongestNameADirectoryHoldsIsSaved) {
  // The length includes ".sid". A temporary name such as ".Tune.sid.zarc-tmp" adds 10 characters,
  // so 240 becomes 250 and fits a 255 character limit, while 250 and 255 would exceed it.
  for (size_t length : {240, 250, 255}) {
    const std::string tune = dir_.at(std::string(length - 4, 't') + ".sid");
    writeTuneFile(tune, versionOneTune());
    EXPECT_EQ(loadAndSave(tune), "saved: No errors") << length;
    EXPECT_EQ(readTuneFile(tune), normalised(versionOneTune())) << length;
    std::remove(tune.c_str());
  }
  EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{});
}

TEST_F(TuneSaveTest, PackedTuneIsSavedUnpacked) {
  const std::string tune = dir_.at("Packed.sid");
  writeTuneFile(
      tune, testsupport::packPowerPacker(versionOneTune(), testsupport::PowerPackerLevel::kBest));
  EXPECT_EQ(loadAndSave(tune), "saved: No errors");
  EXPECT_EQ(readTuneFile(tune), normalised(versionOneTune()));
}

TEST_F(TuneSaveTest, SaveWithoutOverwriteCreatesNewFilesOnly) {
  const std::string tune = dir_.at("Tune.sid");
  writeTuneFile(tune, versionOneTune());
  EXPECT_EQ(loadAndSave(tune, false), "refused: ERROR: Could not create output file");
  EXPECT_EQ(readTuneFile(tune), versionOneTune());

  mySidTune loaded(testsupport::disk(), tune.c_str(), testRelease);
  // The refusal above depends on the existing file, not on the flag alone: without overwrite a new
  // name is accepted.
  EXPECT_TRUE(loaded.saveToFile(testsupport::disk(), dir_.at("Copy.sid").c_str(), false));
  EXPECT_EQ(readTuneFile(dir_.at("Copy.sid")), normalised(versionOneTune()));
  // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(entriesOf(dir_.path()), (std::vector<std::string>{"Copy.sid", "Tune.sid"}));
}

TEST_F(TuneSaveTest, TuneThatFailedToLoadIsNeverSaved) {
  const std::string tune = dir_.at("Text.sid");
  writeTuneFile(tune, {'n', 'o', ' ', 't', 'u', 'n', 'e'});
  mySidTune loaded(testsupport::disk(), tune.c_str(), testRelease);
  // Overwriting is allowed here, so the failed load alone causes the refusal, and the status must
  // still name the load error.
  EXPECT_FALSE(loaded.saveToFile(testsupport::disk(), tune.c_str(), true));
  EXPECT_STREQ(loaded.statusText(), "ERROR: Could not determine file format");
  EXPECT_FALSE(loaded.saveToFile(testsupport::disk(), dir_.at("New.sid").c_str(), true));
  EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"Text.sid"});
}

TEST_F(TuneSaveTest, TuneReachedThroughSymbolicLinkIsReplacedAtItsTarget) {
  ASSERT_EQ(mkdir(dir_.at("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.at("links").c_str(), 0755), 0);
  writeTuneFile(dir_.at("real/Tune.sid"), versionOneTune());
  // A relative target is resolved from the directory of the link, hence the "../".
  ASSERT_EQ(symlink("../real/Tune.sid", dir_.at("links/Tune.sid").c_str()), 0);
  EXPECT_EQ(loadAndSave(dir_.at("links/Tune.sid")), "saved: No errors");
  struct stat info;
  // lstat looks at the link itself. Renaming a new file onto the link's path would have put a
  // regular file there and left the real tune unchanged.
  ASSERT_EQ(lstat(dir_.at("links/Tune.sid").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(readTuneFile(dir_.at("real/Tune.sid")), normalised(versionOneTune()));
  EXPECT_EQ(entriesOf(dir_.path()), (std::vector<std::string>{"links", "real"}));
  EXPECT_EQ(entriesOf(dir_.at("real")), std::vector<std::string>{"Tune.sid"});
}

TEST_F(TuneSaveTest, TemporaryFileLeftByAnEarlierCrashIsReplaced) {
  const std::string tune = dir_.at("Tune.sid");
  writeTuneFile(tune, versionOneTune());
  // This must match the temporary name that saving uses for Tune.sid; otherwise the file would
  // survive and the listing below would fail.
  writeTuneFile(dir_.at(".Tune.sid.zarc-tmp"), {'h', 'a', 'l', 'f'});
  EXPECT_EQ(loadAndSave(tune), "saved: No errors");
  EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"Tune.sid"});
}

TEST_F(TuneSaveTest, SaveThatCannotCompleteLeavesTheTuneAndNoTemporaryFile) {
  // The wide modes matter because a child that gave up root is no longer the owner. A read-only
  // tune in a writable directory could still be replaced by a rename, which needs only directory
  // rights, so its own mode has to be respected.
  struct {
    const char* name;
    mode_t tunePermissions;
    mode_t directoryPermissions;
    bool diskFull;
    const char* expected;
  } const cases[] = {
      {"read-only directory", 0666, 0555, false, "refused: ERROR: Could not create output file"},
      {"read-only tune", 0444, 0777, false, "refused: ERROR: Could not create output file"},
      {"disk full after 64 bytes", 0666, 0777, true, "refused: ERROR: File I/O error"},
  };
  const std::string tune = dir_.at("Tune.sid");
  for (const auto& c : cases) {
    // The previous row may have left both read-only, so access is restored before the tune is
    // rewritten. In the first row the tune does not exist yet and its chmod has no effect.
    chmod(dir_.path().c_str(), 0700);
    chmod(tune.c_str(), 0600);
    writeTuneFile(tune, versionOneTune());
    chmod(tune.c_str(), c.tunePermissions);
    chmod(dir_.path().c_str(), c.directoryPermissions);
    std::string result = inChildProcess([&] {
      if (!c.diskFull) return loadAndSave(tune);
      // Since 64 bytes are fewer than a PSID header takes, writing breaks off part way, after the
      // output file could be created.
      testsupport::FileSizeLimit fullDisk(64);
      return loadAndSave(tune);
    });
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(readTuneFile(tune), versionOneTune()) << c.name;
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"Tune.sid"}) << c.name;
  }
  // Gives the directory back to its owner alone, writable whichever row came last.
  chmod(dir_.path().c_str(), 0700);
}

}  // namespace
