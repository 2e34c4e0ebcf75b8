// Collection paths: a fixed-capacity path text, the walker over a path's
// components, and the resolution of a collection path to the names on disk
// without regard to letter case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_system.h"

using PathChars = std::unique_ptr<char[]>;

// One path in an owned, NUL-terminated array of kCapacity bytes.
class PathBuffer {
 public:
  static constexpr int32_t kCapacity = 2048;

  PathBuffer();
  // Copies `initial`; empty when it is null or does not fit.
  explicit PathBuffer(const char* initial);
  PathBuffer(const PathBuffer&) = delete;
  PathBuffer& operator=(const PathBuffer&) = delete;

  void clear() { chars_[0] = '\0'; }
  // Appends `s`. Returns false and leaves the text unchanged when the result
  // (terminator included) would not fit.
  bool append(const char* s);
  char* text() { return chars_.get(); }
  const char* text() const { return chars_.get(); }

  // Resolves a collection path from "..": each component is matched without
  // regard to letter case against the entries of the directory before it,
  // the first match in listing order wins. On success the text is "../" and
  // the components as named on disk, joined by "/". Returns false, with an
  // empty text, for an empty path, a directory that cannot be listed, a
  // component that matches nothing, a "." or ".." component (so no script
  // path can reach outside the collection) and a result that would not fit.
  bool resolve(fsys::FileSystem& system, const char* path);
  // Whether the text is what the last resolve in `system` gave, and the
  // tool changed no directory through it since: then the look-up's answers
  // still describe it.
  bool resolvedJustNow(fsys::FileSystem& system) const;

 private:
  PathChars chars_;
  std::string resolved_;
  const fsys::FileSystem* resolvedBy_ = nullptr;
  uint64_t resolvedAtChange_ = 0;
};

// Walks the components of a path separated by "/" or a backslash; leading,
// trailing and doubled separators make no empty components.
class PathTokenizer {
 public:
  static constexpr int32_t kCapacity = 2048;

  // A path that does not fit is taken as empty.
  explicit PathTokenizer(const char* path);
  PathTokenizer(const PathTokenizer&) = delete;
  PathTokenizer& operator=(const PathTokenizer&) = delete;

  bool isValid() const { return length_ != 0; }
  // The current component; empty when none is left.
  const char* current() const { return parts_.get() + position_; }
  // Moves to the following component; false when none is left.
  bool next();
  bool isLast() const;
  void toLast();
  void rewind();

 private:
  PathChars parts_;
  int32_t length_ = 0;
  int32_t position_ = 0;
  int32_t lastStart_ = 0;
};

// True when `path` is not null and can be opened as a directory.
bool isDirectory(fsys::FileSystem& system, const char* path);
// The same for a path an entry just resolved: answered from that look-up
// where the listings on its way tell, without asking the system again.
bool isDirectory(fsys::FileSystem& system, const PathBuffer& path);
// What the listing of its directory says the entry `path` is, where `path`
// was just resolved and that listing is kept true by change reports;
// kUnknown otherwise.
fsys::EntryType listedType(fsys::FileSystem& system, const PathBuffer& path);

// Fills `result` with the components of `path` before its last one, joined by
// "/" (separators normalised, empty components dropped); a path of one
// component is its own parent part. Returns false when it would not fit.
bool parentPart(const char* path, PathBuffer* result);
// The same with every component of `path`.
bool allComponents(const char* path, PathBuffer* result);
