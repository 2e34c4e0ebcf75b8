/*
 * Limits journal flushes by time: after one at 10.0, written() skips at 10.9 and flushes at 11.0.
 */
#include "undo/group_commit.h"

#include <chrono>

namespace fsys {

RunClock steadyClock() {
  return [] {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

bool GroupCommit::written(OpenFile& journal) {
  if (flushedOnce_ && clock_() - lastFlush_ < kInterval) return true;
  return flush(journal);
}

bool GroupCommit::flush(OpenFile& journal) {
  bool flushed = journal.sync();
  // Read after the sync, so the wait for the device is not counted in the interval.
  lastFlush_ = clock_();
  flushedOnce_ = true;
  ++flushes_;
  return flushed;
}

}  // namespace fsys
