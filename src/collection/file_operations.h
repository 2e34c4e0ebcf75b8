// The file operations the script commands are built from: creating a
// directory for a collection path, copying a file to a new place, and the
// existence test. Each works on the file system it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "collection/error_log.h"
#include "collection/path_buffer.h"

// Every copy streams through this one buffer of kCopyBufferSize bytes,
// allocated at start-up.
constexpr int kCopyBufferSize = 16384;
extern unsigned char* copyBuffer;
void allocateCopyBuffer();
void releaseCopyBuffer();

// Creates the last directory named by a collection path; the directories above
// it must exist. Returns true when the directory exists afterwards; logs every
// failure under the keyword in force.
bool makeDirectory(fsys::FileSystem& system, const ErrorLog& log, int32_t lineNumber,
                   const char* path);

// Creates exactly one directory at an exact file-system path. Returns false
// when it exists already or the system refuses.
bool createDirectory(fsys::FileSystem& system, const char* path);

// Copies source to a new file destination (exact file-system paths). An
// existing destination is never replaced, and a copy that fails or is cut
// short by a crash never stands under the destination's name: the data goes
// to a temporary file beside it that takes the name only when complete.
// Returns false after logging the reason. With `occupant`, the file-system
// path of an entry that holds the destination's name in another letter case,
// that entry counts as the destination: the copy is refused as if it stood
// under the destination's own name. With `destinationFree`, the caller's
// look-up just found nothing under the name in the listing of its
// directory, which stands for looking at the name once more.
bool copyFile(fsys::FileSystem& system, const ErrorLog& log, int32_t lineNumber, const char* source,
              const char* destination, const char* occupant = nullptr,
              bool destinationFree = false);

// True when both paths name the same file or directory, links followed.
bool sameFile(fsys::FileSystem& system, const char* a, const char* b);

// True when the file can be opened for reading and writing.
bool fileExists(fsys::FileSystem& system, const char* path);
