// zarc-update --undo: takes back the most recent recorded update run from the
// record in the directory the tool runs in.
#pragma once

#include "fs/file_system.h"
#include "undo/group_commit.h"

// Returns 0 when the run was taken back whole or nothing was recorded, and
// -1 when a path changed since the run was kept, or the record holds an old
// version that its journal does not name (both named on standard error),
// and the record stays. `clock` times the flushes of the journal's marks.
int undoLastRun(fsys::FileSystem& disk, const fsys::RunClock& clock = fsys::steadyClock());
