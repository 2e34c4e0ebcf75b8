// The tool as its command line asks for it: help, version, an update run or
// the dry run of one, on the file system it is given.
#pragma once

#include "collection/directory_cache.h"
#include "fs/file_system.h"
#include "undo/group_commit.h"

// The tool's own version, shown in its banner and by --version.
constexpr const char* kToolVersion = "2.8.8";

// Returns the exit status. `clock` times the flushes of the undo record's
// journal; `listingClock`, where given, stands for the wall clock that the
// directories' time stamps are compared with.
int runTool(int argc, char** argv, fsys::FileSystem& disk,
            const fsys::RunClock& clock = fsys::steadyClock(),
            dircache::Clock listingClock = nullptr);
