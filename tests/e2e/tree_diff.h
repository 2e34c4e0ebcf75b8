// Snapshots of a collection tree on disk, and the difference of two snapshots
// in the form of the tool's change list (`--changes`), so that a real run's
// outcome can be compared with what a dry run predicted.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>

namespace e2e {

enum class EntryKind { kRegular, kDirectory, kSymbolicLink, kOther };

struct TreeEntry {
  EntryKind kind = EntryKind::kOther;
  // The mode's permission bits, set-id and sticky bits included.
  mode_t permissions = 0;
  // A regular file's bytes, a symbolic link's target; empty otherwise.
  std::string content;
  // For telling that nothing was touched at all: a file written with the
  // same bytes, or a name removed and made again, changes these.
  timespec modified{};
  timespec changed{};
  ino_t inode = 0;
};

// Every path below a root, relative to it and "/"-separated, without a
// trailing "/" for directories. Symbolic links are recorded, never followed.
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot snapshotTree(const std::string& root);

// The change list that takes `before` to `after`: one line a path, "+ ", "- "
// or "M " and the path, directories with a trailing "/", sorted by the bytes
// after the prefix. Directories' permission bits and every time stamp are
// left out, and so is everything in update/.zarc-undo.
std::string changeList(const TreeSnapshot& before, const TreeSnapshot& after);

// Every path whose entry differs in anything a snapshot records, time stamps
// and inode included, one line each naming what differs; empty when none do.
std::string differences(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace e2e
