// Paths by their text alone: made absolute, with "." and ".." components
// resolved against the names before them, not against the disk, so that the
// same path always gives the same text; and the names of temporary files.
#pragma once

#include <string>

// `path` taken from `workingDirectory` (an absolute path) when it is
// relative, with "." and ".." resolved and separators single; "/" for the
// root.
std::string lexicallyAbsolute(const std::string& workingDirectory, const char* path);

// Where the last "/" before `end` stands in `path`, or std::string::npos;
// as path.rfind('/', end - 1).
size_t lastSlash(const std::string& path, size_t end = std::string::npos);

// Names a temporary file beside `target`: its directory, a dot, its name and
// `suffix`, so that a file left by a crash says what it belongs to. A name
// too long for a directory entry is cut and marked with a hash of the whole
// name, so that the temporary name never fails where the target's would not.
// Returns false when the target has no final name.
bool temporaryNameBeside(const char* target, const char* suffix, std::string* result);
