// Makes writes fail on purpose: while a FileSizeLimit lives, this process
// cannot write a file beyond the given size. Writes past it fail instead of
// raising a signal, as they would on a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set; writes are then not limited.
  bool active() const { return active_; }

 private:
  struct rlimit saved_;
  void (*savedHandler_)(int) = SIG_DFL;
  bool active_ = false;
};

}  // namespace testsupport
