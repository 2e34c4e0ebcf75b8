#include "collection/file_operations.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "collection/error_log.h"
#include "collection/path_buffer.h"
#include "fs/file_system.h"
#include "fs/lexical_path.h"

unsigned char* copyBuffer = nullptr;

void allocateCopyBuffer() {
  if (copyBuffer == nullptr) copyBuffer = new unsigned char[kCopyBufferSize];
}

void releaseCopyBuffer() {
  delete[] copyBuffer;
  copyBuffer = nullptr;
}

bool makeDirectory(fsys::FileSystem& system, const ErrorLog& log, int32_t lineNumber,
                   const char* path) {
  PathBuffer existing;
  if (existing.resolve(system, path)) {
    if (isDirectory(system, existing)) return true;
    logError(log, existing.text(), "Trying to create directory on top of file.", lineNumber);
    return false;
  }
  PathTokenizer tokenizer(path);
  if (!tokenizer.isValid()) {
    logError(log, path, "Invalid argument.", lineNumber);
    return false;
  }
  PathBuffer target;
  if (tokenizer.isLast()) {
    // The new directory lies directly in the collection's main directory.
    target.append("../");
  } else {
    PathBuffer parent;
    parentPart(path, &parent);
    if (!target.resolve(system, parent.text())) {
      logError(log, parent.text(), "Path does not exist.", lineNumber);
      return false;
    }
    target.append("/");
  }
  tokenizer.toLast();
  // The new name keeps the letter case of the script.
  if (!target.append(tokenizer.current()) || !createDirectory(system, target.text())) {
    logError(log, target.text(), "Could not create directory.", lineNumber);
    return false;
  }
  return true;
}

bool createDirectory(fsys::FileSystem& system, const char* path) {
  return fsys::makeDirectory(system, path);
}

namespace {

// The copy is written under this name beside the destination, so that an
// interrupted copy never stands under the destination's own name, and a user
// who finds one knows what it was.
bool copyNameBeside(const char* destination, std::string* result) {
  // The tool never forks, so its process number is asked for once.
  static const long process = static_cast<long>(getpid());
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".zarc-copy-%ld", process);
  return temporaryNameBeside(destination, suffix, result);
}

// The source was opened just before, so it is read from its start. The
// copy is not flushed: its source stays, in the collection or in the undo
// record, until after a power failure.
bool copyContents(fsys::File& source, fsys::File& target) {
  uint64_t remaining = 0;
  if (!source.size(&remaining)) return false;
  while (remaining > 0) {
    uint64_t piece = remaining > kCopyBufferSize ? kCopyBufferSize : remaining;
    if (source.read(copyBuffer, piece) != piece) return false;
    remaining -= piece;
    if (!target.write(copyBuffer, piece)) return false;
  }
  return true;
}

}  // namespace

bool copyFile(fsys::FileSystem& system, const ErrorLog& log, int32_t lineNumber, const char* source,
              const char* destination, const char* occupant, bool destinationFree) {
  // The source must exist as the tool understands it, open for reading and
  // writing; the same open serves the copy.
  fsys::File input;
  if (!input.open(system, source, fsys::File::Mode::kReadWrite)) {
    logError(log, source, "Could not open source file.", lineNumber);
    return false;
  }
  // Nothing can be opened where nothing is found, so only a name that holds
  // something is tried for an existing file.
  const char* holder = occupant != nullptr ? occupant : destination;
  fsys::FileStatus existing;
  bool occupied = !destinationFree && fsys::status(system, holder, false, &existing);
  if (occupied && fileExists(system, holder)) {
    logError(log, destination, "Destination file already exists.", lineNumber);
    return false;
  }
  // Anything else that holds the name (a directory, a link, an unreadable
  // file) is never replaced either.
  std::string temporary;
  fsys::File output;
  const char* slash = std::strrchr(destination, '/');
  size_t nameLength = std::strlen(slash == nullptr ? destination : slash + 1);
  if (nameLength > fsys::kLongestName || occupied || !copyNameBeside(destination, &temporary) ||
      !output.open(system, temporary.c_str(), fsys::File::Mode::kCreateNew)) {
    logError(log, destination, "Could not open destination file.", lineNumber);
    return false;
  }
  bool copied = copyContents(input, output);
  input.close();
  copied = output.close() && copied;
  if (!copied || !fsys::renameNoReplace(system, temporary.c_str(), destination)) {
    fsys::removeFile(system, temporary.c_str());
    logError(log, destination, "Stream error during file copy.", lineNumber);
    return false;
  }
  return true;
}

bool sameFile(fsys::FileSystem& system, const char* a, const char* b) {
  fsys::FileStatus first, second;
  return fsys::status(system, a, true, &first) && fsys::status(system, b, true, &second) &&
         first.device == second.device && first.inode == second.inode;
}

bool fileExists(fsys::FileSystem& system, const char* path) {
  fsys::File file;
  return file.open(system, path, fsys::File::Mode::kReadWrite);
}
