// The flushes a program made, counted from what strace wrote while it ran:
// the calls that wait for the device, and the writes that do so themselves.
#pragma once

#include <istream>
#include <map>
#include <string>

namespace bench {

struct Flushes {
  long total = 0;
  // By kind, as "fsync" or "pwritev2 with RWF_SYNC".
  std::map<std::string, long> byKind;
};

// The calls strace must follow (its -e argument) for readFlushTrace: those
// that flush, the writes, and those that make, copy and close descriptors or
// start processes, to know which descriptors were opened O_SYNC or O_DSYNC.
extern const char* const kFlushTrace;

// Reads what `strace -f -e <kFlushTrace> -o FILE` wrote: a line per call,
// "PID name(arguments) = result", or a call begun as "... <unfinished ...>"
// and ended on a later line of the same process as "PID <... name
// resumed>rest". A write counts when pwritev2's flags ask for RWF_SYNC or
// RWF_DSYNC, or when its descriptor was opened O_SYNC or O_DSYNC, in its
// process or in the one that started it before it did.
Flushes readFlushTrace(std::istream& trace);

}  // namespace bench
