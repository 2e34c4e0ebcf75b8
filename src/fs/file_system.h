// The one seam between the tool and the file system. Every directory listing,
// open, read, write, removal, creation and rename of the tool goes through
// the FileSystem it was given, so there is one place to reason about paths
// and failures. The real one talks to the system; others stand in for it (a
// view that keeps an update's changes in memory) or wrap it (one that
// injects faults in tests), and the code above cannot tell which it has.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace fsys {

// The longest name one directory entry can hold.
constexpr size_t kLongestName = 255;

enum class OpenMode {
  kRead,  // an existing file, for reading
  // An existing file, for reading; for writing too where the system allows,
  // so that whether it may be written is known without asking again (see
  // OpenFile::writeLeave).
  kReadAskingWrite,
  kReadWrite,         // an existing file, for reading and writing
  kCreateNew,         // a new file for writing; fails when the name exists
  kCreateOrTruncate,  // a file for writing, emptied when it exists
};

struct FileStatus {
  bool isRegular = false;
  bool isDirectory = false;
  bool isSymbolicLink = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t permissions = 0;
  // How many names the file has.
  uint64_t links = 1;
  uint64_t size = 0;
  timespec modified{};
  timespec changed{};
};

// One open file of a file system; reads and writes go on where the last one
// ended.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual bool size(uint64_t* size) = 0;
  virtual bool seek(uint64_t offset) = 0;
  // Reads up to count bytes and returns how many arrived: fewer only at the
  // end of the file or on a failure, which sets *failed.
  virtual uint64_t read(void* buffer, uint64_t count, bool* failed) = 0;
  // Writes all count bytes or returns false.
  virtual bool write(const void* buffer, uint64_t count) = 0;
  // Flushes the file's data to the device.
  virtual bool sync() = 0;
  // Writes all count bytes and flushes the file as sync() does: one round
  // trip where the system can do both at once.
  virtual bool writeAndSync(const void* buffer, uint64_t count) {
    return write(buffer, count) && sync();
  }
  virtual bool setPermissions(mode_t permissions) = 0;
  // What status() of the opened name without following a link gave when the
  // file was opened, where that is known without asking again; false when
  // it is not (the name was a link, say).
  virtual bool statusAtOpen(FileStatus* result) const {
    (void)result;
    return false;
  }
  // Whether the file, opened with OpenMode::kReadAskingWrite, would open
  // for reading and writing, as FileSystem::mayReadAndWrite() answers.
  enum class WriteLeave { kUnknown, kGranted, kRefused };
  virtual WriteLeave writeLeave() const { return WriteLeave::kUnknown; }
  // Returns false when closing reported a failure; the file is closed anyway.
  virtual bool close() = 0;
};

// What a directory entry is, as far as its directory's listing tells: many
// file systems say so in the listing, the others leave it unknown.
enum class EntryType : uint8_t {
  kUnknown,
  kDirectory,
  kLink,   // a symbolic link, which may lead to a directory
  kOther,  // neither: a regular file, a device, a pipe or a socket
};

// One directory's entries in the order the file system gives them, "." and
// ".." included.
class Listing {
 public:
  virtual ~Listing() = default;
  // What the entry that next() gave last is.
  virtual EntryType type() const { return EntryType::kUnknown; }
  // The next entry's name as stored, or nullptr after the last entry or on a
  // failure, which sets *failed. The text stays valid until the next call.
  virtual const char* next(bool* failed) = 0;
  // Said before the first next() by a caller who knows that the directory
  // lies on a file system that stampsFollowLocalClock() accepts. Each read
  // of a directory there goes on until the next entry would not fit: one
  // that leaves room for the longest entry met the end, and the read that
  // would only confirm the end may be left out.
  virtual void trustShortReads() {}
};

// What a directory under watch reports of a change to itself or its entries.
enum class Change {
  kEntryAdded,           // a name came: made, linked, or renamed into it
  kEntryRemoved,         // a name went: removed or renamed away
  kEntryAttributes,      // an entry's permissions or link count changed
  kDirectoryAttributes,  // the directory's own permissions changed
  kDirectoryGone,        // it was removed or renamed, or is watched no longer
  kLost,                 // changes were dropped: nothing reported can be trusted
};

struct ChangeReport {
  int watch = -1;
  Change change = Change::kLost;
  const char* name = "";     // the entry's name for kEntry changes
  bool isDirectory = false;  // whether that entry is a directory
};

// Change notification: the system queues a report of every change to a
// watched directory, by this process or any other, before the call that
// makes it returns. Only file systems whose every change passes through this
// machine's kernel can offer it truthfully.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // Starts watching the directory `path`; returns the watch's number, or -1
  // when its changes cannot be reported. A symbolic link at `path` is not
  // followed but refused, even one to a directory: a change of the link
  // would be reported to the link's directory, not to this watch. Watching
  // the same directory again, by any path, gives the same number.
  virtual int watch(const char* path) = 0;
  virtual void unwatch(int watch) = 0;
  // Calls `take` for each report queued since the last call, in order.
  virtual void collect(void (*take)(const ChangeReport& report, void* context), void* context) = 0;
};

// A file system as the tool uses it. Failures leave the system's error
// number in errno. The contracts are those of the functions of the same
// names below, which the tool calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // nullptr when the directory cannot be listed.
  virtual std::unique_ptr<Listing> list(const char* path) = 0;
  // Lists the directory `path` that the caller watches through
  // changeWatch(), on a file system that stampsFollowLocalClock() accepts.
  // A symbolic link put at `path` since the watch was made may be refused
  // (ENOTDIR or ELOOP), so that what is listed is what is watched.
  virtual std::unique_ptr<Listing> listWatched(const char* path) {
    std::unique_ptr<Listing> listing = list(path);
    if (listing != nullptr) listing->trustShortReads();
    return listing;
  }
  // nullptr when the file cannot be opened in that mode.
  virtual std::unique_ptr<OpenFile> open(const char* path, OpenMode mode) = 0;
  virtual bool status(const char* path, bool followLinks, FileStatus* result) = 0;
  virtual bool stampsFollowLocalClock(const char* path) = 0;
  virtual bool removeFile(const char* path) = 0;
  virtual bool removeDirectory(const char* path) = 0;
  virtual bool makeDirectory(const char* path) = 0;
  virtual bool renameNoReplace(const char* from, const char* to) = 0;
  virtual bool renameReplacing(const char* from, const char* to) = 0;
  // Sets the permission bits of `path` (links followed).
  virtual bool changeMode(const char* path, mode_t permissions) = 0;
  // The text of the symbolic link `path`; false when it is none.
  virtual bool readLink(const char* path, std::string* target) = 0;
  // Gives the file `existing` a second name `link`, which must be free.
  virtual bool makeHardLink(const char* existing, const char* link) = 0;
  virtual bool finalTarget(const char* path, char* result, size_t capacity) = 0;
  // Whether the regular file `path` (links followed) would open for reading
  // and writing. Asked by opening it, unless the system can tell without.
  virtual bool mayReadAndWrite(const char* path) {
    return open(path, OpenMode::kReadWrite) != nullptr;
  }
  // Whether this process may access `path` (links followed) as `mode` asks:
  // R_OK, W_OK and X_OK of access(2), or'd, without opening or changing
  // anything. Told by the owner's permission bits unless the system can
  // say; false with errno set where not.
  virtual bool mayAccess(const char* path, int mode);
  // Change notification for this file system's directories; nullptr when it
  // has none.
  virtual ChangeWatch* changeWatch() { return nullptr; }
  // The absolute path of the directory that relative paths start from: the
  // process's own, unless the file system keeps another.
  virtual std::string workingDirectory();

  // Returns the name, as listed, of the first entry of `directory` in the
  // listing order that equals `wanted` without regard to ASCII letter case,
  // or nullptr when none does or the directory cannot be listed. The text
  // stays valid until the next call. Found by listing the directory, unless
  // the file system keeps its listings.
  virtual const char* findEntry(const char* directory, const char* wanted);
  // What the file system knows, without asking the system, of the entry
  // listed as `name` in `directory`: kUnknown unless it keeps a listing of
  // `directory` true by change reports that gave the entry's type.
  virtual EntryType knownType(const char* directory, const char* name) {
    (void)directory;
    (void)name;
    return EntryType::kUnknown;
  }
  // Whether it keeps a listing of `directory` true by change reports: then
  // the directory could be opened and read, and no change of its
  // permissions was reported since.
  virtual bool keptWatched(const char* directory) {
    (void)directory;
    return false;
  }
  // Sets `*count` to the number of changes to directories made through
  // this file system so far; false where it does not count them. Where the
  // count has not moved, what was looked up or loaded still stands as far
  // as the tool's own doing goes.
  virtual bool changesMade(uint64_t* count) {
    (void)count;
    return false;
  }

 private:
  std::string found_;
};

// How many calls the tool made through the functions below and the
// classes File and DirectoryListing: where the count did not move, the
// tool did nothing that another program could have seen or answered.
uint64_t callsMade();
// Counts a call the tool makes around them, such as a message written to
// a terminal, that another program may answer.
void noteCallAround();

// Lists one directory's entries in the order the file system gives them,
// "." and ".." included. The listing is closed by the destructor.
class DirectoryListing {
 public:
  // With `watched`, a directory that the caller watches; see
  // FileSystem::listWatched().
  DirectoryListing(FileSystem& system, const char* path, bool watched = false);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  bool isOpen() const { return listing_ != nullptr; }
  // Returns the next entry's name as stored on disk, or nullptr after the
  // last entry or when the listing fails. The text stays valid until the
  // next call.
  const char* next();
  // What the entry that next() gave last is.
  EntryType type() const { return listing_ != nullptr ? listing_->type() : EntryType::kUnknown; }
  // True when the listing ended on a failure rather than after the last entry.
  bool failed() const { return failed_; }

 private:
  std::unique_ptr<Listing> listing_;
  bool failed_ = false;
};

// An open file of raw bytes. Failed reads and writes leave the file in a
// failed state that stays until it is closed, like a stream's bad bit.
class File {
 public:
  using Mode = OpenMode;

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Returns false when the file cannot be opened in that mode. Opening
  // anything that is not a regular file (a directory, a device) for reading
  // fails, so no caller ever sizes a buffer from a directory.
  bool open(FileSystem& system, const char* path, Mode mode);
  bool isOpen() const { return file_ != nullptr; }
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
  bool setPermissions(mode_t permissions);
  // As OpenFile::statusAtOpen.
  bool statusAtOpen(FileStatus* result) const {
    return file_ != nullptr && file_->statusAtOpen(result);
  }
  // As OpenFile::writeLeave.
  OpenFile::WriteLeave writeLeave() const {
    return file_ != nullptr ? file_->writeLeave() : OpenFile::WriteLeave::kUnknown;
  }
  // Closes the file; returns false when closing reported a failure.
  bool close();

 private:
  std::unique_ptr<OpenFile> file_;
  bool failed_ = false;
};

// Why `path` cannot be opened for reading, for telling people: the system's
// error number of a failed open, such as ENOENT or EACCES; 0 when it opens
// (it is closed again at once). Ask status() first whether the name is a
// regular file: anything else does not open.
int openForReadingError(FileSystem& system, const char* path);

// Returns false when nothing can be found under the name. With followLinks
// false a symbolic link describes itself.
bool status(FileSystem& system, const char* path, bool followLinks, FileStatus* result);

// True when the file system that holds `path` is a local one whose time
// stamps come from this machine's clock in ticks of at most ten
// milliseconds. False for everything else (FAT and exFAT, network shares,
// FUSE, file systems not known here) and when it cannot be told.
bool stampsFollowLocalClock(FileSystem& system, const char* path);

bool removeFile(FileSystem& system, const char* path);
// Removes an empty directory only.
bool removeDirectory(FileSystem& system, const char* path);
// Creates one directory with the system's default permissions.
bool makeDirectory(FileSystem& system, const char* path);
// Gives the file `from` the name `to`, never replacing anything at `to`.
// Returns false when something already holds `to` or the system refuses.
bool renameNoReplace(FileSystem& system, const char* from, const char* to);
// Gives the file `from` the name `to`, replacing a file at `to`.
bool renameReplacing(FileSystem& system, const char* from, const char* to);
// Writes the path that `path` names after following every symbolic link
// into `result` (of `capacity` bytes). Returns false when it does not fit
// or cannot be found.
bool finalTarget(FileSystem& system, const char* path, char* result, size_t capacity);
// Whether the regular file `path` would open for reading and writing: what
// opening it to test would tell, without the open where the system can tell.
bool mayReadAndWrite(FileSystem& system, const char* path);

}  // namespace fsys
