#include "makeupdate/collection_tree.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "script/text_file.h"

namespace makeupdate {

namespace {

// The documentation files in the order the update tool looks for them, and
// how many of their first lines it reads for the release.
constexpr const char* kDocumentationFiles[] = {"ZARC.txt", "zr_sids.txt"};
constexpr int kDocumentationLines = 11;
constexpr int kHighestUpdate = 1000;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

std::string childPath(const std::string& directory, const char* name) {
  return directory.empty() ? std::string(name) : directory + "/" + name;
}

std::string systemError() { return std::strerror(errno != 0 ? errno : EIO); }

}  // namespace

std::string keyOf(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

uint64_t hashOf(const void* bytes, uint64_t count, uint64_t hash) {
  const auto* byte = static_cast<const uint8_t*>(bytes);
  for (uint64_t i = 0; i < count; ++i) hash = (hash ^ byte[i]) * kFnvPrime;
  return hash;
}

std::string scriptNameOf(int number) {
  char name[32];
  std::snprintf(name, sizeof name, number <= 99 ? "Update%02d.zrc" : "Update%d.zrc", number);
  return name;
}

bool CollectionTree::read(fsys::FileSystem& system, const std::string& root, std::string* problem) {
  root_ = root;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  entries_.clear();
  byKey_.clear();
  fsys::FileStatus status;
  if (!fsys::status(system, root_.c_str(), true, &status) || !status.isDirectory) {
    *problem = root_ + ": not a directory";
    return false;
  }
  if (!readDirectory(system, "", problem)) return false;
  std::sort(entries_.begin(), entries_.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  for (size_t i = 0; i < entries_.size(); ++i) byKey_.emplace(keyOf(entries_[i].path), i);
  buffer_ = std::vector<uint8_t>();
  return true;
}

bool CollectionTree::readDirectory(fsys::FileSystem& system, const std::string& relative,
                                   std::string* problem) {
  std::string directory = relative.empty() ? root_ : absolute(relative);
  std::vector<std::string> names;
  {
    fsys::DirectoryListing listing(system, directory.c_str());
    if (!listing.isOpen()) {
      *problem = directory + ": cannot be listed: " + systemError();
      return false;
    }
    while (const char* name = listing.next()) {
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (relative.empty() && strcasecmp(name, "update") == 0) continue;
      names.emplace_back(name);
    }
    if (listing.failed()) {
      *problem = directory + ": cannot be listed: " + systemError();
      return false;
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return keyOf(a) < keyOf(b); });
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (strcasecmp(names[i].c_str(), names[i + 1].c_str()) == 0) {
      *problem = directory + ": holds both " + names[i] + " and " + names[i + 1] +
                 ", which differ in letter case alone";
      return false;
    }
  }
  for (const std::string& name : names) {
    TreeEntry entry;
    entry.path = childPath(relative, name.c_str());
    std::string full = absolute(entry.path);
    fsys::FileStatus status;
    if (!fsys::status(system, full.c_str(), false, &status)) {
      *problem = full + ": " + systemError();
      return false;
    }
    entry.permissions = status.permissions & 07777;
    if (status.isDirectory) {
      entry.directory = true;
      entries_.push_back(entry);
      if (!readDirectory(system, entry.path, problem)) return false;
    } else if (status.isRegular) {
      if (!readFile(system, &entry, problem)) return false;
      entries_.push_back(std::move(entry));
    } else {
      *problem = full + ": neither a regular file nor a directory";
      return false;
    }
  }
  return true;
}

bool CollectionTree::readFile(fsys::FileSystem& system, TreeEntry* entry, std::string* problem) {
  std::string full = absolute(entry->path);
  fsys::File file;
  if (!file.open(system, full.c_str(), fsys::File::Mode::kRead)) {
    *problem = full + ": cannot be read: " + systemError();
    return false;
  }
  constexpr uint64_t kBlock = 1 << 16;
  if (buffer_.size() < kBlock) buffer_.resize(kBlock);
  uint64_t hash = hashOf(nullptr, 0);
  uint64_t size = 0;
  for (;;) {
    uint64_t count = file.read(buffer_.data(), kBlock);
    hash = hashOf(buffer_.data(), count, hash);
    size += count;
    if (count < kBlock) break;
  }
  bool failed = file.failed();
  file.close();
  if (failed) {
    *problem = full + ": cannot be read: " + systemError();
    return false;
  }
  entry->size = size;
  entry->hash = hash;
  return true;
}

const TreeEntry* CollectionTree::find(const std::string& key) const {
  auto found = byKey_.find(key);
  return found == byKey_.end() ? nullptr : &entries_[found->second];
}

bool CollectionTree::readDocuments(fsys::FileSystem& system, bool numberNeeded,
                                   std::string* problem) {
  const TreeEntry* documents = find("documents");
  if (documents == nullptr || !documents->directory) {
    *problem = root_ + ": no DOCUMENTS directory: not a ZARC collection";
    return false;
  }
  documents_ = documents->path;
  const TreeEntry* documentation = nullptr;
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
  release_ = 0;
  std::string path = absolute(documentation->path);
  TextFile file(system, path.c_str());
  for (int line = 0; line < kDocumentationLines && !file.isEof(); ++line) {
    if (!file.readLine()) break;
    if (file.matchKeyword("release", true)) release_ = parseVersion(file.getCursor());
  }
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
    int number = std::atoi(digits);
    if (number < 1 || number > kHighestUpdate) continue;
    if (key == keyOf(documents_ + "/" + scriptNameOf(number))) {
      newestUpdate_ = std::max(newestUpdate_, number);
    }
  }
  if (newestUpdate_ == 0 && numberNeeded) {
    *problem = root_ + ": no update script UpdateNN.zrc in " + documents_ +
               ", so the number of the next update cannot be told";
    return false;
  }
  if (newestUpdate_ >= kHighestUpdate) {
    *problem = root_ + ": update " + std::to_string(kHighestUpdate) + " is the last one";
    return false;
  }
  return true;
}

}  // namespace makeupdate
