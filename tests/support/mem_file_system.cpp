/*
 * Keeps a tree of shared nodes in which a name is just an entry in its directory's map, so hard
 * links are several entries that point to one node. Path operations make their path absolute, walk
 * it with find(), and then change the parent's map or the node. Open files hold the node itself
 * and keep working after its name is removed or renamed. Failures set errno much as the system
 * calls do, and callers inside the class rely on the errno that find() leaves. Flush counts and
 * durable lengths are recorded on sync() so that a power failure can be played out later.
 */
#include "support/mem_file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fs/lexical_path.h"

namespace testsupport {

// Shared by the directory entries that name it and by the open files on it; it is freed when the
// last of them lets go.
struct MemFileSystem::Node {
  bool directory = false;
  mode_t permissions = 0644;
  ino_t inode = 0;
  // The number of names a file has, kept by hand where names come and go; directories leave it at
  // 0 and status() reports a fixed 2 for them.
  uint64_t links = 0;
  std::string bytes;
  // How many of the bytes the last flush made durable.
  uint64_t durable = 0;
  timespec modified{};
  // A directory's entries, in name order: the listing order of this file
  // system.
  std::map<std::string, std::shared_ptr<Node>> entries;
};

namespace {

using Node = MemFileSystem::Node;

// The components of an absolute path.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  // Starts behind the leading slash: "/a/b" gives "a" and "b", and "/" gives no components at all.
  size_t start = 1;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Walks a snapshot of names taken when the listing was made, so entries added or removed meanwhile
// do not disturb it.
class MemListing : public fsys::Listing {
 public:
  explicit MemListing(std::vector<std::pair<std::string, bool>> names) : names_(std::move(names)) {}
  const char* next(bool*) override {
    if (at_ >= names_.size()) return nullptr;
    // The pointer stays valid as long as the listing, since names_ does not change after
    // construction.
    return names_[at_++].first.c_str();
  }
  // Describes the entry that next() returned last, so next() must have delivered a name first;
  // before that the index would wrap below zero.
  fsys::EntryType type() const override {
    return names_[at_ - 1].second ? fsys::EntryType::kDirectory : fsys::EntryType::kOther;
  }

 private:
  std::vector<std::pair<std::string, bool>> names_;
  size_t at_ = 0;
};

}  // namespace

// An open file with a position of its own on a node it may share with other open files, which see
// its writes at once. It keeps a reference to the file system for the clock and the flush counts,
// so it must not outlive it.
class MemFile : public fsys::OpenFile {
 public:
  MemFile(MemFileSystem& owner, std::shared_ptr<Node> node, std::string path, bool writable)
      : owner_(owner), node_(std::move(node)), path_(std::move(path)), writable_(writable) {}
  bool size(uint64_t* size) override {
    *size = node_->bytes.size();
    return true;
  }
  bool seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }
  uint64_t read(void* buffer, uint64_t count, bool*) override {
    // A position at or past the end reads nothing and is no failure; the test also keeps the
    // subtraction below from wrapping.
    if (position_ >= node_->bytes.size()) return 0;
    uint64_t got = std::min<uint64_t>(count, node_->bytes.size() - position_);
    if (got > 0) std::memcpy(buffer, node_->bytes.data() + position_, got);
    position_ += got;
    return got;
  }
  bool write(const void* buffer, uint64_t count) override {
    if (!writable_) {
      errno = EBADF;
      return false;
    }
    // Grows the file only when the write ends past it. Writing 2 bytes at position 10 of a 4-byte
    // file makes it 12 long, with bytes 4 to 9 zero.
    if (node_->bytes.size() < position_ + count) node_->bytes.resize(position_ + count);
    // An empty file's bytes may come from nowhere.
    if (count > 0) std::memcpy(&node_->bytes[position_], buffer, count);
    position_ += count;
    owner_.touch(*node_);
    return true;
  }
  bool sync() override {
    // Counted under the path the file was opened by, even if it has been renamed since.
    ++owner_.flushes_[path_];
    // Everything written so far becomes durable, including bytes written through other open files
    // on the same node.
    node_->durable = node_->bytes.size();
    return true;
  }
  bool setPermissions(mode_t permissions) override {
    node_->permissions = permissions;
    return true;
  }
  bool close() override { return true; }

 private:
  MemFileSystem& owner_;
  std::shared_ptr<Node> node_;
  std::string path_;
  bool writable_;
  uint64_t position_ = 0;
};

MemFileSystem::MemFileSystem(const std::string& working)
    : working_(working), root_(newNode(true, 0755)) {
  // Walks down from root_, which the initializer list has already made.
  putDirectory(working);
}

// Makes a node that no directory names yet. The caller has to enter it in a parent and, for a
// file, set its link count to 1.
std::shared_ptr<Node> MemFileSystem::newNode(bool directory, mode_t permissions) {
  auto node = std::make_shared<Node>();
  node->directory = directory;
  node->permissions = permissions;
  node->inode = nextInode_++;
  touch(*node);
  return node;
}

// Every change moves the clock on, so that no two changes share a stamp.
void MemFileSystem::touch(Node& node) {
  clock_ += 1000;
  // The clock counts nanoseconds, so 1'000'001'000 becomes second 1 and nanosecond 1000.
  node.modified.tv_sec = static_cast<time_t>(clock_ / 1'000'000'000);
  node.modified.tv_nsec = static_cast<long>(clock_ % 1'000'000'000);
}

// Resolves against working_ rather than the process's own directory; the path walks below expect
// this form.
std::string MemFileSystem::absolute(const char* path) const {
  return lexicallyAbsolute(working_, path);
}

// Fills parent and name as soon as the walk reaches the last component, before looking it up, so
// that a caller can create what is missing. With only "/a" present, "/a/b" returns nullptr with
// ENOENT, parent "/a" and name "b", whereas "/x/y" gives ENOENT too but leaves parent null. For
// "/" the root is returned and neither is filled.
std::shared_ptr<Node> MemFileSystem::find(const std::string& path, std::shared_ptr<Node>* parent,
                                          std::string* name) const {
  std::shared_ptr<Node> node = root_;
  std::vector<std::string> parts = componentsOf(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    // Checked before each step down, so a path that runs through a file gives ENOTDIR instead of
    // ENOENT.
    if (!node->directory) {
      errno = ENOTDIR;
      return nullptr;
    }
    if (i + 1 == parts.size()) {
      if (parent != nullptr) *parent = node;
      if (name != nullptr) *name = parts[i];
    }
    auto entry = node->entries.find(parts[i]);
    if (entry == node->entries.end()) {
      errno = ENOENT;
      return nullptr;
    }
    node = entry->second;
  }
  return node;
}

void MemFileSystem::put(const std::string& path, const std::string& bytes, mode_t permissions) {
  std::string full = absolute(path.c_str());
  putDirectory(full.substr(0, full.rfind('/')));
  std::shared_ptr<Node> parent;
  std::string name;
  find(full, &parent, &name);
  // A fresh node takes over the name, so a file already open on the old one keeps its old bytes.
  // Nothing of it counts as durable until a sync().
  auto node = newNode(false, permissions);
  node->bytes = bytes;
  node->links = 1;
  parent->entries[name] = node;
}

void MemFileSystem::putDirectory(const std::string& path) {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : componentsOf(absolute(path.c_str()))) {
    // Indexing inserts an empty slot for a missing name, which the next line fills in place
    // through the reference; directories that exist are kept with their contents.
    auto& entry = node->entries[part];
    if (entry == nullptr) entry = newNode(true, 0755);
    node = entry;
  }
}

// Paths are relative to `root` and begin with a slash. The mode is printed in decimal, so 0644
// shows as 420, unlike the octal of entries(). A missing root gives an empty text.
std::string MemFileSystem::tree(const std::string& root) const {
  std::string text;
  struct Walk {
    static void at(const Node& node, const std::string& path, std::string* text) {
      for (const auto& [name, child] : node.entries) {
        std::string childPath = path + "/" + name;
        if (child->directory) {
          *text += childPath + "/\n";
          at(*child, childPath, text);
        } else {
          *text += childPath + "=" + child->bytes + " (" + std::to_string(child->permissions) + ")";
          if (child->links > 1) *text += " [links " + std::to_string(child->links) + "]";
          *text += "\n";
        }
      }
    }
  };
  std::shared_ptr<Node> start = find(absolute(root.c_str()));
  if (start != nullptr) Walk::at(*start, "", &text);
  return text;
}

std::map<std::string, std::string> MemFileSystem::entries(const std::string& root) const {
  std::map<std::string, std::string> all;
  struct Walk {
    static void at(const Node& node, const std::string& path,
                   std::map<std::string, std::string>* all) {
      for (const auto& [name, child] : node.entries) {
        std::string childPath = path + "/" + name;
        if (child->directory) {
          (*all)[childPath] = "/";
          at(*child, childPath, all);
        } else {
          char mode[16];
          // A file with mode 0644 and bytes "hi" is stored as "644 hi".
          std::snprintf(mode, sizeof mode, "%o ", static_cast<unsigned>(child->permissions));
          (*all)[childPath] = mode + child->bytes;
        }
      }
    }
  };
  std::string start = absolute(root.c_str());
  std::shared_ptr<Node> node = find(start);
  // The root's prefix is empty because at() adds a slash before each name; "/" would give "//a".
  if (node != nullptr) Walk::at(*node, start == "/" ? "" : start, &all);
  return all;
}

std::string MemFileSystem::bytesOf(const std::string& path) const {
  std::shared_ptr<Node> node = find(absolute(path.c_str()));
  // A directory gives "" as well, so a caller that must tell it from an empty file needs another
  // query.
  return node != nullptr && !node->directory ? node->bytes : "";
}

bool MemFileSystem::exists(const std::string& path) const {
  return find(absolute(path.c_str())) != nullptr;
}

void MemFileSystem::putTree(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  putDirectory(to);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
    std::string path = to + "/" + fs::relative(entry.path(), from).string();
    auto permissions = static_cast<mode_t>(fs::status(entry.path()).permissions());
    if (entry.is_directory()) {
      // Directories get the mode 0755 of putDirectory(), whatever the real ones have; only files
      // keep their permission bits.
      putDirectory(path);
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    put(path, std::string(std::istreambuf_iterator<char>(in), {}), permissions & 07777);
  }
}

// Adds up the kept bytes in first and the held bytes in second. A journal of 100 bytes with 60
// durable adds 100 to second, is cut to 60 and adds 60 to first.
std::pair<uint64_t, uint64_t> MemFileSystem::cutJournals() {
  std::pair<uint64_t, uint64_t> keptOfAll{0, 0};
  struct Walk {
    static void at(Node& node, bool inRecord, std::pair<uint64_t, uint64_t>* keptOfAll) {
      for (auto& [name, child] : node.entries) {
        if (child->directory) {
          // Once below the record directory the flag stays set for all deeper levels, so a journal
          // counts at any depth there.
          at(*child, inRecord || name == ".zarc-undo", keptOfAll);
        } else if (inRecord && name == "journal") {
          keptOfAll->second += child->bytes.size();
          // Only ever shortens. Truncating a file in open() leaves its durable length as it was,
          // so that can exceed the size, and an unguarded resize would add zero bytes.
          if (child->bytes.size() > child->durable) child->bytes.resize(child->durable);
          keptOfAll->first += child->bytes.size();
        }
      }
    }
  };
  Walk::at(*root_, false, &keptOfAll);
  return keptOfAll;
}

uint64_t MemFileSystem::flushes(const std::string& suffix) const {
  uint64_t count = 0;
  for (const auto& [path, flushes] : flushes_) {
    // The length test comes first because the start of the comparison would otherwise wrap below
    // zero; an empty suffix matches every path.
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      count += flushes;
    }
  }
  return count;
}

std::unique_ptr<fsys::Listing> MemFileSystem::list(const char* path) {
  std::shared_ptr<Node> node = find(absolute(path));
  if (node == nullptr) return nullptr;
  if (!node->directory) {
    errno = ENOTDIR;
    return nullptr;
  }
  // Delivers "." and ".." first, as readdir may, so callers have to skip them here too.
  std::vector<std::pair<std::string, bool>> names = {{".", true}, {"..", true}};
  for (const auto& [name, child] : node->entries) names.emplace_back(name, child->directory);
  return std::make_unique<MemListing>(std::move(names));
}

std::unique_ptr<fsys::OpenFile> MemFileSystem::open(const char* path, fsys::OpenMode mode) {
  using fsys::OpenMode;
  std::string full = absolute(path);
  std::shared_ptr<Node> parent;
  std::string name;
  std::shared_ptr<Node> node = find(full, &parent, &name);
  bool creating = mode == OpenMode::kCreateNew || mode == OpenMode::kCreateOrTruncate;
  if (node == nullptr) {
    // Creates only where the last name alone is missing: a null parent means that a directory
    // above is absent or is a file, and the errno from find() stands for the caller.
    if (!creating || parent == nullptr || errno != ENOENT) return nullptr;
    node = newNode(false, 0644);
    node->links = 1;
    parent->entries[name] = node;
    touch(*parent);
  } else if (mode == OpenMode::kCreateNew) {
    errno = EEXIST;
    return nullptr;
  } else if (node->directory) {
    errno = EISDIR;
    return nullptr;
  } else if (mode == OpenMode::kCreateOrTruncate) {
    // Empties the node in place, so its inode, permissions and other names stay, and files already
    // open on it see it empty.
    node->bytes.clear();
    touch(*node);
  }
  return std::make_unique<MemFile>(*this, node, full, mode != OpenMode::kRead);
}

// The flag for following links is ignored, as there are no symbolic links to follow.
bool MemFileSystem::status(const char* path, bool, fsys::FileStatus* result) {
  std::shared_ptr<Node> node = find(absolute(path));
  if (node == nullptr) return false;
  *result = fsys::FileStatus();
  result->isRegular = !node->directory;
  result->isDirectory = node->directory;
  result->device = 1;
  result->inode = node->inode;
  result->permissions = node->permissions;
  result->links = node->directory ? 2 : node->links;
  result->size = node->bytes.size();
  // One stamp serves as both the modification and the change time.
  result->modified = result->changed = node->modified;
  return true;
}

bool MemFileSystem::removeFile(const char* path) {
  std::shared_ptr<Node> parent;
  std::string name;
  std::shared_ptr<Node> node = find(absolute(path), &parent, &name);
  if (node == nullptr) return false;
  // Also turns away "/", for which find() leaves parent null.
  if (node->directory) {
    errno = EISDIR;
    return false;
  }
  // Only this name goes; other hard links and open files keep the node and its bytes.
  --node->links;
  parent->entries.erase(name);
  touch(*parent);
  return true;
}

bool MemFileSystem::removeDirectory(const char* path) {
  std::shared_ptr<Node> parent;
  std::string name;
  std::shared_ptr<Node> node = find(absolute(path), &parent, &name);
  if (node == nullptr) return false;
  if (!node->directory) {
    errno = ENOTDIR;
    return false;
  }
  // Checked before the erase, which would otherwise drop the whole subtree with the directory's
  // entry.
  if (!node->entries.empty()) {
    errno = ENOTEMPTY;
    return false;
  }
  parent->entries.erase(name);
  touch(*parent);
  return true;
}

bool MemFileSystem::makeDirectory(const char* path) {
  std::shared_ptr<Node> parent;
  std::string name;
  if (find(absolute(path), &parent, &name) != nullptr) {
    errno = EEXIST;
    return false;
  }
  // Goes on only when the parent was found and just the last name is missing; otherwise the errno
  // from find() is passed on.
  if (parent == nullptr || errno != ENOENT) return false;
  parent->entries[name] = newNode(true, 0755);
  touch(*parent);
  return true;
}

// Moves the entry and not the contents: the same node appears under the new name, so inode,
// permissions and links stay, and a directory takes its subtree along.
bool MemFileSystem::rename(const char* from, const char* to, bool replacing) {
  std::shared_ptr<Node> fromParent, toParent;
  std::string fromName, toName;
  std::shared_ptr<Node> node = find(absolute(from), &fromParent, &fromName);
  if (node == nullptr) return false;
  std::shared_ptr<Node> existing = find(absolute(to), &toParent, &toName);
  if (toParent == nullptr) return false;
  if (existing != nullptr) {
    if (!replacing) {
      errno = EEXIST;
      return false;
    }
    if (existing->directory) {
      errno = EISDIR;
      return false;
    }
    // The replaced file loses one name; its other links and open files still hold it.
    --existing->links;
  }
  toParent->entries[toName] = node;
  fromParent->entries.erase(fromName);
  touch(*fromParent);
  touch(*toParent);
  return true;
}

bool MemFileSystem::renameNoReplace(const char* from, const char* to) {
  return rename(from, to, false);
}

bool MemFileSystem::renameReplacing(const char* from, const char* to) {
  return rename(from, to, true);
}

bool MemFileSystem::changeMode(const char* path, mode_t permissions) {
  std::shared_ptr<Node> node = find(absolute(path));
  if (node == nullptr) return false;
  node->permissions = permissions;
  return true;
}

bool MemFileSystem::readLink(const char*, std::string*) {
  // What readlink reports for something that is not a symbolic link; the path is not looked up, so
  // a missing one gets the same answer.
  errno = EINVAL;
  return false;
}

bool MemFileSystem::makeHardLink(const char* existing, const char* link) {
  // Counted before the refusal, so that a test can see attempts that were turned down.
  ++linkAttempts_;
  if (linksRefused_) {
    errno = ENOSYS;
    return false;
  }
  std::shared_ptr<Node> node = find(absolute(existing));
  if (node == nullptr) return false;
  // Directories keep exactly one name, as with link on Linux, so the walks over the tree cannot
  // run in circles.
  if (node->directory) {
    errno = EPERM;
    return false;
  }
  std::shared_ptr<Node> parent;
  std::string name;
  if (find(absolute(link), &parent, &name) != nullptr) {
    errno = EEXIST;
    return false;
  }
  if (parent == nullptr) return false;
  parent->entries[name] = node;
  ++node->links;
  touch(*parent);
  return true;
}

bool MemFileSystem::finalTarget(const char* path, char* result, size_t capacity) {
  std::string full = absolute(path);
  // The capacity has to hold the terminating zero as well: a path of 4 characters needs 5.
  if (find(full) == nullptr || full.size() >= capacity) return false;
  std::memcpy(result, full.c_str(), full.size() + 1);
  return true;
}

}  // namespace testsupport
