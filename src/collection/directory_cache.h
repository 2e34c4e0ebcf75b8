// The directory cache: a layer of the file system that remembers, per
// directory, which entry each name matches first without regard to letter
// case.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_system.h"

namespace dircache {

// The wall clock compared with the directories' time stamps.
using Clock = timespec (*)();

// A file system that keeps the listings of the directories looked up in it
// (FileSystem::findEntry), so that resolving thousands of paths through the
// same large directories does not list them again for every path. What it
// answers is always what a fresh listing would give: every change made
// through it drops what it changed, and the changes of others come from the
// change reports of the file system below or from the directories' time
// stamps. Everything else passes through to the file system below.
class CachingFileSystem : public fsys::FileSystem {
 public:
  // With `clock` in place of the system's wall clock: a test's, to make a
  // listing trusted at once or never.
  explicit CachingFileSystem(fsys::FileSystem& inner, Clock clock = nullptr);
  ~CachingFileSystem() override;
  CachingFileSystem(const CachingFileSystem&) = delete;
  CachingFileSystem& operator=(const CachingFileSystem&) = delete;

  // The look-ups of one path's components in turn, with no call of the
  // tool between them (see fsys::callsMade), share the change reports
  // collected by the first.
  const char* findEntry(const char* directory, const char* wanted) override;
  // As of the reports collected last: a caller that relies on it between
  // look-ups must know that the tool changed nothing since (changesMade).
  fsys::EntryType knownType(const char* directory, const char* name) override;
  bool keptWatched(const char* directory) override;
  bool changesMade(uint64_t* count) override;

  std::unique_ptr<fsys::Listing> list(const char* path) override { return inner_.list(path); }
  std::unique_ptr<fsys::Listing> listWatched(const char* path) override {
    return inner_.listWatched(path);
  }
  std::unique_ptr<fsys::OpenFile> open(const char* path, fsys::OpenMode mode) override;
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override {
    return inner_.status(path, followLinks, result);
  }
  bool stampsFollowLocalClock(const char* path) override {
    return inner_.stampsFollowLocalClock(path);
  }
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool makeDirectory(const char* path) override;
  bool renameNoReplace(const char* from, const char* to) override;
  bool renameReplacing(const char* from, const char* to) override;
  bool changeMode(const char* path, mode_t permissions) override {
    return inner_.changeMode(path, permissions);
  }
  bool readLink(const char* path, std::string* target) override {
    return inner_.readLink(path, target);
  }
  bool makeHardLink(const char* existing, const char* link) override;
  bool finalTarget(const char* path, char* result, size_t capacity) override {
    return inner_.finalTarget(path, result, capacity);
  }
  bool mayReadAndWrite(const char* path) override { return inner_.mayReadAndWrite(path); }
  bool mayAccess(const char* path, int mode) override { return inner_.mayAccess(path, mode); }
  fsys::ChangeWatch* changeWatch() override { return inner_.changeWatch(); }
  std::string workingDirectory() override { return inner_.workingDirectory(); }

 private:
  class Cache;
  // After the tool changed the entries of the directory that holds `path`.
  void forgetParentOf(const char* path);
  // After a rename.
  void forgetParentsOf(const char* from, const char* to);

  fsys::FileSystem& inner_;
  std::unique_ptr<Cache> cache_;
  uint64_t changes_ = 0;
};

// A directory's time stamps only tell that it changed when the change falls
// into a later tick than the one they already show. A listing is therefore
// kept only when it began more than this long after the directory's last
// change (`status` as seen just before listing); any later change then
// carries a later stamp. Local Linux file systems stamp with the kernel's
// clock, whose tick is ten milliseconds at most. Elsewhere ticks are up to
// two seconds (FAT), and on a network share the stamps come from another
// machine's clock.
int64_t trustMarginNs(const fsys::FileStatus& status, bool stampsFollowLocalClock);

// The mount points that a table in the form of /proc/self/mountinfo names
// (the fifth field of each line), as absolute paths with their escapes
// undone, in the table's order.
std::vector<std::string> mountPointsIn(const std::string& mountinfo);

}  // namespace dircache
