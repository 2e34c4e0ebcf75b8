/*
 * Lowers the soft RLIMIT_FSIZE with SIGXFSZ ignored beforehand, so an oversized write returns an
 * error instead of killing the process; the destructor restores both.
 */
#include "support/file_size_limit.h"

namespace testsupport {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
  struct rlimit limited = saved_;
  limited.rlim_cur = bytes;
  savedHandler_ = signal(SIGXFSZ, SIG_IGN);
  active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  if (!active_) signal(SIGXFSZ, savedHandler_);
}

FileSizeLimit::~FileSizeLimit() {
  if (!active_) return;
  setrlimit(RLIMIT_FSIZE, &saved_);
  signal(SIGXFSZ, savedHandler_);
}

}  // namespace testsupport
