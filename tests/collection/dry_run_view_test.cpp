/*
 * Drives a DryRunView laid over the real file system and checks that later calls through the view
 * see the changes made through it, while the disk below stays as it was. Tests put their starting
 * files on disk with the support helpers, change them through the view, and compare what the view
 * then answers with fixed text or with the disk itself. The fixture's helpers turn contents and
 * listings into plain strings, so that one comparison covers bytes, order and a refused open.
 */
#include "collection/dry_run_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "collection/posix_file_system.h"
#include "support/temp_dir.h"

namespace {

using fsys::DryRunView;
using fsys::OpenMode;
using testsupport::makeDirectories;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Every path below the directory with its kind, mode, size and time stamp:
// what must not move while the view works.
std::string diskState(const std::string& root) {
  std::string state;
  fsys::PosixFileSystem disk;
  // Directories still to visit are kept on a stack instead of recursing. Nothing is sorted, so two
  // snapshots compare equal only if the disk lists an unchanged directory in the same order both
  // times.
  std::vector<std::string> pending = {root};
  while (!pending.empty()) {
    std::string directory = pending.back();
    pending.pop_back();
    auto listing = disk.list(directory.c_str());
    bool failed = false;
    for (const char* name = listing->next(&failed); name != nullptr;
         name = listing->next(&failed)) {
      std::string entry = name;
      // Following either of these would put a directory already visited back on the stack, and the
      // walk would never end.
      if (entry == "." || entry == "..") continue;
      std::string path = directory + "/" + entry;
      struct stat info;
      // lstat describes a symbolic link itself, so a link to a directory is recorded but not
      // walked into.
      lstat(path.c_str(), &info);
      // A subdirectory's own time stamp is recorded too, so a file made and removed again inside
      // it can still show up as a difference.
      state += path + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_size) +
               " " + std::to_string(info.st_mtim.tv_nsec) + "\n";
      if (S_ISDIR(info.st_mode)) pending.push_back(path);
    }
  }
  return state;
}

class DryRunViewTest : public ::testing::Test {
 protected:
  DryRunViewTest() : view(disk) {}

  std::string at(const std::string& relative) const { return root.at(relative); }

  // True only if open, write and close all succeed; the chain stops at the first failure. With the
  // default mode an existing name is expected to be refused, so rewriting a file needs
  // kCreateOrTruncate.
  bool write(const std::string& relative, const std::string& bytes,
             OpenMode mode = OpenMode::kCreateNew) {
    auto file = view.open(at(relative).c_str(), mode);
    return file != nullptr && file->write(bytes.data(), bytes.size()) && file->close();
  }

  std::string read(const std::string& relative) {
    auto file = view.open(at(relative).c_str(), OpenMode::kRead);
    if (file == nullptr) return "<none>";
    uint64_t size = 0;
    file->size(&size);
    std::string bytes(size, '\0');
    bool failed = false;
    // The string is cut to the count that one read call returns, so a short read shows as a
    // mismatch instead of being padded with zero bytes.
    bytes.resize(file->read(bytes.data(), size, &failed));
    return failed ? "<failed>" : bytes;
  }

  // The names a listing of the view gives, in its order, without dots.
  std::string listing(const std::string& relative) {
    auto names = view.list(at(relative).c_str());
    if (names == nullptr) return "<none>";
    std::string text;
    bool failed = false;
    for (const char* name = names->next(&failed); name != nullptr; name = names->next(&failed)) {
      std::string entry = name;
      if (entry != "." && entry != "..") text += entry + " ";
    }
    return text;
  }

  TempDir root;
  // Members are built in the order declared, so disk has to stand before view, whose constructor
  // is given it.
  fsys::PosixFileSystem disk;
  DryRunView view;
};

TEST_F(DryRunViewTest, ChangesStayInTheViewWhereLaterReadsSeeThem) {
  writeFile(at("A/Old.sid"), "old tune");
  writeFile(at("A/Keep.sid"), "kept");
  // Taken after the setup files are written and before the first call on the view, so any later
  // difference comes from the view.
  std::string before = diskState(root.path());

  EXPECT_TRUE(view.makeDirectory(at("B").c_str()));
  EXPECT_TRUE(write("B/.New.sid.tmp", "new tune"));
  EXPECT_TRUE(view.renameNoReplace(at("B/.New.sid.tmp").c_str(), at("B/New.sid").c_str()));
  EXPECT_TRUE(view.removeFile(at("A/Old.sid").c_str()));

  EXPECT_EQ(read("B/New.sid"), "new tune");
  EXPECT_EQ(read("A/Old.sid"), "<none>");
  EXPECT_EQ(read("A/Keep.sid"), "kept");
  EXPECT_EQ(listing("A"), "Keep.sid ");
  EXPECT_EQ(listing("B"), "New.sid ");
  fsys::FileStatus status;
  EXPECT_TRUE(view.status(at("B").c_str(), true, &status) && status.isDirectory);
  EXPECT_FALSE(view.status(at("B/.New.sid.tmp").c_str(), false, &status));
  EXPECT_EQ(diskState(root.path()), before);
}

TEST_F(DryRunViewTest, NewNamesFollowTheDisksInTheOrderMadeAndARewriteKeepsItsPlace) {
  writeFile(at("D/one"), "1");
  writeFile(at("D/two"), "2");
  // The disk may list the two names in either order, so its order is captured here rather than
  // assumed.
  std::string diskOrder = listing("D");
  EXPECT_TRUE(write("D/zeta", "z"));
  EXPECT_TRUE(write("D/alpha", "a"));
  EXPECT_TRUE(write("D/.one.tmp", "1 again"));
  // The replaced name keeps its old place although its bytes are new. If the disk gives "two one
  // ", the result is "two one zeta alpha "; zeta before alpha shows that new names are not sorted.
  EXPECT_TRUE(view.renameReplacing(at("D/.one.tmp").c_str(), at("D/one").c_str()));
  EXPECT_EQ(listing("D"), diskOrder + "zeta alpha ");
  EXPECT_EQ(read("D/one"), "1 again");
}

TEST_F(DryRunViewTest, RefusesWhatTheSystemWouldRefuse) {
  writeFile(at("F/file"), "x");
  makeDirectories(at("Empty"));
  // File names on common systems hold at most 255 bytes. This one is a byte too long, and
  // substr(1) below gives the longest name that must still be accepted.
  std::string longName(256, 'n');
  EXPECT_FALSE(write("Missing/file", "x"));
  EXPECT_FALSE(write("F/file", "x"));
  EXPECT_FALSE(write("F/" + longName, "x"));
  EXPECT_TRUE(write("F/" + longName.substr(1), "x"));
  // Refused because F is not empty. The cases after it cover a directory given to removeFile, a
  // name already taken, and a parent that is a file.
  EXPECT_FALSE(view.removeDirectory(at("F").c_str()));
  EXPECT_FALSE(view.removeFile(at("Empty").c_str()));
  EXPECT_FALSE(view.makeDirectory(at("F/file").c_str()));
  EXPECT_FALSE(view.makeDirectory(at("F/file/sub").c_str()));
  EXPECT_TRUE(write("F/other", "y"));
  EXPECT_FALSE(view.renameNoReplace(at("F/other").c_str(), at("F/file").c_str()));
  EXPECT_FALSE(view.renameReplacing(at("F/other").c_str(), at("Empty").c_str()));
  EXPECT_TRUE(view.removeDirectory(at("Empty").c_str()));
  EXPECT_FALSE(view.removeDirectory(at("Empty").c_str()));
  // Both refused renames must have left their source in place with its bytes.
  EXPECT_EQ(read("F/other"), "y");
}

TEST_F(DryRunViewTest, CopiesAndRewritesReadBackExactly) {
  // A copy streams the bytes it read; a tune save writes a new header before
  // the old file's tail. Both must read back byte for byte.
  std::string tune(70000, '\0');
  // i * 7 alone repeats every 256 bytes, which would make all 16384-byte pieces start alike.
  // Adding i / 251 sets them apart: byte 0 is 0 and byte 16384 is 65, so a repeated or swapped
  // piece is noticed.
  for (size_t i = 0; i < tune.size(); ++i) tune[i] = static_cast<char>(i * 7 + i / 251);
  writeFile(at("T/Tune.sid"), tune);
  {
    auto source = view.open(at("T/Tune.sid").c_str(), OpenMode::kRead);
    auto target = view.open(at("T/Copy.sid").c_str(), OpenMode::kCreateNew);
    std::string piece(16384, '\0');
    bool failed = false;
    // 70000 bytes are four full pieces and a last one of 4464, so the write must use the count
    // read, not the buffer size.
    for (uint64_t got; (got = source->read(piece.data(), piece.size(), &failed)) > 0;) {
      ASSERT_TRUE(target->write(piece.data(), got));
    }
  }
  EXPECT_EQ(read("T/Copy.sid"), tune);

  std::string image = read("T/Copy.sid");
  std::string rewritten = "NEWHEADER" + image.substr(124);
  {
    auto target = view.open(at("T/.Tune.sid.tmp").c_str(), OpenMode::kCreateNew);
    // The split falls inside the old tail: 9 header bytes and 3991 of the tail go first, and the
    // second write must continue exactly there.
    ASSERT_TRUE(target->write(rewritten.data(), 4000));
    ASSERT_TRUE(target->write(rewritten.data() + 4000, rewritten.size() - 4000));
  }
  ASSERT_TRUE(view.renameReplacing(at("T/.Tune.sid.tmp").c_str(), at("T/Tune.sid").c_str()));
  EXPECT_EQ(read("T/Tune.sid"), rewritten);
  std::string bytes;
  EXPECT_TRUE(view.writtenBytes(at("T/Tune.sid").c_str(), &bytes));
  EXPECT_EQ(bytes, rewritten);
  EXPECT_FALSE(view.writtenBytes(at("T/Missing.sid").c_str(), &bytes));
  // This reads the disk directly, where the original tune must remain even though the view now
  // gives the rewritten one.
  EXPECT_EQ(readFile(at("T/Tune.sid")), tune);
}

TEST_F(DryRunViewTest, ChangesListEveryDifferenceOnce) {
  writeFile(at("Gone.sid"), "gone");
  writeFile(at("Same.sid"), "same");
  writeFile(at("Edited.sid"), "before");
  writeFile(at("Mode.sid"), "mode");
  makeDirectories(at("OldDir"));
  writeFile(at("Swap"), "a file that becomes a directory");
  makeDirectories(at("Skip"));

  EXPECT_TRUE(view.removeFile(at("Gone.sid").c_str()));
  // Rewriting a file with the bytes it already had is no difference, so Same.sid is missing from
  // the expected list.
  EXPECT_TRUE(write("Same.sid", "same", OpenMode::kCreateOrTruncate));
  EXPECT_TRUE(write("Edited.sid", "after", OpenMode::kCreateOrTruncate));
  {
    auto file = view.open(at("Mode.sid").c_str(), OpenMode::kCreateOrTruncate);
    // The bytes stay the same here, so the M for this file comes from the permissions alone.
    ASSERT_TRUE(file != nullptr && file->write("mode", 4) && file->setPermissions(0600));
  }
  EXPECT_TRUE(view.removeDirectory(at("OldDir").c_str()));
  EXPECT_TRUE(view.makeDirectory(at("NewDir").c_str()));
  EXPECT_TRUE(write("NewDir/Inside.sid", "in"));
  EXPECT_TRUE(view.removeFile(at("Swap").c_str()));
  // One path changes kind, which takes two entries: the file removed, then the directory added.
  EXPECT_TRUE(view.makeDirectory(at("Swap").c_str()));
  EXPECT_TRUE(write("Skip/record", "not listed"));
  EXPECT_TRUE(write("Temporary", "made and gone"));
  EXPECT_TRUE(view.removeFile(at("Temporary").c_str()));

  std::string listed;
  for (const DryRunView::Change& change :
       view.changesBelow(root.path().c_str(), at("Skip").c_str())) {
    listed +=
        std::string(1, change.mark) + " " + change.path + (change.isDirectory ? "/" : "") + "\n";
  }
  // Entries come in path order, not in the order of the calls above. Skip is left out by the
  // second argument, and Temporary because it existed neither before nor after.
  EXPECT_EQ(listed,
            "M Edited.sid\n"
            "- Gone.sid\n"
            "M Mode.sid\n"
            "+ NewDir/\n"
            "+ NewDir/Inside.sid\n"
            "- OldDir/\n"
            "- Swap\n"
            "+ Swap/\n");
}

}  // namespace
