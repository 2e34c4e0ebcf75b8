/*
 * Splits a path into components, looks each one up in the directory built so far, and keeps the
 * on-disk result in a fixed-size buffer. The tokenizer feeds both resolve and the joining helpers.
 * A successful resolve also records its text, the system that answered and that system's change
 * count; listedType answers from a listing only while this record still holds, and otherwise
 * isDirectory falls back to opening the path.
 */
#include "collection/path_buffer.h"

#include <cstring>

#include "fs/file_system.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// "." and ".." would lead out of the directory being matched, so they never
// match an entry.
bool isDotComponent(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

// The new array is uninitialised, so it needs a terminator before append can measure the text.
PathBuffer::PathBuffer() : chars_(new char[kCapacity]) { chars_[0] = '\0'; }

PathBuffer::PathBuffer(const char* initial) : PathBuffer() {
  if (initial != nullptr) append(initial);
}

bool PathBuffer::append(const char* s) {
  size_t used = std::strlen(chars_.get());
  size_t added = std::strlen(s);
  // The terminator needs a byte too: with 2040 bytes used, 7 more fit and 8 do not.
  if (added >= static_cast<size_t>(kCapacity) - used) return false;
  std::memcpy(chars_.get() + used, s, added + 1);
  return true;
}

bool PathBuffer::resolve(fsys::FileSystem& system, const char* path) {
  // This comes before `path` is read, so passing this buffer's own text() would look like an empty
  // path and fail.
  clear();
  // Stays empty on every failing return, which makes resolvedJustNow answer false.
  resolved_.clear();
  if (path == nullptr || path[0] == '\0') return false;
  PathTokenizer tokenizer(path);
  if (!tokenizer.isValid()) return false;
  append("..");
  do {
    const char* wanted = tokenizer.current();
    const char* found = nullptr;
    // The text so far is the directory to search: first "..", then ".." plus the first name found,
    // and so on. A path of separators alone arrives with an empty component and fails.
    if (wanted[0] != '\0' && !isDotComponent(wanted)) found = system.findEntry(text(), wanted);
    if (found == nullptr || !append("/") || !append(found)) {
      clear();
      return false;
    }
  } while (tokenizer.next());
  resolved_ = text();
  resolvedBy_ = &system;
  // Where the file system counts no changes, no look-up stands beyond itself.
  if (!system.changesMade(&resolvedAtChange_)) resolvedBy_ = nullptr;
  return true;
}

bool PathBuffer::resolvedJustNow(fsys::FileSystem& system) const {
  uint64_t changes = 0;
  return !resolved_.empty() && resolvedBy_ == &system && system.changesMade(&changes) &&
         changes == resolvedAtChange_ && resolved_ == text();
}

PathTokenizer::PathTokenizer(const char* path) : parts_(new char[kCapacity]) {
  parts_[0] = '\0';
  size_t n = std::strlen(path);
  // Leaves length_ at 0, so isValid is false, current() is empty and next() returns false.
  if (n == 0 || n >= static_cast<size_t>(kCapacity)) return;
  bool inRun = false;
  for (size_t i = 0; i < n; ++i) {
    if (isSeparator(path[i])) {
      parts_[i] = '\0';
      inRun = false;
    } else {
      parts_[i] = path[i];
      // For "/a//b/" the components start at 1 and 4, so lastStart_ ends as 4.
      if (!inRun) lastStart_ = static_cast<int32_t>(i);
      inRun = true;
    }
  }
  parts_[n] = '\0';
  length_ = static_cast<int32_t>(n);
  rewind();
}

void PathTokenizer::rewind() {
  position_ = 0;
  while (position_ < length_ && parts_[position_] == '\0') ++position_;
}

bool PathTokenizer::next() {
  // position_ never passes length_, where the final terminator sits, so this read stays inside the
  // array.
  if (parts_[position_] == '\0') return false;
  while (position_ < length_ && parts_[position_] != '\0') ++position_;
  while (position_ < length_ && parts_[position_] == '\0') ++position_;
  return position_ < length_;
}

bool PathTokenizer::isLast() const {
  return position_ < length_ && parts_[position_] != '\0' && position_ == lastStart_;
}

void PathTokenizer::toLast() {
  bool hasComponent = false;
  // lastStart_ is 0 both for a component at the very start and for no component at all; the scan
  // tells these apart.
  for (int32_t i = 0; i < length_ && !hasComponent; ++i) hasComponent = parts_[i] != '\0';
  position_ = hasComponent ? lastStart_ : length_;
}

bool isDirectory(fsys::FileSystem& system, const char* path) {
  if (path == nullptr) return false;
  fsys::DirectoryListing listing(system, path);
  return listing.isOpen();
}

fsys::EntryType listedType(fsys::FileSystem& system, const PathBuffer& path) {
  const char* text = path.text();
  const char* slash = std::strrchr(text, '/');
  if (!path.resolvedJustNow(system) || slash == nullptr) return fsys::EntryType::kUnknown;
  std::string directory(text, static_cast<size_t>(slash - text));
  return system.knownType(directory.c_str(), slash + 1);
}

bool isDirectory(fsys::FileSystem& system, const PathBuffer& path) {
  const char* text = path.text();
  fsys::EntryType type = listedType(system, path);
  // Nothing but a directory, or a link to one, opens as a directory; one
  // whose listing is kept true was opened and read, and its permissions
  // have not changed since.
  if (type == fsys::EntryType::kOther) return false;
  if (type == fsys::EntryType::kDirectory) {
    // A directory is mostly looked into next: its listing, read and kept
    // now, answers this too.
    if (!system.keptWatched(text)) system.findEntry(text, ".");
    if (system.keptWatched(text)) return true;
  }
  // Reached when the type is unknown or the directory's listing is not kept; opening the path then
  // decides.
  return isDirectory(system, text);
}

namespace {

bool joinComponents(const char* path, bool withLast, PathBuffer* result) {
  result->clear();
  PathTokenizer tokenizer(path);
  if (!tokenizer.isValid() || tokenizer.current()[0] == '\0') return true;
  if (!result->append(tokenizer.current())) return false;
  // The first component is already in, so without the last one "a/b/c" gives "a/b" while "a" stays
  // "a".
  while (tokenizer.next() && (withLast || !tokenizer.isLast())) {
    if (!result->append("/") || !result->append(tokenizer.current())) return false;
  }
  return true;
}

}  // namespace

bool parentPart(const char* path, PathBuffer* result) {
  return joinComponents(path, false, result);
}

bool allComponents(const char* path, PathBuffer* result) {
  return joinComponents(path, true, result);
}
