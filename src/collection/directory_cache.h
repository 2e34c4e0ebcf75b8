// Remembers, per directory, which entry each name matches first without regard
// to letter case, so that resolving thousands of paths through the same large
// directories does not list them again for every path. What it answers is
// always what a fresh listing would give.
#pragma once

#include <ctime>

namespace dircache {

// Returns the name, as listed, of the first entry of `directory` in the
// system's listing order that equals `wanted` without regard to ASCII letter
// case, or nullptr when none does or the directory cannot be listed. The text
// stays valid until the next call.
const char* findEntry(const char* directory, const char* wanted);

// Forgets the directory that holds `path`, after the tool changed its entries.
void forgetParentOf(const char* path);
// Forgets the directory `path` itself, before it is removed.
void forgetDirectory(const char* path);

// The wall clock compared with the directories' time stamps. Tests replace it
// to make a listing trusted at once; returns the clock in use before.
using Clock = timespec (*)();
Clock setClock(Clock clock);

}  // namespace dircache
