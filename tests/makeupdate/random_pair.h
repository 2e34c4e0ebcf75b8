// Seeded pairs of collections for the tests of zarc-make-update: an old
// release and a new one derived from it by the changes a maintainer makes
// between two updates (files and whole directories moved, renamed in letter
// case, added and removed, tune headers edited and tune data changed, the
// release number raised). Each tree is kept as paths relative to the
// collection's main directory, so that a test can put it anywhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/mem_file_system.h"

namespace makeupdatetest {

// The update every pair calls for: OLD holds the script of the update before.
constexpr int kUpdateNumber = 48;
constexpr const char* kPreviousScript = "DOCUMENTS/Update47.zrc";
constexpr const char* kScript = "DOCUMENTS/Update48.zrc";
constexpr const char* kSentinel = "MUSICIANS/V/Vennick_Ada";

// The longest name a file system takes, and the longest collection path the
// pairs hold: the tool keeps paths in buffers of 2048 bytes with "../" in
// front, and a script line must stay below 2048 bytes.
constexpr size_t kLongestName = 255;
constexpr size_t kLongestPath = 2000;

struct TreeFile {
  std::string bytes;
  mode_t mode = 0644;

  bool operator==(const TreeFile& other) const {
    return bytes == other.bytes && mode == other.mode;
  }
};

// One release: every directory (each one above a file or directory
// included) and every file, by collection path.
struct Tree {
  std::set<std::string> directories;
  std::map<std::string, TreeFile> files;
};

struct CollectionPair {
  Tree oldTree;
  Tree newTree;
  std::string oldRelease;
  std::string newRelease;
  // What the generator did to OLD to make NEW, one line a change, for the
  // message of a failing test.
  std::vector<std::string> changes;
};

CollectionPair randomPair(uint32_t seed);

// Everything in a pair that lies outside what the pairs are meant to hold
// (case twins in a directory, names with a backslash, CR or LF, files in
// the main directory, names or paths too long, no sentinel directory, no
// release); empty when nothing does.
std::string pairFlaws(const CollectionPair& pair);

// Writes `tree` below the absolute directory `root`.
void putTree(testsupport::MemFileSystem& disk, const std::string& root, const Tree& tree);

// The bytes a tune holds after one edit of the given keyword with the given
// values, as the update's run saves it, for a collection at `release`
// ("5.0"); empty when the tune does not load or the edit is refused.
std::string editedTune(const std::string& bytes, const std::string& release, uint32_t kind,
                       const std::vector<std::string>& values);

// What `entries` holds below `root`, with the root cut off each path, and
// the permission bits cut off each file unless `withModes`; leaving out
// whatever `skipped` says yes to (given the relative path).
template <typename Skip>
std::map<std::string, std::string> contentBelow(const std::map<std::string, std::string>& entries,
                                                const std::string& root, bool withModes,
                                                Skip skipped) {
  std::map<std::string, std::string> result;
  for (const auto& [path, held] : entries) {
    if (path.compare(0, root.size() + 1, root + "/") != 0) continue;
    std::string relative = path.substr(root.size() + 1);
    if (skipped(relative)) continue;
    result[relative] = held == "/" || withModes ? held : held.substr(held.find(' ') + 1);
  }
  return result;
}

// Whether `path` is `directory` or lies below it.
inline bool within(const std::string& path, const std::string& directory) {
  return path == directory || path.compare(0, directory.size() + 1, directory + "/") == 0;
}

}  // namespace makeupdatetest
