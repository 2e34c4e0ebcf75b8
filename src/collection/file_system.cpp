// POSIX implementation of the file-system seam.
#include "collection/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "collection/directory_cache.h"

#ifdef ZARC_FAULT_INJECTION
#include <signal.h>

#include <cinttypes>
#include <map>
#include <string>
#endif

namespace fsys {

namespace faults {
const char* const kKindNames[kKindCount] = {"list",  "open", "read",   "write",  "sync", "close",
                                            "chmod", "stat", "rename", "remove", "mkdir"};
}  // namespace faults

namespace {

using faults::Kind;

#ifdef ZARC_FAULT_INJECTION

struct FaultPlan {
  bool active = false;  // counting or failing at all
  bool kill = false;
  bool fromThenOn = false;
  int kind = -1;
  uint64_t number = 0;
  int error = 0;
  uint64_t counts[faults::kKindCount] = {};
  uint64_t total = 0;
  std::string countsFile;
  // The paths of the open files, so that a report names the file a read or
  // a write failed on.
  std::map<int, std::string> openFiles;
};

FaultPlan& plan();

// Whether the directory cache keeps a listing depends on how long ago each
// directory changed, so with the wall clock the calls of a run, which the
// plans count, would vary with the machine's speed. The test tool sees a
// clock that never lets a listing be kept, so every look-up lists afresh;
// built with ZARC_FAULT_KEEP_LISTINGS, one that keeps every listing at once.
timespec pinnedClock() {
#ifdef ZARC_FAULT_KEEP_LISTINGS
  return timespec{4'000'000'000, 0};
#else
  return timespec{0, 0};
#endif
}

const dircache::Clock kWallClock = dircache::setClock(pinnedClock);

void writeCounts() {
  const FaultPlan& p = plan();
  int fd = ::open(p.countsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string text;
  for (int k = 0; k < faults::kKindCount; ++k) {
    text += std::string(faults::kKindNames[k]) + " " + std::to_string(p.counts[k]) + "\n";
  }
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// A plan that cannot be read fails loudly: a test that meant to inject a
// fault must not pass because nothing was injected.
[[noreturn]] void badPlan(const char* text) {
  std::fprintf(stderr, "zarc-fault: cannot read ZARC_FAULT=%s\n", text);
  std::_Exit(125);
}

FaultPlan readPlan() {
  FaultPlan p;
  if (const char* counts = std::getenv("ZARC_FAULT_COUNTS")) {
    p.active = true;
    p.countsFile = counts;
    std::atexit(writeCounts);
  }
  const char* text = std::getenv("ZARC_FAULT");
  if (text == nullptr) return p;
  p.active = true;
  char kind[16] = {};
  char error[16] = {};
  char plus = 0;
  unsigned long long number = 0;
  if (std::sscanf(text, "kill:%llu", &number) == 1) {
    p.kill = true;
  } else if (std::sscanf(text, "%15[a-z]:%llu%c:%15[A-Z]", kind, &number, &plus, error) == 4 &&
             plus == '+') {
    p.fromThenOn = true;
  } else if (std::sscanf(text, "%15[a-z]:%llu:%15[A-Z]", kind, &number, error) != 3) {
    badPlan(text);
  }
  p.number = number;
  if (p.number == 0) badPlan(text);
  if (p.kill) return p;
  for (int k = 0; k < faults::kKindCount; ++k) {
    if (std::strcmp(kind, faults::kKindNames[k]) == 0) p.kind = k;
  }
  const struct {
    const char* name;
    int value;
  } kErrors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}};
  for (const auto& e : kErrors) {
    if (std::strcmp(error, e.name) == 0) p.error = e.value;
  }
  if (p.kind < 0 || p.error == 0) badPlan(text);
  return p;
}

FaultPlan& plan() {
  // Never destroyed: the counts are written at exit, after the destructors
  // of other statics may have run.
  static FaultPlan& p = *new FaultPlan(readPlan());
  return p;
}

// Returns true when this call must fail; errno then holds the chosen error.
bool injected(Kind kind, const char* path) {
  FaultPlan& p = plan();
  if (!p.active) return false;
  int k = static_cast<int>(kind);
  uint64_t number = ++p.counts[k];
  ++p.total;
  if (p.kill) {
    if (p.total == p.number) raise(SIGKILL);
    return false;
  }
  if (k != p.kind || number < p.number || (number > p.number && !p.fromThenOn)) return false;
  char report[2300];
  int length = std::snprintf(report, sizeof report, "zarc-fault: %s #%" PRIu64 " %s on %s\n",
                             faults::kKindNames[k], number, std::strerror(p.error),
                             path != nullptr ? path : "");
  if (length > 0) {
    ssize_t ignored = ::write(STDERR_FILENO, report, std::min<size_t>(length, sizeof report - 1));
    (void)ignored;
  }
  errno = p.error;
  return true;
}

bool injectedOnFile(Kind kind, int fd) {
  FaultPlan& p = plan();
  if (!p.active) return false;
  auto found = p.openFiles.find(fd);
  return injected(kind, found != p.openFiles.end() ? found->second.c_str() : nullptr);
}

void openedFile(int fd, const char* path) {
  if (plan().active) plan().openFiles[fd] = path;
}

void closedFile(int fd) {
  if (plan().active) plan().openFiles.erase(fd);
}

#else

constexpr bool injected(Kind, const char*) { return false; }
constexpr bool injectedOnFile(Kind, int) { return false; }
void openedFile(int, const char*) {}
void closedFile(int) {}

#endif

}  // namespace

DirectoryListing::DirectoryListing(const char* path) {
  if (path != nullptr && !injected(Kind::kList, path)) handle_ = opendir(path);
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
  if (path == nullptr || path[0] == '\0' || injected(Kind::kOpen, path)) return false;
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
  openedFile(fd, path);
  return true;
}

int openForReadingError(const char* path) {
  if (path == nullptr || path[0] == '\0') return ENOENT;
  if (injected(Kind::kOpen, path)) return errno;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool File::size(uint64_t* size) {
  if (fd_ < 0) return false;
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    failed_ = true;
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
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
  if (injectedOnFile(Kind::kRead, fd_)) {
    failed_ = true;
    return 0;
  }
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
  if (injectedOnFile(Kind::kWrite, fd_)) {
    // A full disk takes part of the bytes before it refuses the rest.
    int error = errno;
    ssize_t ignored = ::write(fd_, bytes, static_cast<size_t>(count / 2));
    (void)ignored;
    errno = error;
    failed_ = true;
    return false;
  }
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
  if (injectedOnFile(Kind::kSync, fd_)) {
    failed_ = true;
    return false;
  }
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    failed_ = true;
    return false;
  }
  return true;
}

bool File::setPermissions(mode_t permissions) {
  if (fd_ < 0 || injectedOnFile(Kind::kChmod, fd_)) return false;
  return fchmod(fd_, permissions) == 0;
}

bool File::close() {
  if (fd_ < 0) return true;
  // An injected failure still closes the file, as the system does.
  bool refused = injectedOnFile(Kind::kClose, fd_);
  closedFile(fd_);
  int result = ::close(fd_);
  fd_ = -1;
  return result == 0 && !refused;
}

bool status(const char* path, bool followLinks, FileStatus* result) {
  if (path == nullptr || path[0] == '\0' || injected(Kind::kStat, path)) return false;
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

// File systems that stamp changes with the kernel's own clock, whose tick is
// at most ten milliseconds. Network file systems, FAT and exFAT (two seconds
// or ten milliseconds, from a clock that may be another machine's), FUSE and
// layered file systems are missing on purpose.
bool stampsFollowLocalClock(const char* path) {
  constexpr unsigned long kLocalTypes[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0x01021994,  // tmpfs
      0xF2F52010,  // F2FS
  };
  if (path == nullptr || path[0] == '\0' || injected(Kind::kStat, path)) return false;
  struct statfs info;
  if (statfs(path, &info) != 0) return false;
  auto type = static_cast<unsigned long>(info.f_type);
  return std::find(std::begin(kLocalTypes), std::end(kLocalTypes), type) != std::end(kLocalTypes);
}

// The tool's own changes must be seen by the next path it resolves, whatever
// the directories' time stamps say.
bool removeFile(const char* path) {
  if (path == nullptr || injected(Kind::kRemove, path) || unlink(path) != 0) return false;
  dircache::forgetParentOf(path);
  return true;
}

bool removeDirectory(const char* path) {
  if (path == nullptr || injected(Kind::kRemove, path)) return false;
  dircache::forgetDirectory(path);
  if (rmdir(path) != 0) return false;
  dircache::forgetParentOf(path);
  return true;
}

bool makeDirectory(const char* path) {
  if (path == nullptr || injected(Kind::kMkdir, path) || mkdir(path, 0777) != 0) return false;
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
  if (injected(Kind::kRename, from) || !renameWithoutReplacing(from, to)) return false;
  dircache::forgetParentsOf(from, to);
  return true;
}

bool renameReplacing(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || injected(Kind::kRename, from) || rename(from, to) != 0) {
    return false;
  }
  dircache::forgetParentsOf(from, to);
  return true;
}

bool finalTarget(const char* path, char* result, size_t capacity) {
  if (injected(Kind::kStat, path)) return false;
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return false;
  size_t length = strlen(resolved);
  bool fits = length < capacity;
  if (fits) memcpy(result, resolved, length + 1);
  free(resolved);
  return fits;
}

}  // namespace fsys
