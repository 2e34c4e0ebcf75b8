#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "sidtune/my_sid_tune.h"
#include "support/powerpacker_packer.h"
#include "support/scratch_directory.h"
#include "support/tune_builder.h"
#include "support/tune_snapshot.h"

namespace {

// Runs work in a child process and returns the text it produced. The child
// gives up root's rights first, so that file permissions bind it, and applies
// limit (such as a file size limit) to itself only.
std::string inChildProcess(
    const std::function<std::string()>& work, const std::function<void()>& limit = [] {}) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    limit();
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::string text = work();
    ssize_t ignored = write(channel[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(channel[1]);
  std::string text;
  char piece[256];
  ssize_t got;
  while ((got = read(channel[0], piece, sizeof piece)) > 0) text.append(piece, got);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

// Loads, saves over the same file and reports the result with the status.
std::string loadAndSave(const std::string& path, bool overwrite = true) {
  mySidTune tune(path.c_str());
  if (!tune.ok()) return std::string("load failed: ") + tune.statusText();
  bool saved = tune.saveToFile(path.c_str(), overwrite);
  return std::string(saved ? "saved" : "refused") + ": " + tune.statusText();
}

std::vector<uint8_t> versionOneTune() {
  TuneFields fields;
  fields.version = 1;
  fields.loadAddressInHeader = true;
  fields.name = "Old header";
  fields.data.assign(20, 0xEA);
  return buildTune(fields);
}

std::vector<uint8_t> normalised(const std::vector<uint8_t>& bytes) {
  mySidTune tune(bytes.data(), bytes.size());
  return writtenBytes(tune);
}

mode_t permissionsOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class TuneSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { collectionRelease = 39; }
  ScratchDirectory dir_;
};

TEST_F(TuneSaveTest, SaveReplacesTheTuneWithItsNormalisedFormAndKeepsItsPermissions) {
  const std::string tune = dir_.file("Tune.sid");
  writeBytes(tune, versionOneTune());
  chmod(tune.c_str(), 0640);
  EXPECT_EQ(loadAndSave(tune), "saved: No errors");
  EXPECT_EQ(readBytes(tune), normalised(versionOneTune()));
  EXPECT_EQ(permissionsOf(tune), 0640u);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"Tune.sid"});
}

TEST_F(TuneSaveTest, PackedTuneIsSavedUnpacked) {
  const std::string tune = dir_.file("Packed.sid");
  writeBytes(tune,
             testsupport::packPowerPacker(versionOneTune(), testsupport::PowerPackerLevel::kBest));
  EXPECT_EQ(loadAndSave(tune), "saved: No errors");
  EXPECT_EQ(readBytes(tune), normalised(versionOneTune()));
}

TEST_F(TuneSaveTest, SaveWithoutOverwriteCreatesNewFilesOnly) {
  const std::string tune = dir_.file("Tune.sid");
  writeBytes(tune, versionOneTune());
  EXPECT_EQ(loadAndSave(tune, false), "refused: ERROR: Could not create output file");
  EXPECT_EQ(readBytes(tune), versionOneTune());

  mySidTune loaded(tune.c_str());
  EXPECT_TRUE(loaded.saveToFile(dir_.file("Copy.sid").c_str(), false));
  EXPECT_EQ(readBytes(dir_.file("Copy.sid")), normalised(versionOneTune()));
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"Copy.sid", "Tune.sid"}));
}

TEST_F(TuneSaveTest, TuneThatFailedToLoadIsNeverSaved) {
  const std::string tune = dir_.file("Text.sid");
  writeBytes(tune, {'n', 'o', ' ', 't', 'u', 'n', 'e'});
  mySidTune loaded(tune.c_str());
  EXPECT_FALSE(loaded.saveToFile(tune.c_str(), true));
  EXPECT_STREQ(loaded.statusText(), "ERROR: Could not determine file format");
  EXPECT_FALSE(loaded.saveToFile(dir_.file("New.sid").c_str(), true));
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"Text.sid"});
}

TEST_F(TuneSaveTest, TuneReachedThroughSymbolicLinkIsReplacedAtItsTarget) {
  ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("links").c_str(), 0755), 0);
  writeBytes(dir_.file("real/Tune.sid"), versionOneTune());
  ASSERT_EQ(symlink("../real/Tune.sid", dir_.file("links/Tune.sid").c_str()), 0);
  EXPECT_EQ(loadAndSave(dir_.file("links/Tune.sid")), "saved: No errors");
  struct stat info;
  ASSERT_EQ(lstat(dir_.file("links/Tune.sid").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(readBytes(dir_.file("real/Tune.sid")), normalised(versionOneTune()));
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"links", "real"}));
  EXPECT_EQ(directoryEntries(dir_.file("real")), std::vector<std::string>{"Tune.sid"});
}

TEST_F(TuneSaveTest, TemporaryFileLeftByAnEarlierCrashIsReplaced) {
  const std::string tune = dir_.file("Tune.sid");
  writeBytes(tune, versionOneTune());
  writeBytes(dir_.file(".Tune.sid.zarc-tmp"), {'h', 'a', 'l', 'f'});
  EXPECT_EQ(loadAndSave(tune), "saved: No errors");
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"Tune.sid"});
}

TEST_F(TuneSaveTest, SaveThatCannotCompleteLeavesTheTuneAndNoTemporaryFile) {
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
  const std::string tune = dir_.file("Tune.sid");
  for (const auto& c : cases) {
    chmod(dir_.path().c_str(), 0700);
    chmod(tune.c_str(), 0600);
    writeBytes(tune, versionOneTune());
    chmod(tune.c_str(), c.tunePermissions);
    chmod(dir_.path().c_str(), c.directoryPermissions);
    auto limit = [&] {
      if (!c.diskFull) return;
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit fileSize = {64, 64};
      setrlimit(RLIMIT_FSIZE, &fileSize);
    };
    EXPECT_EQ(inChildProcess([&] { return loadAndSave(tune); }, limit), c.expected) << c.name;
    EXPECT_EQ(readBytes(tune), versionOneTune()) << c.name;
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"Tune.sid"}) << c.name;
  }
}

}  // namespace
