/*
 * Walks a collection into a flat list of entries sorted by case-folded path, and looks entries up
 * in it by binary search. read() recurses through the directories, readDirectory() adding entries
 * and readFile() filling in size, permission bits and digest; only then are the path views set and
 * the list sorted. find() and readDocuments() rely on that order, so they need a read() that
 * returned true. A failure ends the walk at once, with false and its text in `problem`.
 */
#include "makeupdate/collection_tree.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "script/text_file.h"
#include "script/update_files.h"

namespace makeupdate {

namespace {

// All three are odd, so multiplying by them modulo 2^64 merges no two states.
constexpr uint64_t kFnvPrime = 1099511628211ULL;
constexpr uint64_t kWordPrime = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kOtherPrime = 0xC2B2AE3D27D4EB4FULL;

// ASCII alone, whatever the locale: bytes of 128 and above pass unchanged.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether path `a` comes before `b` by their keys, without making them.
bool foldedLess(std::string_view a, std::string_view b) {
  size_t length = std::min(a.size(), b.size());
  for (size_t i = 0; i < length; ++i) {
    unsigned char x = static_cast<unsigned char>(folded(a[i]));
    unsigned char y = static_cast<unsigned char>(folded(b[i]));
    if (x != y) return x < y;
  }
  // "a" comes before "a/b", but "a-b" falls between them, as '-' is below '/': a directory's
  // contents need not follow it directly.
  return a.size() < b.size();
}

// With errno at 0 the text would report success, so EIO stands in.
std::string systemError() { return std::strerror(errno != 0 ? errno : EIO); }

}  // namespace

std::string keyOf(std::string_view path) {
  std::string key(path);
  for (char& c : key) c = folded(c);
  return key;
}

std::string parentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string::npos ? std::string_view() : path.substr(0, slash));
}

std::string nameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The main directory adds no slash, as a path with a leading one would match no key.
std::string childOf(std::string_view directory, std::string_view name) {
  return directory.empty() ? std::string(name) : std::string(directory) + "/" + std::string(name);
}

// FNV-1a. Given an earlier result as `hash`, it goes on from there, so two pieces hash as their
// joined bytes do.
uint64_t hashOf(const void* bytes, uint64_t count, uint64_t hash) {
  const auto* byte = static_cast<const uint8_t*>(bytes);
  for (uint64_t i = 0; i < count; ++i) hash = (hash ^ byte[i]) * kFnvPrime;
  return hash;
}

// The lanes mix the same words in different ways. Bytes after the last whole word go in singly: 12
// bytes are one word and four bytes, but fed as 4 and then 8 they would be four bytes and one
// word, with another digest. Hence the rule on piece sizes.
void Digester::add(const void* bytes, uint64_t count) {
  const auto* byte = static_cast<const uint8_t*>(bytes);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, byte + i, sizeof word);
    low_ = (low_ ^ word) * kWordPrime;
    // Multiplication carries only upwards; the rotation brings the high bits down again.
    low_ = (low_ << 31) | (low_ >> 33);
    high_ = (high_ + word) * kOtherPrime;
    high_ ^= high_ >> 29;
  }
  for (; i < count; ++i) {
    low_ = (low_ ^ byte[i]) * kFnvPrime;
    high_ = (high_ + byte[i]) * kOtherPrime;
  }
}

Digest digestOf(const void* bytes, uint64_t count) {
  Digester digester;
  digester.add(bytes, count);
  return digester.digest();
}

bool CollectionTree::read(fsys::FileSystem& system, const std::string& root, std::string* problem) {
  root_ = root;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  clear();
  fsys::FileStatus status;
  // The main directory itself may be reached through a symbolic link, unlike the entries below it.
  if (!fsys::status(system, root_.c_str(), true, &status) || !status.isDirectory) {
    *problem = root_ + ": not a directory";
    return false;
  }
  if (!readDirectory(system, "", problem)) return false;
  paths_.shrink_to_fit();
  entries_.shrink_to_fit();
  // shrink_to_fit() may move the text, so the views are made after it, from each offset and the
  // length add() left. `paths_` must not change from here on.
  for (TreeEntry& entry : entries_)
    entry.path = std::string_view(paths_).substr(entry.pathAt, entry.path.size());
  // Each directory was sorted by itself, which gives "a", "a/x", "a-b"; find() needs whole paths
  // in order: "a", "a-b", "a/x".
  std::sort(entries_.begin(), entries_.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return foldedLess(a.path, b.path); });
  buffer_ = std::vector<uint8_t>();
  return true;
}

bool CollectionTree::readDirectory(fsys::FileSystem& system, const std::string& relative,
                                   std::string* problem) {
  std::string directory = relative.empty() ? root_ : absolute(relative);
  struct Name {
    std::string name;
    fsys::EntryType type;
  };
  std::vector<Name> names;
  {
    // The block closes the listing before the recursion, so open directories do not add up with
    // the depth of the tree.
    fsys::DirectoryListing listing(system, directory.c_str());
    if (!listing.isOpen()) {
      *problem = directory + ": cannot be listed: " + systemError();
      return false;
    }
    while (const char* name = listing.next()) {
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (relative.empty() && strcasecmp(name, "update") == 0) continue;
      names.push_back(Name{name, listing.type()});
    }
    if (listing.failed()) {
      *problem = directory + ": cannot be listed: " + systemError();
      return false;
    }
  }
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return foldedLess(a.name, b.name); });
  // After the sort, names that differ in case alone are neighbours, so one pass finds them.
  // Written as `i + 1`, the bound does not wrap for an empty directory.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (strcasecmp(names[i].name.c_str(), names[i + 1].name.c_str()) == 0) {
      *problem = directory + ": holds both " + names[i].name + " and " + names[i + 1].name +
                 ", which differ in letter case alone";
      return false;
    }
  }
  for (const Name& name : names) {
    std::string path = childOf(relative, name.name);
    // Where the listing tells a directory or a file, the file's own open
    // tells the rest: one look-up of the name, not two.
    bool directory = name.type == fsys::EntryType::kDirectory;
    // Looked up without following links, so that a symbolic link is seen as itself and refused. A
    // name listed as kOther skips this, and readFile() checks it.
    if (!directory && name.type != fsys::EntryType::kOther) {
      std::string full = absolute(path);
      fsys::FileStatus status;
      if (!fsys::status(system, full.c_str(), false, &status)) {
        *problem = full + ": " + systemError();
        return false;
      }
      if (!status.isDirectory && !status.isRegular) {
        *problem = full + ": neither a regular file nor a directory";
        return false;
      }
      directory = status.isDirectory;
    }
    if (directory) {
      // The reference is used up before the recursion, which grows `entries_` and may move it.
      // readFile() adds no entry, so the pointer it gets stays good.
      add(path).directory = true;
      if (!readDirectory(system, path, problem)) return false;
    } else if (!readFile(system, path, &add(path), problem)) {
      return false;
    }
  }
  return true;
}

TreeEntry& CollectionTree::add(const std::string& path) {
  entries_.emplace_back();
  TreeEntry& entry = entries_.back();
  entry.pathAt = static_cast<uint32_t>(paths_.size());
  // The length, until the text stops moving.
  entry.path = std::string_view(path.data(), path.size());
  paths_ += path;
  return entry;
}

// The root, release, update number and DOCUMENTS name stay, so their getters still answer
// afterwards.
void CollectionTree::clear() {
  entries_ = std::vector<TreeEntry>();
  paths_ = std::string();
}

bool CollectionTree::readFile(fsys::FileSystem& system, const std::string& path, TreeEntry* entry,
                              std::string* problem) {
  std::string full = absolute(path);
  fsys::File file;
  fsys::FileStatus status;
  if (!file.open(system, full.c_str(), fsys::File::Mode::kRead)) {
    // The look-up that picks the message may change errno, so the open's own error is kept for it.
    int error = errno;
    bool special = fsys::status(system, full.c_str(), false, &status) && !status.isRegular;
    errno = error;
    *problem = full + (special ? ": neither a regular file nor a directory"
                               : ": cannot be read: " + systemError());
    return false;
  }
  // Opened through a symbolic link, the file tells nothing of the name.
  if (!file.statusAtOpen(&status)) {
    if (!fsys::status(system, full.c_str(), false, &status)) status = fsys::FileStatus{};
    if (!status.isRegular) {
      *problem = full + ": neither a regular file nor a directory";
      return false;
    }
  }
  entry->permissions = status.permissions & 07777;
  constexpr uint64_t kBlock = 1 << 16;
  if (buffer_.size() < kBlock) buffer_.resize(kBlock);
  Digester digester;
  uint64_t size = 0;
  // Asked for no more than the file holds, a read ends without a second
  // call to find the end; a file that grows since is caught when it ships.
  uint64_t left = status.size;
  // A file of 100,000 bytes is read as 65,536 and 34,464 and ends there. With a stated size of 0,
  // whole blocks are asked for until one comes back short. Either way only the last piece can
  // break the digester's multiple of 8.
  for (;;) {
    uint64_t wanted = left > 0 && left < kBlock ? left : kBlock;
    uint64_t count = file.read(buffer_.data(), wanted);
    digester.add(buffer_.data(), count);
    size += count;
    if (count < wanted) break;
    left = left > count ? left - count : 0;
    if (status.size > 0 && left == 0) break;
  }
  bool failed = file.failed();
  file.close();
  if (failed) {
    *problem = full + ": cannot be read: " + systemError();
    return false;
  }
  // The count of bytes read, not the size from the status, so that it belongs to the digest.
  entry->size = size;
  entry->digest = digester.digest();
  return true;
}

const TreeEntry* CollectionTree::find(const std::string& key) const {
  auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const TreeEntry& entry, const std::string& wanted) {
                                  return foldedLess(entry.path, wanted);
                                });
  // lower_bound() gives the first entry not before `key`, which may be a later path; the second
  // comparison makes sure that it is equal.
  return found != entries_.end() && !foldedLess(key, found->path) ? &*found : nullptr;
}

bool CollectionTree::readDocuments(fsys::FileSystem& system, bool numberNeeded,
                                   std::string* problem) {
  const TreeEntry* documents = find("documents");
  if (documents == nullptr || !documents->directory) {
    *problem = root_ + ": no DOCUMENTS directory: not a ZARC collection";
    return false;
  }
  documents_ = std::string(documents->path);
  const TreeEntry* documentation = nullptr;
  // The first name in the table that is a file wins; a directory of that name is passed over.
  for (const char* name : kDocumentationFiles) {
    documentation = find(keyOf(documents_ + "/" + name));
    if (documentation != nullptr && !documentation->directory) break;
    documentation = nullptr;
  }
  if (documentation == nullptr) {
    *problem = root_ + ": no documentation file " + kDocumentationFiles[0] + " or " +
               kDocumentationFiles[1] + " in " + documents_;
    return false;
  }
  // Read as the update tool reads it: the last "release" line among the
  // first lines counts.
  std::string path = absolute(documentation->path);
  TextFile file(system, path.c_str());
  release_ = releaseIn(file);
  file.close();
  if (release_ == 0) {
    *problem =
        path + ": no release number in its first " + std::to_string(kDocumentationLines) + " lines";
    return false;
  }
  newestUpdate_ = 0;
  std::string prefix = keyOf(documents_) + "/update";
  for (const TreeEntry& entry : entries_) {
    std::string key = keyOf(entry.path);
    if (entry.directory || key.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = key.c_str() + prefix.size();
    if (*digits < '0' || *digits > '9') continue;
    // atoi() stops at the first other character, so the number alone would accept any ending. The
    // whole key must equal the script name made from the number.
    int number = std::atoi(digits);
    if (number < 1 || number > kHighestUpdate) continue;
    if (key == keyOf(documents_ + "/" + updateScriptName(number))) {
      newestUpdate_ = std::max(newestUpdate_, number);
    }
  }
  if (newestUpdate_ == 0 && numberNeeded) {
    *problem = root_ + ": no update script UpdateNN.zrc in " + documents_ +
               ", so the number of the next update cannot be told";
    return false;
  }
  // Refused here, so that the caller can add 1 to the number and stay in range.
  if (newestUpdate_ >= kHighestUpdate) {
    *problem = root_ + ": update " + std::to_string(kHighestUpdate) + " is the last one";
    return false;
  }
  return true;
}

}  // namespace makeupdate
