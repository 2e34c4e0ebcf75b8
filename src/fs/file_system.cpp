/*
 * Stands between callers and a FileSystem, turning away unusable paths and counting calls in one
 * process-wide counter. The free functions, File and DirectoryListing reach the system through
 * seam(), which does the counting for calls made on the system itself. File also remembers a
 * failure: after one, reads and writes are refused until open() resets it. A few FileSystem
 * methods are built here on top of its other operations.
 */
#include "fs/file_system.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fsys {

namespace {

bool named(const char* path) { return path != nullptr && path[0] != '\0'; }

uint64_t calls = 0;

// A call that reaches the file system.
FileSystem& seam(FileSystem& system) {
  ++calls;
  return system;
}

}  // namespace

uint64_t callsMade() { return calls; }

// Returns an empty string when getcwd fails, for instance because the path does not fit in
// PATH_MAX.
std::string FileSystem::workingDirectory() {
  char directory[PATH_MAX];
  return getcwd(directory, sizeof directory) != nullptr ? directory : "";
}

// Adds to the count without making a call.
void noteCallAround() { ++calls; }

bool FileSystem::mayAccess(const char* path, int mode) {
  FileStatus found;
  if (!status(path, true, &found)) return false;
  // Access is judged by the owner bits alone. R_OK | W_OK needs 0600, so a file with 0444 gives
  // EACCES, while for the superuser only an execute bit remains needed. A mode of 0 needs no bits,
  // so existing is enough.
  mode_t needed = ((mode & R_OK) != 0 ? S_IRUSR : 0) | ((mode & W_OK) != 0 ? S_IWUSR : 0) |
                  ((mode & X_OK) != 0 ? S_IXUSR : 0);
  // The superuser may read and write anything.
  if (geteuid() == 0) needed &= S_IXUSR;
  if ((found.permissions & needed) == needed) return true;
  errno = EACCES;
  return false;
}

// Returns the first entry in listing order that matches without regard to letter case. The name is
// copied to found_ because the listing ends on return; the pointer holds until a later match
// overwrites it.
const char* FileSystem::findEntry(const char* directory, const char* wanted) {
  DirectoryListing listing(*this, directory);
  for (const char* name = listing.next(); name != nullptr; name = listing.next()) {
    if (strcasecmp(name, wanted) == 0) {
      found_ = name;
      return found_.c_str();
    }
  }
  return nullptr;
}

DirectoryListing::DirectoryListing(FileSystem& system, const char* path, bool watched) {
  if (path == nullptr) return;
  listing_ = watched ? seam(system).listWatched(path) : seam(system).list(path);
}

DirectoryListing::~DirectoryListing() = default;

const char* DirectoryListing::next() {
  ++calls;
  if (listing_ == nullptr) return nullptr;
  // The listing reports trouble through failed_, which tells a broken-off listing from one that
  // reached its end.
  return listing_->next(&failed_);
}

File::~File() { close(); }

bool File::open(FileSystem& system, const char* path, Mode mode) {
  // Closing first lets one File be reused for several files; the result of that close is dropped.
  close();
  failed_ = false;
  if (!named(path)) return false;
  file_ = seam(system).open(path, mode);
  return file_ != nullptr;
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

// Returns 0 also when no file is open or an earlier call failed, so a caller needs failed() to
// learn of an error.
uint64_t File::read(void* buffer, uint64_t count) {
  ++calls;
  if (file_ == nullptr || failed_) return 0;
  return file_->read(buffer, count, &failed_);
}

bool File::write(const void* buffer, uint64_t count) {
  ++calls;
  // Refusing writes after a failure keeps later bytes from landing behind a gap.
  if (file_ == nullptr || failed_) return false;
  if (file_->write(buffer, count)) return true;
  failed_ = true;
  return false;
}

// A failure here leaves failed_ alone, so reading and writing can go on.
bool File::setPermissions(mode_t permissions) {
  ++calls;
  return file_ != nullptr && file_->setPermissions(permissions);
}

// Closing when nothing is open succeeds. The file is let go even if its close fails, and failed_
// is kept so that it can still be asked afterwards.
bool File::close() {
  ++calls;
  if (file_ == nullptr) return true;
  bool closed = file_->close();
  file_.reset();
  return closed;
}

int openForReadingError(FileSystem& system, const char* path) {
  if (!named(path)) return ENOENT;
  // Cleared so that an old errno is not taken for the reason; if the open fails without setting
  // one, EACCES stands in.
  errno = 0;
  std::unique_ptr<OpenFile> file = seam(system).open(path, OpenMode::kRead);
  if (file == nullptr) return errno != 0 ? errno : EACCES;
  file->close();
  return 0;
}

bool status(FileSystem& system, const char* path, bool followLinks, FileStatus* result) {
  return named(path) && seam(system).status(path, followLinks, result);
}

bool stampsFollowLocalClock(FileSystem& system, const char* path) {
  return named(path) && seam(system).stampsFollowLocalClock(path);
}

// Only null is stopped here and in the creating and renaming calls below; an empty path is counted
// and left to the system to answer.
bool removeFile(FileSystem& system, const char* path) {
  return path != nullptr && seam(system).removeFile(path);
}

bool removeDirectory(FileSystem& system, const char* path) {
  return path != nullptr && seam(system).removeDirectory(path);
}

bool makeDirectory(FileSystem& system, const char* path) {
  return path != nullptr && seam(system).makeDirectory(path);
}

bool renameNoReplace(FileSystem& system, const char* from, const char* to) {
  return from != nullptr && to != nullptr && seam(system).renameNoReplace(from, to);
}

bool renameReplacing(FileSystem& system, const char* from, const char* to) {
  return from != nullptr && to != nullptr && seam(system).renameReplacing(from, to);
}

bool finalTarget(FileSystem& system, const char* path, char* result, size_t capacity) {
  return named(path) && seam(system).finalTarget(path, result, capacity);
}

bool mayReadAndWrite(FileSystem& system, const char* path) {
  return named(path) && seam(system).mayReadAndWrite(path);
}

}  // namespace fsys
