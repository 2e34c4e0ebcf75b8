// When a journal is flushed to the device. Every line is handed to the
// system before the change it describes, and that alone keeps a killed run
// undoable; a flush only guards against a power failure, and costs a wait
// for the device, so the lines of about a second share one.
#pragma once

#include <cstdint>
#include <functional>

#include "fs/file_system.h"

namespace fsys {

// Seconds on a clock that never goes back.
using RunClock = std::function<double()>;
RunClock steadyClock();

class GroupCommit {
 public:
  static constexpr double kInterval = 1.0;

  explicit GroupCommit(RunClock clock = steadyClock()) : clock_(std::move(clock)) {}

  // Said after lines were written to `journal`: flushes it where the last
  // flush lies an interval back. Returns false when the flush failed.
  bool written(OpenFile& journal);
  // Flushes `journal` now: at the start and the end of a run.
  bool flush(OpenFile& journal);
  uint64_t flushes() const { return flushes_; }

 private:
  RunClock clock_;
  double lastFlush_ = 0;
  bool flushedOnce_ = false;
  uint64_t flushes_ = 0;
};

}  // namespace fsys
