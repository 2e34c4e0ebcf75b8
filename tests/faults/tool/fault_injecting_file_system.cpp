/*
 * Passes file-system calls on to a wrapped file system, but first takes them through injected(),
 * which numbers the call and then lets it go on, refuses it with an error or kills the process.
 * The plan and its counters are one process-wide object, read from the environment once by plan()
 * and shared by the file system, the files it opens, the clock and the exit handler. open() wraps
 * what it returns, so reads, writes, flushes and closes are numbered in the same sequence. The
 * wrapped files also record how much of each journal was flushed, which cutThePower() needs to
 * shorten them.
 */
#include "faults/tool/fault_injecting_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace fsys {

namespace faults {
// Indexed by the value of Kind, so the order must match the enum. readPlan() reads a kind as at
// most 15 lowercase letters, and a name outside that could not be asked for.
const char* const kKindNames[kKindCount] = {"list",  "open", "read",   "write",  "sync", "close",
                                            "chmod", "stat", "rename", "remove", "mkdir"};
}  // namespace faults

namespace {

using faults::Kind;

struct FaultPlan {
  bool active = false;  // counting or failing at all
  bool kill = false;
  bool powerCut = false;
  bool noLinks = false;
  double secondsPerCall = 0;
  bool fromThenOn = false;
  int kind = -1;
  // Counted from 1. Kill and cut plans compare it with total, failing calls with the count of
  // their own kind.
  uint64_t number = 0;
  int error = 0;
  uint64_t counts[faults::kKindCount] = {};
  uint64_t total = 0;
  std::string countsFile;
  // Each undo journal's length at its last flush.
  std::map<std::string, uint64_t> flushed;
};

// Takes a path such as "c/update/.zarc-undo/run-000001/journal"; a file called journal elsewhere
// does not count.
bool isJournal(const std::string& path) {
  constexpr const char* kName = "/journal";
  return path.find(".zarc-undo/") != std::string::npos && path.size() > std::strlen(kName) &&
         path.compare(path.size() - std::strlen(kName), std::string::npos, kName) == 0;
}

FaultPlan& plan();

// Runs as an exit handler, so a process ended by SIGKILL or _Exit writes no counts. It uses the
// system calls directly and therefore does not count itself.
void writeCounts() {
  const FaultPlan& p = plan();
  int fd = ::open(p.countsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string text;
  for (int k = 0; k < faults::kKindCount; ++k) {
    text += std::string(faults::kKindNames[k]) + " " + std::to_string(p.counts[k]) + "\n";
  }
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// A plan that cannot be read fails loudly: a test that meant to inject a
// fault must not pass because nothing was injected.
[[noreturn]] void badPlan(const char* text) {
  std::fprintf(stderr, "zarc-fault: cannot read ZARC_FAULT=%s\n", text);
  // _Exit skips the exit handlers. writeCounts() would otherwise call plan() while its static is
  // still being initialised by readPlan().
  std::_Exit(125);
}

FaultPlan readPlan() {
  FaultPlan p;
  if (const char* counts = std::getenv("ZARC_FAULT_COUNTS")) {
    p.active = true;
    p.countsFile = counts;
    std::atexit(writeCounts);
  }
  if (const char* seconds = std::getenv("ZARC_FAULT_SECONDS_PER_CALL")) {
    // Needed although nothing may fail: an inactive plan returns from injected() before counting,
    // and the clock would stand still.
    p.active = true;
    p.secondsPerCall = std::strtod(seconds, nullptr);
  }
  if (const char* noLinks = std::getenv("ZARC_FAULT_NO_LINKS")) p.noLinks = *noLinks == '1';
  const char* text = std::getenv("ZARC_FAULT");
  if (text == nullptr) return p;
  p.active = true;
  char kind[16] = {};
  char error[16] = {};
  char plus = 0;
  unsigned long long number = 0;
  // The order of the patterns matters. For "read:3:EIO" the third one reads the colon after 3 as
  // the plus sign, then finds E where it wants a colon and gives 3 fields, not 4; the last pattern
  // then reads the text afresh. "read:3+:EIO" gives all 4.
  if (std::sscanf(text, "kill:%llu", &number) == 1) {
    p.kill = true;
  } else if (std::sscanf(text, "cut:%llu", &number) == 1) {
    p.kill = true;
    p.powerCut = true;
  } else if (std::sscanf(text, "%15[a-z]:%llu%c:%15[A-Z]", kind, &number, &plus, error) == 4 &&
             plus == '+') {
    p.fromThenOn = true;
  } else if (std::sscanf(text, "%15[a-z]:%llu:%15[A-Z]", kind, &number, error) != 3) {
    badPlan(text);
  }
  p.number = number;
  // Counters are raised before they are compared, so a call number 0 would never be met.
  if (p.number == 0) badPlan(text);
  // Kill and cut plans carry no kind or error, so the check of those names below must not see
  // them.
  if (p.kill) return p;
  for (int k = 0; k < faults::kKindCount; ++k) {
    if (std::strcmp(kind, faults::kKindNames[k]) == 0) p.kind = k;
  }
  const struct {
    const char* name;
    int value;
  } kErrors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}};
  for (const auto& e : kErrors) {
    if (std::strcmp(error, e.name) == 0) p.error = e.value;
  }
  if (p.kind < 0 || p.error == 0) badPlan(text);
  return p;
}

FaultPlan& plan() {
  // Never destroyed: the counts are written at exit, after the destructors
  // of other statics may have run.
  static FaultPlan& p = *new FaultPlan(readPlan());
  return p;
}

// Writes without buffering, so that a message is out before a SIGKILL that follows it.
void say(const std::string& text) {
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

// What an ordered file system may keep of a run after a power failure at
// the worst moment: every change made so far, but of each journal only
// what its last flush made durable.
[[noreturn]] void cutThePower() {
  // With 4096 bytes flushed of 5000 written, the journal is cut to 4096. The old size has to be
  // read before the cut; a journal that can't be truncated, for instance because it is gone, is
  // passed over without a report.
  for (const auto& [path, length] : plan().flushed) {
    struct stat found {};
    uint64_t before = ::stat(path.c_str(), &found) == 0 ? static_cast<uint64_t>(found.st_size) : 0;
    if (truncate(path.c_str(), static_cast<off_t>(length)) != 0) continue;
    say("zarc-fault: power cut at call " + std::to_string(plan().total) + ": " + path + " kept " +
        std::to_string(length) + " of " + std::to_string(before) + " bytes\n");
  }
  raise(SIGKILL);
  std::_Exit(137);
}

// Returns true when this call must fail; errno then holds the chosen error.
bool injected(Kind kind, const char* path) {
  FaultPlan& p = plan();
  if (!p.active) return false;
  int k = static_cast<int>(kind);
  uint64_t number = ++p.counts[k];
  ++p.total;
  if (p.kill) {
    // The kill comes before the call is passed on: with "kill:5", four calls went through and the
    // fifth never starts.
    if (p.total == p.number) {
      if (p.powerCut) cutThePower();
      raise(SIGKILL);
    }
    return false;
  }
  // "write:3:EIO" refuses the third write alone, "write:3+:EIO" the third and those after it.
  // Without ZARC_FAULT the kind stays -1, which no call matches, so a plan that only counts
  // refuses nothing.
  if (k != p.kind || number < p.number || (number > p.number && !p.fromThenOn)) return false;
  char report[2300];
  int length = std::snprintf(report, sizeof report, "zarc-fault: %s #%" PRIu64 " %s on %s\n",
                             faults::kKindNames[k], number, std::strerror(p.error),
                             path != nullptr ? path : "");
  if (length > 0) {
    // snprintf returns the length the whole text would have had, which for a long path can exceed
    // the buffer.
    ssize_t ignored = ::write(STDERR_FILENO, report, std::min<size_t>(length, sizeof report - 1));
    (void)ignored;
  }
  // Set last, since the write above may change errno.
  errno = p.error;
  return true;
}

// Knows its path, so that a report names the file a read or a write failed on.
class FaultInjectingFile : public OpenFile {
 public:
  FaultInjectingFile(std::unique_ptr<OpenFile> inner, const char* path)
      : inner_(std::move(inner)), path_(path), journal_(isJournal(path_)) {
    uint64_t size = 0;
    // What a journal held when it was opened was on the device.
    if (journal_ && inner_->size(&size)) plan().flushed[path_] = size;
  }

  bool size(uint64_t* size) override { return inner_->size(size); }
  bool seek(uint64_t offset) override {
    position_ = offset;
    return inner_->seek(offset);
  }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    if (injected(Kind::kRead, path_.c_str())) {
      *failed = true;
      return 0;
    }
    return inner_->read(buffer, count, failed);
  }
  bool write(const void* buffer, uint64_t count) override {
    if (injected(Kind::kWrite, path_.c_str())) {
      // A full disk takes part of the bytes before it refuses the rest.
      int error = errno;
      // Of 10 bytes 5 are written, of a single byte none. This write may change errno, hence the
      // saved value.
      inner_->write(buffer, count / 2);
      errno = error;
      return false;
    }
    if (!inner_->write(buffer, count)) return false;
    position_ += count;
    end_ = std::max(end_, position_);
    return true;
  }
  bool sync() override {
    // An injected failure never reaches the real flush, and the journal's durable length stays as
    // it was.
    if (injected(Kind::kSync, path_.c_str()) || !inner_->sync()) return false;
    if (journal_) {
      uint64_t& flushed = plan().flushed[path_];
      // end_ knows only writes through this handle. If a journal opened with 500 bytes is
      // overwritten in its first 100, end_ is 100 and the length must stay 500.
      flushed = std::max(flushed, end_);
    }
    return true;
  }
  bool setPermissions(mode_t permissions) override {
    return !injected(Kind::kChmod, path_.c_str()) && inner_->setPermissions(permissions);
  }
  bool close() override {
    // A repeated close is neither counted nor passed on.
    if (closed_) return true;
    closed_ = true;
    // An injected failure still closes the file, as the system does.
    bool refused = injected(Kind::kClose, path_.c_str());
    // The inner close stands first so that it runs even when the result is a refusal.
    return inner_->close() && !refused;
  }

 private:
  std::unique_ptr<OpenFile> inner_;
  std::string path_;
  // Must be declared after path_, from which the constructor initialises it.
  bool journal_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
  bool closed_ = false;
};

}  // namespace

RunClock faults::runClock() {
  if (plan().secondsPerCall <= 0) return steadyClock();
  // Reads the running total at each look: at 0.05 seconds per call, 40 calls make 2 seconds.
  return [] { return static_cast<double>(plan().total) * plan().secondsPerCall; };
}

std::unique_ptr<Listing> FaultInjectingFileSystem::list(const char* path) {
  if (injected(Kind::kList, path)) return nullptr;
  return inner_.list(path);
}

std::unique_ptr<Listing> FaultInjectingFileSystem::listWatched(const char* path) {
  if (injected(Kind::kList, path)) return nullptr;
  return inner_.listWatched(path);
}

std::unique_ptr<OpenFile> FaultInjectingFileSystem::open(const char* path, OpenMode mode) {
  // Refused before the inner open, so a mode that creates or empties a file has no effect.
  if (injected(Kind::kOpen, path)) return nullptr;
  std::unique_ptr<OpenFile> inner = inner_.open(path, mode);
  if (inner == nullptr) return nullptr;
  return std::make_unique<FaultInjectingFile>(std::move(inner), path);
}

bool FaultInjectingFileSystem::status(const char* path, bool followLinks, FileStatus* result) {
  return !injected(Kind::kStat, path) && inner_.status(path, followLinks, result);
}

bool FaultInjectingFileSystem::mayAccess(const char* path, int mode) {
  return !injected(Kind::kStat, path) && inner_.mayAccess(path, mode);
}

bool FaultInjectingFileSystem::stampsFollowLocalClock(const char* path) {
  return !injected(Kind::kStat, path) && inner_.stampsFollowLocalClock(path);
}

bool FaultInjectingFileSystem::removeFile(const char* path) {
  return !injected(Kind::kRemove, path) && inner_.removeFile(path);
}

bool FaultInjectingFileSystem::removeDirectory(const char* path) {
  return !injected(Kind::kRemove, path) && inner_.removeDirectory(path);
}

bool FaultInjectingFileSystem::makeDirectory(const char* path) {
  return !injected(Kind::kMkdir, path) && inner_.makeDirectory(path);
}

bool FaultInjectingFileSystem::renameNoReplace(const char* from, const char* to) {
  if (injected(Kind::kRename, from)) return false;
  if (!plan().noLinks) return inner_.renameNoReplace(from, to);
  // Without no-replace renames: only a free name is taken.
  FileStatus found;
  // Cleared so that the ENOENT tested below can only come from this look-up. It asks inner_
  // directly and is not counted as a stat call; links are not followed, so a dangling link also
  // takes the name.
  errno = 0;
  if (inner_.status(to, false, &found)) {
    errno = EEXIST;
    return false;
  }
  // Any other error, such as EACCES, does not prove the name free, and the rename is refused with
  // that error.
  return errno == ENOENT && inner_.renameReplacing(from, to);
}

bool FaultInjectingFileSystem::renameReplacing(const char* from, const char* to) {
  return !injected(Kind::kRename, from) && inner_.renameReplacing(from, to);
}

bool FaultInjectingFileSystem::changeMode(const char* path, mode_t permissions) {
  return !injected(Kind::kChmod, path) && inner_.changeMode(path, permissions);
}

bool FaultInjectingFileSystem::readLink(const char* path, std::string* target) {
  return !injected(Kind::kStat, path) && inner_.readLink(path, target);
}

bool FaultInjectingFileSystem::makeHardLink(const char* existing, const char* link) {
  // Links share the rename counter, so "rename:2:EIO" may hit a link.
  if (injected(Kind::kRename, existing)) return false;
  if (plan().noLinks) {
    say(std::string("zarc-fault: no link ") + existing + "\n");
    // Set after the report, whose write could overwrite it.
    errno = ENOSYS;
    return false;
  }
  return inner_.makeHardLink(existing, link);
}

bool FaultInjectingFileSystem::finalTarget(const char* path, char* result, size_t capacity) {
  return !injected(Kind::kStat, path) && inner_.finalTarget(path, result, capacity);
}

}  // namespace fsys
