// A file system that fails the calls a test asks it to fail, around the
// real one, for the test build of the tool only. It reads its plan from the
// environment at its first call:
//
//   ZARC_FAULT=<kind>:<n>:<error>   the n-th call of that kind fails with
//                                   the error (ENOSPC, EIO or EACCES)
//   ZARC_FAULT=<kind>:<n>+:<error>  the n-th and every later call fail
//   ZARC_FAULT=kill:<n>             the process kills itself (SIGKILL) at
//                                   the start of its n-th call of any kind
//   ZARC_FAULT=cut:<n>              a power failure at the start of the
//                                   n-th call: every undo journal is cut
//                                   back to its length at its last flush,
//                                   every other change stays, and the
//                                   process is killed; reported as "zarc-
//                                   fault: power cut ... kept K of L bytes"
//   ZARC_FAULT_SECONDS_PER_CALL=<s> the run's clock moves s seconds with
//                                   each call, so that the journal's
//                                   flushes fall at the same calls on
//                                   every machine
//   ZARC_FAULT_NO_LINKS=1           a file system without hard links and
//                                   without no-replace renames, as exFAT
//                                   through FUSE: each link refused is
//                                   reported as "zarc-fault: no link ..."
//   ZARC_FAULT_COUNTS=<file>        the number of calls of each kind is
//                                   written to the file when the tool ends
//
// Each failure it causes is reported on standard error as one line that
// starts with "zarc-fault:" and names the call and its path.
#pragma once

#include "fs/file_system.h"
#include "undo/group_commit.h"

namespace fsys {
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

// The clock ZARC_FAULT_SECONDS_PER_CALL asks for, else the steady clock.
RunClock runClock();

}  // namespace faults

class FaultInjectingFileSystem : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& inner) : inner_(inner) {}

  std::unique_ptr<Listing> list(const char* path) override;
  std::unique_ptr<Listing> listWatched(const char* path) override;
  std::unique_ptr<OpenFile> open(const char* path, OpenMode mode) override;
  bool status(const char* path, bool followLinks, FileStatus* result) override;
  bool stampsFollowLocalClock(const char* path) override;
  bool mayAccess(const char* path, int mode) override;
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool makeDirectory(const char* path) override;
  bool renameNoReplace(const char* from, const char* to) override;
  bool renameReplacing(const char* from, const char* to) override;
  bool changeMode(const char* path, mode_t permissions) override;
  bool readLink(const char* path, std::string* target) override;
  bool makeHardLink(const char* existing, const char* link) override;
  bool finalTarget(const char* path, char* result, size_t capacity) override;
  ChangeWatch* changeWatch() override { return inner_.changeWatch(); }

 private:
  FileSystem& inner_;
};

}  // namespace fsys
