// The file system of the running system, through its POSIX calls.
#pragma once

#include "collection/file_system.h"

namespace fsys {

// Adds no fields to FileSystem, so an object of this class carries no state of its own between
// calls.
class PosixFileSystem : public FileSystem {
 public:
  // The listing belongs to the caller and ends with the returned pointer, as does the file from
  // open.
  std::unique_ptr<Listing> list(const char* path) override;
  std::unique_ptr<OpenFile> open(const char* path, OpenMode mode) override;
  bool status(const char* path, bool followLinks, FileStatus* result) override;
  bool stampsFollowLocalClock(const char* path) override;
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool makeDirectory(const char* path) override;
  bool renameNoReplace(const char* from, const char* to) override;
  bool renameReplacing(const char* from, const char* to) override;
  bool changeMode(const char* path, mode_t permissions) override;
  // The target goes into a string that can grow, unlike finalTarget, which is bound by `capacity`.
  bool readLink(const char* path, std::string* target) override;
  bool makeHardLink(const char* existing, const char* link) override;
  bool finalTarget(const char* path, char* result, size_t capacity) override;
};

}  // namespace fsys
