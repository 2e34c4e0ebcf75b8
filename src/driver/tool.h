// The tool as its command line asks for it: help, version, an update run or
// the dry run of one, on the file system it is given.
#pragma once

#include "collection/file_system.h"

// Returns the exit status, or ends the process through exitTool.
int runTool(int argc, char** argv, fsys::FileSystem& disk);
