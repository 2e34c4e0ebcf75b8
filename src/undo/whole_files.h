// Whole files through a given file system, for the undo record: its journal
// is read at once, and a file that cannot be kept by a rename or a link is
// kept as a copy.
#pragma once

#include <string>

#include "fs/file_system.h"
#include "undo/undo_journal.h"

namespace fsys {

// Returns false when the file cannot be read to its end.
bool readWholeFile(FileSystem& fileSystem, const std::string& path, std::string* bytes);
// The hash of the file's bytes; false when it cannot be
// read to its end.
bool hashFile(FileSystem& fileSystem, const std::string& path, uint64_t* hash);
// Copies `from` to the new file `to` and flushes it to the device. Returns
// false, leaving no copy, when that fails.
bool copyWholeFile(FileSystem& fileSystem, const std::string& from, const std::string& to);
// Replaces the bytes of the existing file `path` with `bytes`, in place.
bool rewriteWholeFile(FileSystem& fileSystem, const std::string& path, const std::string& bytes);

}  // namespace fsys
