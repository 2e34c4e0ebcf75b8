#include "driver/file_commands.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "collection/file_operations.h"
#include "collection/path_buffer.h"
#include "driver/run_context.h"
#include "driver/writer_notes.h"
#include "fs/file_system.h"

namespace {

bool endsWithSeparator(const char* line) {
  size_t length = std::char_traits<char>::length(line);
  return length > 0 && (line[length - 1] == '/' || line[length - 1] == '\\');
}

// result := directory + "/" + name; false when that does not fit.
bool joinPath(const char* directory, const char* name, PathBuffer* result) {
  result->clear();
  return result->append(directory) && result->append("/") && result->append(name);
}

// Removes the file that a REPLACE finds at the destination (`existing`, the
// destination's look-up resolved; empty when nothing is there), unless that
// file is the source itself (the same name in another letter case on a
// case-insensitive disk, or a directory replaced onto itself): removing it
// would lose the only copy. Returns false when the entry must be refused for
// that reason.
bool removeReplacedFile(RunContext& run, const PathBuffer& existing, const char* source,
                        int32_t entryLine) {
  if (existing.text()[0] == '\0') return true;
  if (sameFile(run.fileSystem, existing.text(), source)) {
    run.logEntryError(source, "Source and destination are the same file.", entryLine);
    return false;
  }
  fsys::removeFile(run.fileSystem, existing.text());
  return true;
}

// Finds the entry beside `target` that holds its name in another letter
// case while nothing holds the name exactly. A copy beside such an entry
// would make two names that every later look-up could mistake for each other.
// *free tells whether the directory's listing holds nothing under the name
// in any letter case.
bool findCaseTwin(fsys::FileSystem& system, const char* target, PathBuffer* twin, bool* free) {
  *free = false;
  const char* slash = std::strrchr(target, '/');
  if (slash == nullptr) return false;
  PathBuffer directory(target);
  directory.text()[slash - target] = '\0';
  const char* name = slash + 1;
  const char* found = system.findEntry(directory.text(), name);
  // Nothing found in a directory that could not be listed says nothing.
  *free = found == nullptr && system.keptWatched(directory.text());
  if (found == nullptr || std::strcmp(found, name) == 0) return false;
  if (!joinPath(directory.text(), found, twin)) return false;
  fsys::FileStatus exact;
  return !fsys::status(system, target, false, &exact);
}

// Copies one file to its target and removes the source once the copy is
// complete.
void moveOneFile(RunContext& run, const char* source, const char* target, int32_t entryLine) {
  PathBuffer twin;
  bool free = false;
  const char* occupant = findCaseTwin(run.fileSystem, target, &twin, &free) ? twin.text() : nullptr;
  if (!copyFile(run.fileSystem, run.entryLog(), entryLine, source, target, occupant, free)) return;
  if (!fsys::removeFile(run.fileSystem, source))
    run.logEntryError(source, "Could not remove source file.", entryLine);
}

void moveDirectoryFiles(RunContext& run, const PathBuffer& source, const PathBuffer& destination,
                        const char* destinationLine, int32_t entryLine) {
  // The names are taken first, so that the files this entry adds and removes
  // cannot disturb the listing on any file system. What the listing says a
  // name is stays true while this entry works on the names before it.
  std::vector<std::pair<std::string, fsys::EntryType>> names;
  {
    fsys::DirectoryListing listing(run.fileSystem, source.text());
    if (!listing.isOpen()) {
      run.logEntryError(source.text(), "(source error) No such path or permission denied.",
                        entryLine);
      return;
    }
    for (const char* name = listing.next(); name != nullptr; name = listing.next()) {
      names.emplace_back(name, listing.type());
    }
  }
  bool replacing = run.kind == keyword::kReplace;
  PathBuffer destinationPath;
  if (replacing) allComponents(destinationLine, &destinationPath);
  for (const auto& [name, type] : names) {
    PathBuffer entrySource, target, lookup, existing;
    if (!joinPath(source.text(), name.c_str(), &entrySource)) continue;
    // Subdirectories stay where they are. Neither a directory nor a link to
    // one, a file never opens as a directory; the directory itself was just
    // opened to be listed.
    if (name == ".") continue;
    if (type != fsys::EntryType::kOther && isDirectory(run.fileSystem, entrySource.text()))
      continue;
    if (!joinPath(destination.text(), name.c_str(), &target)) {
      run.logEntryError(destinationLine, "Could not open destination file.", entryLine);
      continue;
    }
    if (replacing && joinPath(destinationPath.text(), name.c_str(), &lookup)) {
      existing.resolve(run.fileSystem, lookup.text());
      if (!removeReplacedFile(run, existing, entrySource.text(), entryLine)) continue;
    }
    moveOneFile(run, entrySource.text(), target.text(), entryLine);
  }
}

void moveSingleFile(RunContext& run, const PathBuffer& source, PathBuffer& destination,
                    PathTokenizer& sourceTokens, const char* destinationLine,
                    int32_t destinationLineNumber, int32_t entryLine) {
  bool replacing = run.kind == keyword::kReplace;
  // What the destination's look-up resolves to: a file a REPLACE removes, or
  // something in the way of a new name.
  PathBuffer target, lookup, existing;
  if (destination.text()[0] != '\0' && isDirectory(run.fileSystem, destination)) {
    // Into the directory, under the name as the script writes it.
    sourceTokens.toLast();
    const char* name = sourceTokens.current();
    if (!joinPath(destination.text(), name, &target) || !joinPath(destinationLine, name, &lookup)) {
      run.logEntryError(destinationLine, "Could not open destination file.", entryLine);
      return;
    }
    if (replacing) existing.resolve(run.fileSystem, lookup.text());
  } else {
    // The destination line names the new file itself.
    PathBuffer parent;
    if (!parentPart(destinationLine, &parent) ||
        !destination.resolve(run.fileSystem, parent.text())) {
      run.logEntryError(parent.text(), "(destination error) No such path or permission denied.",
                        destinationLineNumber);
      return;
    }
    PathTokenizer destinationTokens(destinationLine);
    destinationTokens.toLast();
    const char* name = destinationTokens.current();
    if (!joinPath(destination.text(), name, &target) || !joinPath(parent.text(), name, &lookup)) {
      run.logEntryError(destinationLine, "Could not open destination file.", entryLine);
      return;
    }
    // A directory that could not be listed a moment ago is no new file name:
    // the file would land beside it under the directory's name. Its listing
    // tells a file or a directory from a link.
    fsys::FileStatus found;
    auto directoryAt = [&found, &run](const PathBuffer& path) {
      fsys::EntryType type = listedType(run.fileSystem, path);
      if (type != fsys::EntryType::kUnknown && type != fsys::EntryType::kLink) {
        return type == fsys::EntryType::kDirectory;
      }
      return fsys::status(run.fileSystem, path.text(), true, &found) && found.isDirectory;
    };
    if (existing.resolve(run.fileSystem, lookup.text()) && directoryAt(existing)) {
      run.logEntryError(destinationLine, "(destination error) No such path or permission denied.",
                        destinationLineNumber);
      return;
    }
  }
  if (replacing && !removeReplacedFile(run, existing, source.text(), entryLine)) return;
  moveOneFile(run, source.text(), target.text(), entryLine);
}

}  // namespace

void executeDelete(RunContext& run, int32_t entryLine) {
  const char* line = run.script.getLine();
  PathBuffer path;
  if (!path.resolve(run.fileSystem, line)) {
    run.logEntryError(line, "File or directory not found.", entryLine);
    return;
  }
  // Nothing is removed recursively: only an empty directory goes.
  if (isDirectory(run.fileSystem, path)) {
    if (!fsys::removeDirectory(run.fileSystem, path.text())) {
      run.logEntryError(path.text(), "Could not delete directory.", entryLine);
    }
  } else if (!fsys::removeFile(run.fileSystem, path.text())) {
    run.logEntryError(path.text(), "Could not delete file.", entryLine);
  }
}

void executeMkdir(RunContext& run, int32_t entryLine) {
  makeDirectory(run.fileSystem, run.entryLog(), entryLine, run.script.getLine());
}

void executeMove(RunContext& run, int32_t entryLine) {
  PathTokenizer sourceTokens(run.script.getLine());
  PathBuffer source;
  bool sourceFound = source.resolve(run.fileSystem, run.script.getLine());
  if (!sourceFound) {
    run.logEntryError(run.script.getLine(), "(source error) No such path or permission denied.",
                      entryLine);
  }

  // The destination line is taken whatever it holds, even a comment.
  run.script.readLine();
  const char* destinationLine = run.script.getLine();
  int32_t destinationLineNumber = static_cast<int32_t>(run.script.getLineNumber());
  if (run.script.isBlank()) {
    run.logEntryError(destinationLine, "Premature end of update Script?", destinationLineNumber);
    return;
  }
  if (!sourceFound) return;

  PathBuffer destination;
  if (!destination.resolve(run.fileSystem, destinationLine) && endsWithSeparator(destinationLine)) {
    makeDirectory(run.fileSystem, run.entryLog(), destinationLineNumber, destinationLine);
    if (!destination.resolve(run.fileSystem, destinationLine)) {
      run.logEntryError(destinationLine, "Creation of directory failed.", destinationLineNumber);
      return;
    }
    noteDirectoryMadeBySeparator(&run.writerNotes, destinationLine, destinationLineNumber);
  }

  if (isDirectory(run.fileSystem, source)) {
    if (destination.text()[0] == '\0' || !isDirectory(run.fileSystem, destination)) {
      run.logEntryError(destination.text(), "Destination is not a directory.",
                        destinationLineNumber);
      return;
    }
    moveDirectoryFiles(run, source, destination, destinationLine, entryLine);
  } else {
    moveSingleFile(run, source, destination, sourceTokens, destinationLine, destinationLineNumber,
                   entryLine);
  }
}
