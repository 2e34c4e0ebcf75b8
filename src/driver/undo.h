// zarc-update --undo: takes back the most recent recorded update run from the
// record in the directory the tool runs in.
#pragma once

#include "collection/file_system.h"

// Returns 0 when the run was taken back whole or nothing was recorded, and
// -1 when a path changed since the run was kept (and named on standard
// error) and the record stays.
int undoLastRun(fsys::FileSystem& disk);
