/*
 * Counts flushes by replaying an strace log line by line. readFlushTrace joins calls that were
 * split across lines, cuts each into name, arguments and result, then either counts it or updates
 * a per-process set of descriptors opened synchronously. A write without flush flags of its own
 * counts only through that set, so the lines must come in the order strace wrote them. openFlags
 * and hasFlag decide from an open's text whether its descriptor enters the set.
 */
#include "bench/flush_trace.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace bench {

// Those marked "?" some architectures lack, and strace would refuse by name.
const char* const kFlushTrace =
    "trace=fsync,fdatasync,syncfs,sync,sync_file_range,?sync_file_range2,msync,"
    "?open,openat,openat2,?creat,dup,?dup2,dup3,fcntl,close,"
    "write,pwrite64,writev,pwritev,pwritev2,clone,clone3,?fork,?vfork";

namespace {

// Compares whole names between the bars, so "RWF_HIPRI|RWF_DSYNC" holds RWF_DSYNC but not
// RWF_SYNC. An empty string holds none.
bool hasFlag(const std::string& flags, const char* flag) {
  std::istringstream names(flags);
  for (std::string name; std::getline(names, name, '|');) {
    if (name == flag) return true;
  }
  return false;
}

// The flags of an open, openat or openat2 call as strace shows its arguments:
// the field after the quoted path, or that field's "flags=" in openat2's
// structure.
std::string openFlags(const std::string& arguments) {
  size_t quote = arguments.find('"');
  if (quote == std::string::npos) return "";
  // A backslash takes the next character with it, so an escaped quote does not end the path.
  size_t end = quote + 1;
  while (end < arguments.size() && arguments[end] != '"') end += arguments[end] == '\\' ? 2 : 1;
  // Past the closing quote, the "..." of a path cut short, and the separator.
  size_t start = arguments.find_first_not_of("., {", end + 1);
  if (start == std::string::npos) return "";
  if (arguments.compare(start, 6, "flags=") == 0) start += 6;
  return arguments.substr(start, arguments.find_first_of(",} ", start) - start);
}

}  // namespace

Flushes readFlushTrace(std::istream& trace) {
  static const std::set<std::string> kFlushCalls = {
      "fsync", "fdatasync", "syncfs", "sync", "sync_file_range", "sync_file_range2", "msync"};
  static const std::set<std::string> kOpens = {"open", "openat", "openat2", "creat"};
  static const std::set<std::string> kWrites = {"write", "pwrite64", "writev", "pwritev",
                                                "pwritev2"};
  static const std::set<std::string> kNewProcesses = {"clone", "clone3", "fork", "vfork"};
  constexpr const char kUnfinished[] = " <unfinished ...>";
  constexpr size_t kUnfinishedSize = sizeof kUnfinished - 1;
  Flushes flushes;
  auto count = [&flushes](const std::string& kind) {
    ++flushes.total;
    ++flushes.byKind[kind];
  };
  // Kept by process, since the same number can stand for different files in two processes.
  std::map<long, std::set<long>> syncDescriptors;
  std::map<long, std::string> unfinished;
  for (std::string line; std::getline(trace, line);) {
    char* afterPid = nullptr;
    long pid = std::strtol(line.c_str(), &afterPid, 10);
    std::string call = afterPid;
    call.erase(0, call.find_first_not_of(' '));
    if (call.rfind("<... ", 0) == 0) {
      size_t resumed = call.find("resumed>");
      if (resumed == std::string::npos) continue;
      // "fsync(4" and ")  = 0" become "fsync(4)  = 0"; 8 is the length of "resumed>".
      call = unfinished[pid] + call.substr(resumed + 8);
      unfinished.erase(pid);
    } else if (call.size() > kUnfinishedSize &&
               call.compare(call.size() - kUnfinishedSize, kUnfinishedSize, kUnfinished) == 0) {
      unfinished[pid] = call.substr(0, call.size() - kUnfinishedSize);
      continue;
    }
    // The last " = " is the one before the result: written bytes may hold another, as in
    // iov_base="a = b".
    size_t open = call.find('('), equals = call.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos || equals < open) continue;
    std::string name = call.substr(0, open);
    // Up to the closing parenthesis, which strace pads with blanks.
    std::string arguments = call.substr(open + 1, equals - open - 1);
    arguments.erase(arguments.find_last_not_of(' ') + 1);
    // openFlags relies on this: left in place, the parenthesis would cling to the last flag, and
    // "O_DSYNC)" matches nothing.
    if (!arguments.empty() && arguments.back() == ')') arguments.pop_back();
    long result = std::strtol(call.c_str() + equals + 3, nullptr, 10);
    long descriptor = std::strtol(arguments.c_str(), nullptr, 10);
    // Stays valid when a child's entry is added below, as std::map does not move its elements.
    std::set<long>& sync = syncDescriptors[pid];
    auto note = [&sync](long opened, bool synchronous) {
      if (synchronous) {
        sync.insert(opened);
      } else {
        // Descriptor numbers are reused, so a plain open or copy must clear what an earlier file
        // left under its number.
        sync.erase(opened);
      }
    };
    if (kFlushCalls.count(name) != 0) {
      count(name);
    } else if (kOpens.count(name) != 0) {
      std::string flags = name == "creat" ? "" : openFlags(arguments);
      if (result >= 0) note(result, hasFlag(flags, "O_SYNC") || hasFlag(flags, "O_DSYNC"));
    } else if (name == "dup" || name == "dup2" || name == "dup3" ||
               (name == "fcntl" && arguments.find("F_DUPFD") != std::string::npos)) {
      if (result >= 0) note(result, sync.count(descriptor) != 0);
    } else if (name == "close") {
      sync.erase(descriptor);
    } else if (kNewProcesses.count(name) != 0) {
      // A copy of the set: what either process opens or closes later leaves the other's alone.
      if (result > 0) syncDescriptors[result] = sync;
    } else if (kWrites.count(name) != 0) {
      // pwritev2's flags are its last argument.
      std::string flags = name == "pwritev2" ? arguments.substr(arguments.rfind(' ') + 1) : "";
      // The call's own flags come before its descriptor, so a write that is synchronous both ways
      // counts once.
      if (hasFlag(flags, "RWF_SYNC")) {
        count("pwritev2 with RWF_SYNC");
      } else if (hasFlag(flags, "RWF_DSYNC")) {
        count("pwritev2 with RWF_DSYNC");
      } else if (sync.count(descriptor) != 0) {
        count(name + " to an O_SYNC or O_DSYNC file");
      }
    }
  }
  return flushes;
}

}  // namespace bench
