// The files an update is told by, as the update tool names and reads them
// and as the update maker must name them alike: the numbered script and the
// collection's documentation file with its release.
#pragma once

#include <string>

#include "script/text_file.h"
#include "script/version.h"

// Updates are numbered from 1 to this.
constexpr int kHighestUpdate = 1000;

// The documentation file was renamed once; older collections keep the old
// name. The first that exists is read, for its first lines only.
constexpr const char* kDocumentationFiles[] = {"ZARC.txt", "zr_sids.txt"};
constexpr int kDocumentationLines = 11;

// The script of update `number`: at least two digits, so that the scripts
// of a collection sort by name ("Update07.zrc", "Update100.zrc").
std::string updateScriptName(int number);

// The release a documentation file open in `file` names: the last line
// among its first ones that begins with "release" sets it, and one without
// a number sets 0; 0 too when none does.
Version releaseIn(TextFile& file);
