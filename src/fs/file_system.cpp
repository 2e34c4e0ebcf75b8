#include "fs/file_system.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "collection/directory_cache.h"
#include "fs/posix_file_system.h"

namespace fsys {

namespace {

FileSystem* given = nullptr;

bool named(const char* path) { return path != nullptr && path[0] != '\0'; }

uint64_t calls = 0;

// The file system, for a call that reaches it.
FileSystem& seam() {
  ++calls;
  return current();
}

}  // namespace

uint64_t callsMade() { return calls; }

std::string FileSystem::workingDirectory() {
  char directory[PATH_MAX];
  return getcwd(directory, sizeof directory) != nullptr ? directory : "";
}

void noteCallAround() { ++calls; }

FileSystem& current() {
  static PosixFileSystem system;
  return given != nullptr ? *given : system;
}

void use(FileSystem* fileSystem) { given = fileSystem; }

DirectoryListing::DirectoryListing(const char* path, bool watched) {
  if (path == nullptr) return;
  listing_ = watched ? seam().listWatched(path) : seam().list(path);
}

DirectoryListing::~DirectoryListing() = default;

const char* DirectoryListing::next() {
  ++calls;
  if (listing_ == nullptr) return nullptr;
  return listing_->next(&failed_);
}

File::~File() { close(); }

bool File::open(const char* path, Mode mode) {
  close();
  failed_ = false;
  if (!named(path)) return false;
  file_ = seam().open(path, mode);
  if (file_ == nullptr) return false;
  // The tool's own changes must be seen by the next path it resolves,
  // whatever the directories' time stamps say.
  if (mode == Mode::kCreateNew || mode == Mode::kCreateOrTruncate) dircache::forgetParentOf(path);
  return true;
}

bool File::size(uint64_t* size) {
  ++calls;
  if (file_ == nullptr) return false;
  if (file_->size(size)) return true;
  failed_ = true;
  return false;
}

bool File::seek(uint64_t offset) {
  ++calls;
  if (file_ == nullptr) return false;
  if (!file_->seek(offset)) {
    failed_ = true;
    return false;
  }
  return true;
}

uint64_t File::read(void* buffer, uint64_t count) {
  ++calls;
  if (file_ == nullptr || failed_) return 0;
  return file_->read(buffer, count, &failed_);
}

bool File::write(const void* buffer, uint64_t count) {
  ++calls;
  if (file_ == nullptr || failed_) return false;
  if (file_->write(buffer, count)) return true;
  failed_ = true;
  return false;
}

bool File::setPermissions(mode_t permissions) {
  ++calls;
  return file_ != nullptr && file_->setPermissions(permissions);
}

bool File::close() {
  ++calls;
  if (file_ == nullptr) return true;
  bool closed = file_->close();
  file_.reset();
  return closed;
}

int openForReadingError(const char* path) {
  if (!named(path)) return ENOENT;
  errno = 0;
  std::unique_ptr<OpenFile> file = seam().open(path, OpenMode::kRead);
  if (file == nullptr) return errno != 0 ? errno : EACCES;
  file->close();
  return 0;
}

bool status(const char* path, bool followLinks, FileStatus* result) {
  return named(path) && seam().status(path, followLinks, result);
}

bool stampsFollowLocalClock(const char* path) {
  return named(path) && seam().stampsFollowLocalClock(path);
}

bool removeFile(const char* path) {
  if (path == nullptr || !seam().removeFile(path)) return false;
  dircache::forgetParentOf(path);
  return true;
}

bool removeDirectory(const char* path) {
  if (path == nullptr) return false;
  dircache::forgetDirectory(path);
  if (!seam().removeDirectory(path)) return false;
  dircache::forgetParentOf(path);
  return true;
}

bool makeDirectory(const char* path) {
  if (path == nullptr || !seam().makeDirectory(path)) return false;
  dircache::forgetParentOf(path);
  return true;
}

bool renameNoReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || !seam().renameNoReplace(from, to)) return false;
  dircache::forgetParentsOf(from, to);
  return true;
}

bool renameReplacing(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || !seam().renameReplacing(from, to)) return false;
  dircache::forgetParentsOf(from, to);
  return true;
}

bool finalTarget(const char* path, char* result, size_t capacity) {
  return named(path) && seam().finalTarget(path, result, capacity);
}

bool mayReadAndWrite(const char* path) { return named(path) && seam().mayReadAndWrite(path); }

}  // namespace fsys
