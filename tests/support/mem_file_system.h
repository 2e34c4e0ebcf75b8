// A file system held in memory, for tests that run the tool's parts in the
// test's own process: directories, regular files with their bytes and
// permission bits, and hard links; no symbolic links and no change
// notification. Paths are taken from a working directory of its own, with
// "." and ".." resolved by their text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "fs/file_system.h"

namespace testsupport {

class MemFileSystem : public fsys::FileSystem {
 public:
  // An empty root, and the working directory `working` (an absolute path)
  // made with every directory above it.
  explicit MemFileSystem(const std::string& working = "/");

  // Writes a file, making the directories above it.
  void put(const std::string& path, const std::string& bytes, mode_t permissions = 0644);
  void putDirectory(const std::string& path);
  // Every path below `root` with what it holds, one line each in name order:
  // "path/" for a directory, "path=bytes (mode)" for a file, and
  // " [links N]" for a file with more than one name.
  std::string tree(const std::string& root = "/") const;
  // Every path below `root`, absolute, with what it holds: "/" for a
  // directory, else the file's permission bits in octal, a blank and its
  // bytes.
  std::map<std::string, std::string> entries(const std::string& root = "/") const;
  // The bytes of the file at `path`; "" where there is none.
  std::string bytesOf(const std::string& path) const;
  bool exists(const std::string& path) const;

  // Copies the real directory `from` with everything in it to `to`.
  void putTree(const std::string& from, const std::string& to);
  // A power failure as an ordered file system (ext4, XFS, Btrfs) may leave
  // it: every change stays, but each undo journal (a file named "journal"
  // below a directory ".zarc-undo") keeps only what its last flush made
  // durable. Returns the bytes the journals kept and the bytes they held.
  std::pair<uint64_t, uint64_t> cutJournals();

  // How often a file was flushed, of all files and of those whose path ends
  // with `suffix`.
  uint64_t flushes(const std::string& suffix = "") const;
  // Makes hard links and no-replace renames fail as on exFAT through FUSE.
  void refuseLinks() { linksRefused_ = true; }
  uint64_t linkAttempts() const { return linkAttempts_; }

  std::unique_ptr<fsys::Listing> list(const char* path) override;
  std::unique_ptr<fsys::OpenFile> open(const char* path, fsys::OpenMode mode) override;
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override;
  bool stampsFollowLocalClock(const char*) override { return false; }
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool makeDirectory(const char* path) override;
  bool renameNoReplace(const char* from, const char* to) override;
  bool renameReplacing(const char* from, const char* to) override;
  bool changeMode(const char* path, mode_t permissions) override;
  bool readLink(const char* path, std::string* target) override;
  bool makeHardLink(const char* existing, const char* link) override;
  bool finalTarget(const char* path, char* result, size_t capacity) override;
  std::string workingDirectory() override { return working_; }

  struct Node;

 private:
  std::string absolute(const char* path) const;
  // The node at `path` and, where asked, the directory that holds its name;
  // nullptr with errno set where there is none.
  std::shared_ptr<Node> find(const std::string& path, std::shared_ptr<Node>* parent = nullptr,
                             std::string* name = nullptr) const;
  std::shared_ptr<Node> newNode(bool directory, mode_t permissions);
  void touch(Node& node);
  bool rename(const char* from, const char* to, bool replacing);

  std::string working_;
  std::shared_ptr<Node> root_;
  uint64_t nextInode_ = 1;
  int64_t clock_ = 1'000'000'000;
  bool linksRefused_ = false;
  uint64_t linkAttempts_ = 0;
  std::map<std::string, uint64_t> flushes_;
  friend class MemFile;
};

}  // namespace testsupport
