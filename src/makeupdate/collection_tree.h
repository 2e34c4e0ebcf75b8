// One collection as the update maker compares it: every directory and file
// below its main directory, with each file's size, permission bits and a
// hash of its bytes, and what its DOCUMENTS directory says of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "script/version.h"

namespace makeupdate {

// A hash of a path, for knowing it again.
uint64_t hashOf(const void* bytes, uint64_t count, uint64_t hash = 14695981039346656037ULL);

// What a file's bytes are known by: 128 bits in two lanes, as files are
// matched by it alone, and equal digests must mean equal bytes.
struct Digest {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const Digest& other) const { return low == other.low && high == other.high; }
  bool operator!=(const Digest& other) const { return !(*this == other); }
};

// Digests bytes fed in pieces whose sizes, all but the last, are multiples
// of 8; eight bytes at a time, as both trees are read whole.
class Digester {
 public:
  void add(const void* bytes, uint64_t count);
  Digest digest() const { return Digest{low_, high_}; }

 private:
  uint64_t low_ = 14695981039346656037ULL;
  uint64_t high_ = 0x6A09E667F3BCC908ULL;
};

Digest digestOf(const void* bytes, uint64_t count);

struct TreeEntry {
  // Relative to the main directory, "/"-separated, each name as on disk;
  // held by the tree, whose paths stand in one block of text, as the
  // bench's 120,000 names would take twice the room one string each.
  std::string_view path;
  uint64_t size = 0;
  Digest digest;
  mode_t permissions = 0;
  // Where the path starts in the tree's text, while it is read.
  uint32_t pathAt = 0;
  bool directory = false;
};

// A path as the update tool matches it: ASCII letters in lower case.
std::string keyOf(std::string_view path);
// The directory part of a "/"-separated path ("" for a name alone), its
// last name, and a name joined to a directory ("" for the main one).
std::string parentOf(std::string_view path);
std::string nameOf(std::string_view path);
std::string childOf(std::string_view directory, std::string_view name);

class CollectionTree {
 public:
  CollectionTree() = default;
  // The entries' paths point into the tree's own text.
  CollectionTree(const CollectionTree&) = delete;
  CollectionTree& operator=(const CollectionTree&) = delete;
  // Frees what the tree holds.
  void clear();

  // Reads every entry below `root` except the top-level "update" directory,
  // which belongs to the updates, not to the collection. Returns false with
  // what is wrong in `problem`: an entry that cannot be read, a symbolic
  // link or special file, or two names of one directory that differ in
  // letter case alone (the update tool could reach only one of them).
  bool read(fsys::FileSystem& system, const std::string& root, std::string* problem);
  // Reads the release from the documentation file and the newest update's
  // number from the scripts in DOCUMENTS. Returns false with the problem
  // when the release, or with `numberNeeded` the number, cannot be told.
  bool readDocuments(fsys::FileSystem& system, bool numberNeeded, std::string* problem);

  const std::string& root() const { return root_; }
  // Sorted by key, so that a directory comes before everything in it.
  const std::vector<TreeEntry>& entries() const { return entries_; }
  // The entry whose key is `key`, or nullptr.
  const TreeEntry* find(const std::string& key) const;
  std::string absolute(std::string_view path) const { return root_ + "/" + std::string(path); }

  Version release() const { return release_; }
  int newestUpdate() const { return newestUpdate_; }
  // DOCUMENTS as named on disk.
  const std::string& documents() const { return documents_; }

 private:
  bool readDirectory(fsys::FileSystem& system, const std::string& relative, std::string* problem);
  bool readFile(fsys::FileSystem& system, const std::string& path, TreeEntry* entry,
                std::string* problem);

  // Adds an entry whose path is `path`; its view is set once all are read.
  TreeEntry& add(const std::string& path);

  std::string root_;
  std::string paths_;
  std::vector<TreeEntry> entries_;
  Version release_ = 0;
  int newestUpdate_ = 0;
  std::string documents_;
  std::vector<uint8_t> buffer_;
};

}  // namespace makeupdate
