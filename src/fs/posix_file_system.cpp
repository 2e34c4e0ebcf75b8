#include "fs/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace fsys {

namespace {

// Errors of a file system that has no hard links, or none there.
bool linksUnsupported(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The errors of an open for writing that an open for reading may not share.
bool writeRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

void describe(const struct stat& info, FileStatus* result) {
  result->isRegular = S_ISREG(info.st_mode);
  result->isDirectory = S_ISDIR(info.st_mode);
  result->isSymbolicLink = S_ISLNK(info.st_mode);
  result->device = info.st_dev;
  result->inode = info.st_ino;
  result->permissions = info.st_mode & 07777;
  result->links = static_cast<uint64_t>(info.st_nlink);
  result->size = static_cast<uint64_t>(info.st_size);
  result->modified = info.st_mtim;
  result->changed = info.st_ctim;
}

// The system reads and writes at most about 2 GiB at once.
constexpr uint64_t kLargestPiece = uint64_t{1} << 30;

// A read of a directory also stops short, with room to spare, when a
// signal is pending: above all when the process is stopped (Ctrl-Z) in the
// middle of it. The tool catches no signal, so that any other signal ends
// the process, or is dropped before it is pending where it would be ignored
// (unless a debugger traces the process). A stopped process goes on only
// with a SIGCONT, which is counted here: a short read during which one came
// proves nothing. Code that makes the tool catch a signal must count it
// here too.
std::atomic<unsigned> continuations{0};

void countContinuation(int) { continuations.fetch_add(1); }

// Whether the SIGCONTs are counted: only where nothing else in the process
// handled them already.
bool countingContinuations() {
  static const bool counting = [] {
    struct sigaction counter {};
    counter.sa_handler = countContinuation;
    counter.sa_flags = SA_RESTART;
    sigemptyset(&counter.sa_mask);
    struct sigaction before {};
    if (sigaction(SIGCONT, &counter, &before) != 0) return false;
    bool unhandled = (before.sa_flags & SA_SIGINFO) == 0 &&
                     (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN);
    if (!unhandled) sigaction(SIGCONT, &before, nullptr);
    return unhandled;
  }();
  return counting;
}

// Reads the entries straight from the system in large blocks: the C
// library's directory stream would also ask for the directory's status,
// one call more for every directory listed.
class PosixListing : public Listing {
 public:
  explicit PosixListing(int fd) : fd_(fd) {}
  ~PosixListing() override { ::close(fd_); }
  const char* next(bool* failed) override {
    if (at_ == filled_) {
      if (ended_) return nullptr;
      unsigned continuedBefore = continuations.load();
      long got;
      do {
        got = syscall(SYS_getdents64, fd_, block_, sizeof block_);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        ended_ = true;
        if (got < 0) *failed = true;
        return nullptr;
      }
      at_ = 0;
      filled_ = static_cast<size_t>(got);
      ended_ = shortReadsEnd_ && sizeof block_ - filled_ >= kLongestRecord &&
               continuations.load() == continuedBefore;
    }
    const char* record = block_ + at_;
    unsigned short length;
    std::memcpy(&length, record + offsetof(dirent64, d_reclen), sizeof length);
    at_ += length;
    unsigned char type = static_cast<unsigned char>(record[offsetof(dirent64, d_type)]);
    type_ = type == DT_DIR       ? EntryType::kDirectory
            : type == DT_LNK     ? EntryType::kLink
            : type == DT_UNKNOWN ? EntryType::kUnknown
                                 : EntryType::kOther;
    return record + offsetof(dirent64, d_name);
  }
  EntryType type() const override { return type_; }
  void trustShortReads() override { shortReadsEnd_ = countingContinuations(); }

 private:
  // The room a record of the longest name takes, its closing NUL included.
  static constexpr size_t kLongestRecord =
      (offsetof(dirent64, d_name) + kLongestName + 1 + 7) / 8 * 8;

  int fd_;
  alignas(8) char block_[32768];
  size_t at_ = 0;
  size_t filled_ = 0;
  bool ended_ = false;
  bool shortReadsEnd_ = false;
  EntryType type_ = EntryType::kUnknown;
};

std::unique_ptr<Listing> openListing(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixListing>(fd);
}

// Keeps the size seen when it was opened until it is written: the files the
// tool reads are sized right after opening, where looking again would only
// cost a call. Keeps its own position, so that a seek costs no call.
class PosixFile : public OpenFile {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { close(); }

  bool size(uint64_t* size) override {
    if (!sizeKnown_) {
      struct stat info;
      if (fstat(fd_, &info) != 0) return false;
      size_ = static_cast<uint64_t>(info.st_size);
      sizeKnown_ = true;
    }
    *size = size_;
    return true;
  }
  bool seek(uint64_t offset) override {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      errno = EINVAL;
      return false;
    }
    position_ = offset;
    return true;
  }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    uint64_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < count) {
      size_t piece = static_cast<size_t>(std::min(count - done, kLargestPiece));
      ssize_t got = pread(fd_, bytes + done, piece, static_cast<off_t>(position_));
      if (got < 0) {
        if (errno == EINTR) continue;
        *failed = true;
        break;
      }
      if (got == 0) break;
      done += static_cast<uint64_t>(got);
      position_ += static_cast<uint64_t>(got);
    }
    return done;
  }
  bool write(const void* buffer, uint64_t count) override {
    sizeKnown_ = false;
    uint64_t done = 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (done < count) {
      size_t piece = static_cast<size_t>(std::min(count - done, kLargestPiece));
      ssize_t put = pwrite(fd_, bytes + done, piece, static_cast<off_t>(position_));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<uint64_t>(put);
      position_ += static_cast<uint64_t>(put);
    }
    return true;
  }
  bool sync() override {
    // Devices and file systems that cannot flush have nothing to flush.
    return fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
  }
  bool setPermissions(mode_t permissions) override {
    statusKnown_ = false;
    return fchmod(fd_, permissions) == 0;
  }
  void keepStatus(const struct stat& info) {
    describe(info, &status_);
    statusKnown_ = true;
  }
  bool statusAtOpen(FileStatus* result) const override {
    if (statusKnown_) *result = status_;
    return statusKnown_;
  }
  void keepWriteLeave(WriteLeave leave) { writeLeave_ = leave; }
  WriteLeave writeLeave() const override { return writeLeave_; }
  bool close() override {
    if (fd_ < 0) return true;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
  uint64_t size_;
  bool sizeKnown_ = true;
  FileStatus status_;
  bool statusKnown_ = false;
  WriteLeave writeLeave_ = WriteLeave::kUnknown;
  uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<Listing> PosixFileSystem::list(const char* path) { return openListing(path, 0); }

std::unique_ptr<Listing> PosixFileSystem::listWatched(const char* path) {
  std::unique_ptr<Listing> listing = openListing(path, O_NOFOLLOW);
  if (listing != nullptr) listing->trustShortReads();
  return listing;
}

std::unique_ptr<OpenFile> PosixFileSystem::open(const char* path, OpenMode mode) {
  // Non-blocking, so that a named pipe in the way cannot stall the tool; it
  // changes nothing for the regular files that are accepted.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
    case OpenMode::kReadAskingWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::kCreateOrTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  // A file to be read is first opened where its name is not a link: its
  // status then also tells what the name itself is.
  bool linkRefused = mode == OpenMode::kRead || mode == OpenMode::kReadAskingWrite;
  auto leave = OpenFile::WriteLeave::kUnknown;
  int fd;
  for (;;) {
    fd = ::open(path, flags | (linkRefused ? O_NOFOLLOW : 0), 0666);
    if (fd < 0 && linkRefused && errno == ELOOP) {
      linkRefused = false;
      fd = ::open(path, flags, 0666);
    }
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    // Refused for writing, the file is read all the same, and the refusal
    // is what an access check would have said.
    if (mode != OpenMode::kReadAskingWrite || (flags & O_ACCMODE) != O_RDWR ||
        !writeRefusal(errno)) {
      return nullptr;
    }
    flags = (flags & ~O_ACCMODE) | O_RDONLY;
    leave = OpenFile::WriteLeave::kRefused;
  }
  if (mode == OpenMode::kReadAskingWrite && leave == OpenFile::WriteLeave::kUnknown) {
    leave = OpenFile::WriteLeave::kGranted;
  }
  // What an exclusive creation opens is the new, empty file it made.
  if (mode == OpenMode::kCreateNew) return std::make_unique<PosixFile>(fd, 0);
  struct stat info;
  bool measured = fstat(fd, &info) == 0;
  if (!measured || !S_ISREG(info.st_mode)) {
    int error = measured && S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  auto file = std::make_unique<PosixFile>(fd, static_cast<uint64_t>(info.st_size));
  if (linkRefused) file->keepStatus(info);
  file->keepWriteLeave(leave);
  return file;
}

bool PosixFileSystem::status(const char* path, bool followLinks, FileStatus* result) {
  struct stat info;
  int rc = followLinks ? stat(path, &info) : lstat(path, &info);
  if (rc != 0) return false;
  describe(info, result);
  return true;
}

// File systems that stamp changes with the kernel's own clock, whose tick is
// at most ten milliseconds. Network file systems, FAT and exFAT (two seconds
// or ten milliseconds, from a clock that may be another machine's), FUSE and
// layered file systems are missing on purpose.
bool PosixFileSystem::stampsFollowLocalClock(const char* path) {
  constexpr unsigned long kLocalTypes[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0x01021994,  // tmpfs
      0xF2F52010,  // F2FS
  };
  struct statfs info;
  if (statfs(path, &info) != 0) return false;
  auto type = static_cast<unsigned long>(info.f_type);
  return std::find(std::begin(kLocalTypes), std::end(kLocalTypes), type) != std::end(kLocalTypes);
}

bool PosixFileSystem::removeFile(const char* path) { return unlink(path) == 0; }

bool PosixFileSystem::removeDirectory(const char* path) { return rmdir(path) == 0; }

bool PosixFileSystem::makeDirectory(const char* path) { return mkdir(path, 0777) == 0; }

// Where the file system cannot rename without replacing, a hard link never
// replaces either; where it offers neither (FAT, exFAT, many FUSE file
// systems), the name is renamed right after making sure that nothing holds
// it. The first refusal of each settles it for the rest of the run: on FUSE
// every call that is known to fail would still be a round trip.
bool PosixFileSystem::renameNoReplace(const char* from, const char* to) {
  if (!noReplaceRefused_) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    noReplaceRefused_ = true;
  }
  if (!linksRefused_) {
    if (::link(from, to) == 0) {
      unlink(from);
      return true;
    }
    if (!linksUnsupported(errno)) return false;
    linksRefused_ = true;
  }
  struct stat info;
  if (lstat(to, &info) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return ::rename(from, to) == 0;
}

bool PosixFileSystem::renameReplacing(const char* from, const char* to) {
  return ::rename(from, to) == 0;
}

bool PosixFileSystem::changeMode(const char* path, mode_t permissions) {
  return chmod(path, permissions) == 0;
}

bool PosixFileSystem::readLink(const char* path, std::string* target) {
  char text[4096];
  ssize_t length = readlink(path, text, sizeof text);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return false;
  target->assign(text, static_cast<size_t>(length));
  return true;
}

bool PosixFileSystem::makeHardLink(const char* existing, const char* link) {
  if (linksRefused_) {
    errno = ENOTSUP;
    return false;
  }
  if (::link(existing, link) == 0) return true;
  if (linksUnsupported(errno)) linksRefused_ = true;
  return false;
}

bool PosixFileSystem::mayAccess(const char* path, int mode) { return ::access(path, mode) == 0; }

ChangeWatch* PosixFileSystem::changeWatch() {
  static InotifyWatch watch;
  return &watch;
}

InotifyWatch::~InotifyWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int InotifyWatch::watch(const char* path) {
  if (!started_) {
    started_ = true;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  if (fd_ < 0) return -1;
  // Every change that adds, removes or renames an entry, or that can decide
  // whether the directory or an entry below it can be listed.
  constexpr uint32_t kWanted = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
  int watch = inotify_add_watch(fd_, path, kWanted);
  if (watch < 0 && errno == ENOSPC && !idle_.empty()) {
    removeIdle(0);
    watch = inotify_add_watch(fd_, path, kWanted);
  }
  // The same directory gives the same number, also one given back.
  if (watch >= 0) idle_.erase(watch);
  return watch;
}

void InotifyWatch::unwatch(int watch) {
  if (fd_ < 0 || !idle_.insert(watch).second) return;
  idleOrder_.push_back(watch);
  if (idle_.size() > kIdleWatches) removeIdle(kIdleWatches / 2);
  // Watches taken back into use leave their places behind.
  if (idleOrder_.size() > 2 * idle_.size() + 64) {
    std::deque<int> kept;
    for (int waiting : idleOrder_) {
      if (idle_.count(waiting) != 0) kept.push_back(waiting);
    }
    idleOrder_.swap(kept);
  }
}

void InotifyWatch::removeIdle(size_t keep) {
  while (idle_.size() > keep && !idleOrder_.empty()) {
    int watch = idleOrder_.front();
    idleOrder_.pop_front();
    if (idle_.erase(watch) != 0) inotify_rm_watch(fd_, watch);
  }
  if (idle_.empty()) idleOrder_.clear();
}

void InotifyWatch::collect(void (*take)(const ChangeReport& report, void* context), void* context) {
  if (fd_ < 0) return;
  alignas(inotify_event) char block[65536];
  for (;;) {
    ssize_t got = ::read(fd_, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // An empty queue says so; any other failure may hide reports.
      if (got == 0 || errno != EAGAIN) take(ChangeReport{}, context);
      return;
    }
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, block + at, sizeof event);
      ChangeReport report;
      report.watch = event.wd;
      report.name = event.len > 0 ? block + at + sizeof event : "";
      report.isDirectory = (event.mask & IN_ISDIR) != 0;
      uint32_t mask = event.mask;
      // The system removed the watch itself.
      if (mask & IN_IGNORED) idle_.erase(event.wd);
      if (mask & IN_Q_OVERFLOW) {
        report.change = Change::kLost;
      } else if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        report.change = Change::kDirectoryGone;
      } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
        report.change = Change::kEntryAdded;
      } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        report.change = Change::kEntryRemoved;
      } else {
        report.change = event.len > 0 ? Change::kEntryAttributes : Change::kDirectoryAttributes;
      }
      take(report, context);
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
    // A block with room for more held the whole queue as it stood; what
    // comes later is taken in with the next look-up.
    if (static_cast<size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof block) return;
  }
}

bool PosixFileSystem::finalTarget(const char* path, char* result, size_t capacity) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return false;
  size_t length = std::strlen(resolved);
  bool fits = length < capacity;
  if (fits) std::memcpy(result, resolved, length + 1);
  std::free(resolved);
  return fits;
}

bool PosixFileSystem::mayReadAndWrite(const char* path) {
  // The system answers for the process's real ids, which are those an open
  // goes by for every program that is not set-id.
  static const bool realIdsDecide = getuid() == geteuid() && getgid() == getegid();
  if (!realIdsDecide) return FileSystem::mayReadAndWrite(path);
  return access(path, R_OK | W_OK) == 0;
}

}  // namespace fsys
