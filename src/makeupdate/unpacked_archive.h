// A collection with an update's archive unpacked over it, without unpacking
// anything: a file system that shows the archive's directories and files
// inside the collection's main directory and reads everything else from the
// file system below. It changes nothing; a dry run over it keeps the run's
// changes in memory.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "fs/file_system.h"

namespace makeupdate {

class UnpackedArchive : public fsys::FileSystem {
 public:
  // `collection` is the main directory, an absolute path on `disk`; the
  // update's directory in it is the working directory.
  UnpackedArchive(fsys::FileSystem& disk, const std::string& collection);

  // Paths relative to the archive's top, as "update/Update48.zrc"; the
  // directories above each must be added first.
  void addDirectory(const std::string& path);
  // A file that holds `bytes`, which must outlive the file system.
  void addFile(const std::string& path, const std::string* bytes);
  // A file that holds what `source` on the disk holds.
  void addCopy(const std::string& path, const std::string& source);

  std::unique_ptr<fsys::Listing> list(const char* path) override;
  std::unique_ptr<fsys::Listing> listWatched(const char* path) override;
  std::unique_ptr<fsys::OpenFile> open(const char* path, fsys::OpenMode mode) override;
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override;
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
  bool mayAccess(const char* path, int mode) override;
  std::string workingDirectory() override { return collection_ + "/update"; }
  // The disk's: what the archive adds never changes, and the disk's own
  // directories report their changes as ever.
  fsys::ChangeWatch* changeWatch() override { return disk_.changeWatch(); }

 private:
  struct File {
    const std::string* bytes = nullptr;
    std::string source;
    uint64_t size = 0;
    ino_t inode = 0;
  };
  struct Directory {
    std::set<std::string> names;
    ino_t inode = 0;
  };
  std::string absolute(const char* path);
  // The path relative to the archive's top when `path` is the main
  // directory or lies in its update directory, where the archive may hold
  // it; false where it lies elsewhere.
  bool inArchive(const std::string& absolutePath, std::string* relative) const;
  const File* fileAt(const std::string& absolutePath) const;
  const Directory* directoryAt(const std::string& absolutePath) const;
  bool refuse();

  fsys::FileSystem& disk_;
  std::string collection_;
  dev_t device_ = 0;
  ino_t nextInode_;
  std::map<std::string, File> files_;
  std::map<std::string, Directory> directories_;
};

}  // namespace makeupdate
