// POSIX implementation of the file-system seam.
#include "collection/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collection/directory_cache.h"

namespace fsys {

DirectoryListing::DirectoryListing(const char* path) {
  if (path != nullptr) handle_ = opendir(path);
}

DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) closedir(static_cast<DIR*>(handle_));
}

const char* DirectoryListing::next() {
  if (handle_ == nullptr) return nullptr;
  errno = 0;
  struct dirent* entry = readdir(static_cast<DIR*>(handle_));
  if (entry == nullptr && errno != 0) failed_ = true;
  return entry != nullptr ? entry->d_name : nullptr;
}

File::~File() { close(); }

bool File::open(const char* path, Mode mode) {
  close();
  failed_ = false;
  if (path == nullptr || path[0] == '\0') return false;
  // Non-blocking, so that a named pipe in the way cannot stall the tool; it
  // changes nothing for the regular files that are accepted.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Mode::kCreateOrTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (mode == Mode::kCreateNew || mode == Mode::kCreateOrTruncate) dircache::forgetParentOf(path);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool File::size(uint64_t* size) {
  if (fd_ < 0) return false;
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    failed_ = true;
    return false;
  }
  *size = static_cast<uint64_t>(end);
  return true;
}

bool File::seek(uint64_t offset) {
  if (fd_ < 0) return false;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
    return false;
  }
  return true;
}

uint64_t File::read(void* buffer, uint64_t count) {
  if (fd_ < 0 || failed_) return 0;
  uint64_t done = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < count) {
    // Large requests are split: the system reads at most about 2 GiB at once.
    size_t piece = count - done > (1u << 30) ? (1u << 30) : static_cast<size_t>(count - done);
    ssize_t got = ::read(fd_, bytes + done, piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

bool File::write(const void* buffer, uint64_t count) {
  if (fd_ < 0 || failed_) return false;
  uint64_t done = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    size_t piece = count - done > (1u << 30) ? (1u << 30) : static_cast<size_t>(count - done);
    ssize_t put = ::write(fd_, bytes + done, piece);
    if (put < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    done += static_cast<uint64_t>(put);
  }
  return true;
}

bool File::sync() {
  if (fd_ < 0) return false;
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    failed_ = true;
    return false;
  }
  return true;
}

bool File::setPermissions(mode_t permissions) {
  if (fd_ < 0) return false;
  return fchmod(fd_, permissions) == 0;
}

bool File::close() {
  if (fd_ < 0) return true;
  int result = ::close(fd_);
  fd_ = -1;
  return result == 0;
}

bool status(const char* path, bool followLinks, FileStatus* result) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat info;
  int rc = followLinks ? stat(path, &info) : lstat(path, &info);
  if (rc != 0) return false;
  result->isRegular = S_ISREG(info.st_mode);
  result->isDirectory = S_ISDIR(info.st_mode);
  result->isSymbolicLink = S_ISLNK(info.st_mode);
  result->device = info.st_dev;
  result->inode = info.st_ino;
  result->permissions = info.st_mode & 07777;
  result->modified = info.st_mtim;
  result->changed = info.st_ctim;
  return true;
}

// The tool's own changes must be seen by the next path it resolves, whatever
// the directories' time stamps say.
bool removeFile(const char* path) {
  if (path == nullptr || unlink(path) != 0) return false;
  dircache::forgetParentOf(path);
  return true;
}

bool removeDirectory(const char* path) {
  if (path == nullptr) return false;
  dircache::forgetDirectory(path);
  if (rmdir(path) != 0) return false;
  dircache::forgetParentOf(path);
  return true;
}

bool makeDirectory(const char* path) {
  if (path == nullptr || mkdir(path, 0777) != 0) return false;
  dircache::forgetParentOf(path);
  return true;
}

static bool renameWithoutReplacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing: a hard link never
  // replaces either.
  if (link(from, to) == 0) {
    unlink(from);
    return true;
  }
  if (errno == EEXIST) return false;
  // Neither is offered (as on FAT disks): rename right after making sure
  // that nothing holds the name.
  struct stat info;
  if (lstat(to, &info) == 0 || errno != ENOENT) return false;
  return rename(from, to) == 0;
}

bool renameNoReplace(const char* from, const char* to) {
  if (!renameWithoutReplacing(from, to)) return false;
  dircache::forgetParentOf(from);
  dircache::forgetParentOf(to);
  return true;
}

bool renameReplacing(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || rename(from, to) != 0) return false;
  dircache::forgetParentOf(from);
  dircache::forgetParentOf(to);
  return true;
}

bool finalTarget(const char* path, char* result, size_t capacity) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return false;
  size_t length = strlen(resolved);
  bool fits = length < capacity;
  if (fits) memcpy(result, resolved, length + 1);
  free(resolved);
  return fits;
}

}  // namespace fsys
