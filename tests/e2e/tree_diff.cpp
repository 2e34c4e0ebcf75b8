/*
 * Records a directory tree as a sorted map from relative path to entry, and compares two such maps
 * in two ways. The walk fills the map from lstat, so links are described and not followed, and it
 * throws when a directory cannot be listed or an entry cannot be examined. Both comparisons run
 * over the merged paths of the two maps and receive a null entry for the side that lacks a path.
 * The change list keeps to what a dry run can foretell, while the differences also tell whether
 * something was touched and left with the same bytes. Nothing may alter the tree while it is being
 * walked.
 */
#include "e2e/tree_diff.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace e2e {
namespace {

// Only the change list leaves this directory out; a snapshot and the differences include it.
constexpr char kUndoDirectory[] = "update/.zarc-undo";

std::string fileBytes(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so the bytes of a link's target are not
  // taken for the file's own.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  // A file the test cannot read is recorded as such rather than as empty,
  // so that it never passes for an empty file.
  if (fd < 0) return "<unreadable>";
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

std::string linkTarget(const std::string& path) {
  std::vector<char> buffer(4096);
  // readlink adds no ending zero, so the string must be built from the length it returns.
  ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  return n < 0 ? "<unreadable>" : std::string(buffer.data(), static_cast<size_t>(n));
}

// An empty `relative` stands for the root, which gets no entry of its own. For "GAMES" and a name
// "a.sid" the key is "GAMES/a.sid", while the system calls use the path with the root in front.
void walk(const std::string& root, const std::string& relative, TreeSnapshot* tree) {
  std::string directory = relative.empty() ? root : root + "/" + relative;
  DIR* listing = opendir(directory.c_str());
  // Skipping the directory instead would make its contents look deleted in a comparison.
  if (listing == nullptr) throw std::runtime_error("cannot list " + directory);
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    // Following "." would recurse into the same directory again, and ".." would climb out of the
    // root.
    if (name != "." && name != "..") names.push_back(name);
  }
  // Closed before the loop below, so that deep trees do not hold one open stream a level and an
  // exception there leaks none.
  closedir(listing);
  for (const std::string& name : names) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + path;
    struct stat status;
    if (lstat(full.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + full);
    TreeEntry entry;
    // The mask drops the file type, which `kind` holds: 0100644 becomes 0644.
    entry.permissions = status.st_mode & 07777;
    entry.modified = status.st_mtim;
    // Programs can set the modification time back but not this one directly, so it also gives away
    // a rewrite that restored the former. The access time is not recorded, as reading the files
    // for a snapshot may change it.
    entry.changed = status.st_ctim;
    entry.inode = status.st_ino;
    // FIFOs, sockets and devices match no branch and stay kOther with empty content. They are not
    // opened, since opening a FIFO for reading would wait for a writer.
    if (S_ISDIR(status.st_mode)) {
      entry.kind = EntryKind::kDirectory;
    } else if (S_ISREG(status.st_mode)) {
      entry.kind = EntryKind::kRegular;
      entry.content = fileBytes(full);
    } else if (S_ISLNK(status.st_mode)) {
      entry.kind = EntryKind::kSymbolicLink;
      entry.content = linkTarget(full);
    }
    (*tree)[path] = entry;
    if (entry.kind == EntryKind::kDirectory) walk(root, path, tree);
  }
}

bool isDirectory(const TreeEntry& entry) { return entry.kind == EntryKind::kDirectory; }

std::string shown(const std::string& path, const TreeEntry& entry) {
  return isDirectory(entry) ? path + "/" : path;
}

bool excluded(const std::string& path) {
  const std::string undo = kUndoDirectory;
  // The "/" in the second test keeps a neighbour such as "update/.zarc-undo2" in the list.
  return path == undo || path.compare(0, undo.size() + 1, undo + "/") == 0;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Calls `visit` with each path of either snapshot and its entries there
// (nullptr where it is missing), in path order.
template <typename Visit>
void forEachPath(const TreeSnapshot& before, const TreeSnapshot& after, Visit visit) {
  // The set gives a path found in both snapshots one visit. At least one pointer passed to `visit`
  // is therefore not null, and both point into the snapshots.
  std::set<std::string> paths;
  for (const auto& [path, entry] : before) paths.insert(path);
  for (const auto& [path, entry] : after) paths.insert(path);
  for (const std::string& path : paths) {
    auto old = before.find(path);
    auto now = after.find(path);
    visit(path, old == before.end() ? nullptr : &old->second,
          now == after.end() ? nullptr : &now->second);
  }
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& root) {
  TreeSnapshot tree;
  walk(root, "", &tree);
  return tree;
}

std::string changeList(const TreeSnapshot& before, const TreeSnapshot& after) {
  // The text behind the prefix, then the prefix.
  std::vector<std::pair<std::string, char>> lines;
  forEachPath(before, after,
              [&](const std::string& path, const TreeEntry* old, const TreeEntry* now) {
                if (excluded(path)) return;
                if (old != nullptr && now != nullptr) {
                  if (isDirectory(*old) && isDirectory(*now)) return;
                  // Two entries that are not directories make one M line at most, even when a file
                  // became a link. If just one side is a directory, control falls through to both
                  // lines below: a file "a" replaced by a directory gives "- a" and "+ a/".
                  if (isDirectory(*old) == isDirectory(*now)) {
                    if (old->kind != now->kind || old->permissions != now->permissions ||
                        old->content != now->content) {
                      lines.emplace_back(path, 'M');
                    }
                    return;
                  }
                }
                if (old != nullptr) lines.emplace_back(shown(path, *old), '-');
                if (now != nullptr) lines.emplace_back(shown(path, *now), '+');
              });
  // The added "/" can change the order, so the path order of the visits is not enough: "GAMES"
  // comes before "GAMES-old", but "GAMES/" comes after "GAMES-old/".
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [path, prefix] : lines) text += std::string(1, prefix) + " " + path + "\n";
  return text;
}

std::string differences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string text;
  forEachPath(before, after,
              [&](const std::string& path, const TreeEntry* old, const TreeEntry* now) {
                if (old == nullptr || now == nullptr) {
                  text += path + (old == nullptr ? ": appeared\n" : ": vanished\n");
                  return;
                }
                // Each word brings its own leading blank, so a file rewritten in place with the
                // same bytes reads "a.sid: modification-time change-time".
                std::string what;
                if (old->kind != now->kind) what += " kind";
                if (old->permissions != now->permissions) what += " permissions";
                if (old->content != now->content) what += " content";
                if (!sameTime(old->modified, now->modified)) what += " modification-time";
                if (!sameTime(old->changed, now->changed)) what += " change-time";
                if (old->inode != now->inode) what += " inode";
                if (!what.empty()) text += path + ":" + what + "\n";
              });
  return text;
}

}  // namespace e2e
