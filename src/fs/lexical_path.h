// Paths made absolute by their text alone: "." and ".." components are
// resolved against the names before them, not against the disk, so that the
// same path always gives the same text.
#pragma once

#include <string>

// `path` taken from `workingDirectory` (an absolute path) when it is
// relative, with "." and ".." resolved and separators single; "/" for the
// root.
std::string lexicallyAbsolute(const std::string& workingDirectory, const char* path);

// Where the last "/" before `end` stands in `path`, or std::string::npos;
// as path.rfind('/', end - 1), but a word at a time: looking up a long path
// asks this at every level.
size_t lastSlash(const std::string& path, size_t end = std::string::npos);
