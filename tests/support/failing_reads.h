// The system's file system with a bad spot: every file reads as it should
// up to one byte offset, and a read that would reach that byte delivers the
// bytes before it and fails, as a device with a bad block does. It also
// counts the reads that reach it.
#pragma once

#include <cstdint>
#include <memory>

#include "fs/posix_file_system.h"

namespace testsupport {

class FailingReads : public fsys::PosixFileSystem {
 public:
  // With kNever, no read fails and the reads are only counted.
  static constexpr uint64_t kNever = UINT64_MAX;

  explicit FailingReads(uint64_t failAt);
  ~FailingReads() override;
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

  std::unique_ptr<fsys::OpenFile> open(const char* path, fsys::OpenMode mode) override;

  // How many reads were asked of any file so far.
  uint64_t reads() const { return reads_; }

 private:
  class File;

  uint64_t failAt_;
  uint64_t reads_ = 0;
};

}  // namespace testsupport
