// A file system that dies at one of its calls, as a run's file system does
// for the run when its process is killed or the power fails: from that call
// on every call fails with EIO, through the files already open too; or that
// fails that one call only, with an error of the test's choice. It
// counts the calls of every kind, so that a test can die at each in turn, and
// moves a run's clock with them, so that the undo journal's flushes fall at
// the same calls every time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fs/file_system.h"
#include "undo/group_commit.h"

namespace testsupport {

class CrashingFileSystem : public fsys::FileSystem {
 public:
  // Dies at the start of call `dieAt` (counted from 1), after calling
  // `atDeath`; never with the default.
  explicit CrashingFileSystem(fsys::FileSystem& inner, uint64_t dieAt = UINT64_MAX,
                              std::function<void()> atDeath = {})
      : inner_(inner), dieAt_(dieAt), atDeath_(std::move(atDeath)) {}

  // From now on only call `dieAt` fails, with `error`, and the rest go on.
  void failOnlyThatCall(int error) {
    onlyThatCall_ = true;
    error_ = error;
  }

  uint64_t calls() const { return calls_; }
  bool dead() const { return calls_ >= dieAt_; }
  // A clock that moves `secondsPerCall` with each call.
  fsys::RunClock clock(double secondsPerCall) {
    return [this, secondsPerCall] { return static_cast<double>(calls_) * secondsPerCall; };
  }
  // Counts a call; false, with errno EIO, from the call it dies at on (or
  // for that call only).
  bool alive();

  std::unique_ptr<fsys::Listing> list(const char* path) override;
  std::unique_ptr<fsys::OpenFile> open(const char* path, fsys::OpenMode mode) override;
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override;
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
  std::string workingDirectory() override { return inner_.workingDirectory(); }

 private:
  fsys::FileSystem& inner_;
  uint64_t dieAt_;
  std::function<void()> atDeath_;
  bool onlyThatCall_ = false;
  int error_ = 0;
  uint64_t calls_ = 0;
};

}  // namespace testsupport
