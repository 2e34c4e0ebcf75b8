// Remembers, per directory, which entry each name matches first without regard
// to letter case, so that resolving thousands of paths through the same large
// directories does not list them again for every path. What it answers is
// always what a fresh listing would give.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fs/file_system.h"

namespace dircache {

// Returns the name, as listed, of the first entry of `directory` in the
// system's listing order that equals `wanted` without regard to ASCII letter
// case, or nullptr when none does or the directory cannot be listed. The text
// stays valid until the next call. Changes reported since the last look-up
// are taken in first, unless `reportsCollected` says that the caller's
// previous call, one step earlier on the same path, just did.
const char* findEntry(const char* directory, const char* wanted, bool reportsCollected = false);

// While one lives, look-ups with no call of the tool between them (see
// fsys::callsMade) share the reports collected by the first: nothing the
// tool did in between could have made another program change the disk, so
// they answer as if made at that moment. A run holds one for each entry;
// whatever else changes the disk between look-ups must count as a call.
class SharedMoment {
 public:
  SharedMoment();
  ~SharedMoment();
  SharedMoment(const SharedMoment&) = delete;
  SharedMoment& operator=(const SharedMoment&) = delete;
};

// What the cache knows, without asking the system, of the entry listed as
// `name` in `directory`: kUnknown unless a listing of `directory` is kept
// true by the system's change reports and gave the entry's type. As of the
// reports collected last: a caller that relies on it between look-ups must
// know that the tool changed nothing since (see ownChangeCount).
fsys::EntryType knownType(const char* directory, const char* name);
// Whether a listing of `directory` itself is kept true by change reports:
// then it could be opened and read, and no change of its permissions was
// reported since.
bool keptWatched(const char* directory);
// Counts the tool's own changes to directories, which every forget below
// announces.
uint64_t ownChangeCount();

// Forgets the directory that holds `path`, after the tool changed its entries.
void forgetParentOf(const char* path);
// Forgets the directories that hold `from` and `to`, after a rename.
void forgetParentsOf(const char* from, const char* to);
// Forgets the directory `path` itself, before it is removed.
void forgetDirectory(const char* path);
// Forgets everything. The working directory is taken to stay where it is
// for as long as listings are kept: whoever changes into another calls
// this.
void forgetAll();

// The wall clock compared with the directories' time stamps. Tests replace it
// to make a listing trusted at once; returns the clock in use before.
using Clock = timespec (*)();
Clock setClock(Clock clock);

// A directory's time stamps only tell that it changed when the change falls
// into a later tick than the one they already show. A listing is therefore
// kept only when it began more than this long after the directory's last
// change (`status` as seen just before listing); any later change then
// carries a later stamp. Local Linux file systems stamp with the kernel's
// clock, whose tick is ten milliseconds at most. Elsewhere ticks are up to
// two seconds (FAT), and on a network share the stamps come from another
// machine's clock.
int64_t trustMarginNs(const fsys::FileStatus& status, bool stampsFollowLocalClock);

// The mount points that a table in the form of /proc/self/mountinfo names
// (the fifth field of each line), as absolute paths with their escapes
// undone, in the table's order.
std::vector<std::string> mountPointsIn(const std::string& mountinfo);

}  // namespace dircache
