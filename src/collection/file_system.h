// The one seam between the tool and the file system. Every directory listing,
// open, read, write, removal, creation and rename of the tool goes through
// here, so there is one place to reason about paths and failures.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace fsys {

// Lists one directory's entries in the order the system gives them, "." and
// ".." included. The listing is closed by the destructor.
class DirectoryListing {
 public:
  explicit DirectoryListing(const char* path);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  bool isOpen() const { return handle_ != nullptr; }
  // Returns the next entry's name as stored on disk, or nullptr after the
  // last entry or when the listing fails. The text stays valid until the
  // next call.
  const char* next();
  // True when the listing ended on a failure rather than after the last entry.
  bool failed() const { return failed_; }

 private:
  void* handle_ = nullptr;
  bool failed_ = false;
};

// An open file of raw bytes. Failed reads and writes leave the file in a
// failed state that stays until it is closed, like a stream's bad bit.
class File {
 public:
  enum class Mode {
    kRead,              // an existing file, for reading
    kReadWrite,         // an existing file, for reading and writing
    kCreateNew,         // a new file for writing; fails when the name exists
    kCreateOrTruncate,  // a file for writing, emptied when it exists
  };

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Returns false when the file cannot be opened in that mode. Opening
  // anything that is not a regular file (a directory, a device) for reading
  // fails, so no caller ever sizes a buffer from a directory.
  bool open(const char* path, Mode mode);
  bool isOpen() const { return fd_ >= 0; }
  bool failed() const { return failed_; }

  // Returns false when the size cannot be measured.
  bool size(uint64_t* size);
  bool seek(uint64_t offset);
  // Reads up to count bytes and returns how many arrived; fewer only at the
  // end of the file or on a failure (which sets the failed state).
  uint64_t read(void* buffer, uint64_t count);
  // Writes all count bytes; returns false (and sets the failed state) when
  // that is not possible.
  bool write(const void* buffer, uint64_t count);
  // Flushes the file's data to the device.
  bool sync();
  bool setPermissions(mode_t permissions);
  // Closes the file; returns false when closing reported a failure.
  bool close();

 private:
  int fd_ = -1;
  bool failed_ = false;
};

// Why `path` cannot be opened for reading, for telling people: the system's
// error number of a failed open, such as ENOENT or EACCES; 0 when it opens
// (it is closed again at once). Unlike File::open it accepts any kind of
// file, so ask status() whether the name is a regular file.
int openForReadingError(const char* path);

struct FileStatus {
  bool isRegular = false;
  bool isDirectory = false;
  bool isSymbolicLink = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t permissions = 0;
  timespec modified{};
  timespec changed{};
};

// Returns false when nothing can be found under the name. With followLinks
// false a symbolic link describes itself.
bool status(const char* path, bool followLinks, FileStatus* result);

// True when the file system that holds `path` is a local one whose time
// stamps come from this machine's clock in ticks of at most ten
// milliseconds. False for everything else (FAT and exFAT, network shares,
// FUSE, file systems not known here) and when it cannot be told.
bool stampsFollowLocalClock(const char* path);

bool removeFile(const char* path);
// Removes an empty directory only.
bool removeDirectory(const char* path);
// Creates one directory with the system's default permissions.
bool makeDirectory(const char* path);
// Gives the file `from` the name `to`, never replacing anything at `to`.
// Returns false when something already holds `to` or the system refuses.
bool renameNoReplace(const char* from, const char* to);
// Gives the file `from` the name `to`, replacing a file at `to`.
bool renameReplacing(const char* from, const char* to);
// Writes the path that `path` names after following every symbolic link
// into `result` (of `capacity` bytes). Returns false when it does not fit
// or cannot be found.
bool finalTarget(const char* path, char* result, size_t capacity);

// Fault injection, for tests only. The tool as shipped is built without it
// and never looks at the variables below. A test build of the tool
// (ZARC_FAULT_INJECTION defined for this seam's source) reads them once,
// at its first call through the seam:
//
//   ZARC_FAULT=<kind>:<n>:<error>   the n-th call of that kind fails with
//                                   the error (ENOSPC, EIO or EACCES)
//   ZARC_FAULT=<kind>:<n>+:<error>  the n-th and every later call fail
//   ZARC_FAULT=kill:<n>             the process kills itself (SIGKILL) at
//                                   the start of its n-th call of any kind
//   ZARC_FAULT_COUNTS=<file>        the number of calls of each kind is
//                                   written to the file when the tool ends
//
// Each failure it causes is reported on standard error as one line that
// starts with "zarc-fault:" and names the call and its path. So that the
// calls of a run do not depend on timing, the test build's directory cache
// keeps no listing, or every listing at once when the seam is compiled with
// ZARC_FAULT_KEEP_LISTINGS (CMake option of the same name).
namespace faults {

enum class Kind {
  kList,    // opening a directory listing
  kOpen,    // opening a file
  kRead,    // reading from a file
  kWrite,   // writing to a file
  kSync,    // flushing a file to the device
  kClose,   // closing a file
  kChmod,   // setting a file's permissions
  kStat,    // looking up a name's status or final target
  kRename,  // renaming a file
  kRemove,  // removing a file or a directory
  kMkdir,   // creating a directory
};
constexpr int kKindCount = 11;
extern const char* const kKindNames[kKindCount];

}  // namespace faults

}  // namespace fsys
