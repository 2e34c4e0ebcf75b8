// The file system of the running system, through its POSIX calls.
#pragma once

#include <deque>
#include <unordered_set>

#include "fs/file_system.h"

namespace fsys {

// Linux's inotify. Only directories on the local file systems that
// stampsFollowLocalClock() names are watched: on network shares, FUSE and
// layered file systems, changes made elsewhere never reach this kernel's
// queue.
class InotifyWatch : public ChangeWatch {
 public:
  InotifyWatch() = default;
  ~InotifyWatch() override;
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  int watch(const char* path) override;
  // A watch given back is removed from the system only once more than
  // kIdleWatches wait, or when the system allows no new one: removing
  // watches one by one costs the system far more than closing the queue
  // with them at the end. Until then its reports still arrive, about a
  // directory no one asks after, and watching it again gives it back.
  void unwatch(int watch) override;
  void collect(void (*take)(const ChangeReport& report, void* context), void* context) override;

  static constexpr size_t kIdleWatches = 4096;

 private:
  void removeIdle(size_t keep);

  int fd_ = -1;
  bool started_ = false;
  // Watches given back but not yet removed, oldest first; `idleOrder_` may
  // also hold watches taken back into use since, which `idle_` does not.
  std::unordered_set<int> idle_;
  std::deque<int> idleOrder_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<Listing> list(const char* path) override;
  std::unique_ptr<Listing> listWatched(const char* path) override;
  std::unique_ptr<OpenFile> open(const char* path, OpenMode mode) override;
  bool status(const char* path, bool followLinks, FileStatus* result) override;
  bool stampsFollowLocalClock(const char* path) override;
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool makeDirectory(const char* path) override;
  bool renameNoReplace(const char* from, const char* to) override;
  bool renameReplacing(const char* from, const char* to) override;
  bool changeMode(const char* path, mode_t permissions) override;
  bool readLink(const char* path, std::string* target) override;
  bool makeHardLink(const char* existing, const char* link) override;
  bool finalTarget(const char* path, char* result, size_t capacity) override;
  bool mayReadAndWrite(const char* path) override;
  // One for the process, shared by every instance: they all see the same
  // disk.
  bool mayAccess(const char* path, int mode) override;
  ChangeWatch* changeWatch() override;

 private:
  // Set by the first refusal of a no-replace rename or of a hard link.
  bool noReplaceRefused_ = false;
  bool linksRefused_ = false;
};

}  // namespace fsys
