/*
 * Answers file system calls from two maps of added files and directories, and from the disk below
 * for what the maps do not hold. The constructor enters the main directory, then addDirectory,
 * addFile and addCopy fill the maps, parents before children, under paths relative to the main
 * directory. Queries make their path absolute, look it up through fileAt and directoryAt, and pass
 * it to disk_ when nothing is found. A directory that exists in both places is listed as a merger
 * of the two. Calls that would change something fail with EROFS.
 */
#include "makeupdate/unpacked_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fs/lexical_path.h"
#include "makeupdate/collection_tree.h"

namespace makeupdate {

namespace {

// Far above the inodes of any real file system, so that no archive entry
// shares one with a file of the disk.
constexpr ino_t kFirstInode = static_cast<ino_t>(1) << 62;

// Serves a list of names built beforehand, so next never reports a failure. The pointers it
// returns point into names_ and last only as long as the listing.
class NameListing : public fsys::Listing {
 public:
  explicit NameListing(std::vector<std::string> names) : names_(std::move(names)) {}
  const char* next(bool* failed) override {
    *failed = false;
    return next_ < names_.size() ? names_[next_++].c_str() : nullptr;
  }

 private:
  std::vector<std::string> names_;
  size_t next_ = 0;
};

class HeldFile : public fsys::OpenFile {
 public:
  explicit HeldFile(const std::string& bytes) : bytes_(bytes) {}
  bool size(uint64_t* size) override {
    *size = bytes_.size();
    return true;
  }
  bool seek(uint64_t offset) override {
    at_ = offset;
    return true;
  }
  // Copies at most what is left after at_: with 10 bytes held and at_ at 8, a request for 4
  // returns 2, and the next one returns 0. Seeking past the end is allowed and also reads as 0,
  // since the first test keeps the subtraction from wrapping.
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    *failed = false;
    if (at_ >= bytes_.size() || count == 0) return 0;
    uint64_t available = std::min<uint64_t>(count, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, available);
    at_ += available;
    return available;
  }
  bool write(const void*, uint64_t) override { return refused(); }
  bool sync() override { return refused(); }
  bool setPermissions(mode_t) override { return refused(); }
  bool close() override { return true; }

 private:
  static bool refused() {
    errno = EROFS;
    return false;
  }
  // A reference, not a copy: the string given to addFile must outlive each file opened on it.
  const std::string& bytes_;
  uint64_t at_ = 0;
};

}  // namespace

// If the disk has no status for the collection, device_ stays 0 and the main directory is still
// entered, so lookups of "" succeed.
UnpackedArchive::UnpackedArchive(fsys::FileSystem& disk, const std::string& collection)
    : disk_(disk), collection_(collection), nextInode_(kFirstInode) {
  fsys::FileStatus status;
  if (disk_.status(collection_.c_str(), true, &status)) device_ = status.device;
  // The main directory is the disk's; the archive only adds to its names.
  directories_[""].inode = status.inode;
}

// The name is entered in the parent only if the parent is already known; otherwise the directory
// can be reached by path but is missing from its parent's listing.
void UnpackedArchive::addDirectory(const std::string& path) {
  Directory& directory = directories_[path];
  directory.inode = nextInode_++;
  if (directories_.count(parentOf(path)) > 0)
    directories_[parentOf(path)].names.insert(nameOf(path));
}

void UnpackedArchive::addFile(const std::string& path, const std::string* bytes) {
  File& file = files_[path];
  file.size = bytes->size();
  file.bytes = bytes;
  file.inode = nextInode_++;
  // Indexing creates a parent that was not added, but with inode 0 and without its own name in the
  // directory above, hence the rule to add directories first.
  directories_[parentOf(path)].names.insert(nameOf(path));
}

void UnpackedArchive::addCopy(const std::string& path, const std::string& source) {
  File& file = files_[path];
  file.source = source;
  fsys::FileStatus status;
  // The size is taken once, here, while the bytes are read from the source at each open; it stays
  // 0 if the source has no status.
  if (disk_.status(source.c_str(), true, &status)) file.size = status.size;
  file.inode = nextInode_++;
  directories_[parentOf(path)].names.insert(nameOf(path));
}

// Relative paths start from the collection's update directory. The disk is given the full path
// too, as its own working directory may be another.
std::string UnpackedArchive::absolute(const char* path) {
  return lexicallyAbsolute(workingDirectory(), path);
}

bool UnpackedArchive::inArchive(const std::string& absolutePath, std::string* relative) const {
  if (absolutePath == collection_) {
    relative->clear();
    return true;
  }
  // Everything else the archive adds lies in its update directory, so the
  // collection's own paths, which a run asks about by the thousand, are
  // told apart by their first name alone.
  static const std::string kUpdate = "/update";
  size_t end = collection_.size() + kUpdate.size();
  // The last test stops names that merely begin alike: with collection "/c", end is 9, so
  // "/c/update" and "/c/update/x" pass while "/c/updates" has an "s" at index 9 and fails. The
  // comparison is by characters, so collection_ must be spelled as absolute() spells paths.
  if (absolutePath.size() < end || absolutePath.compare(0, collection_.size(), collection_) != 0 ||
      absolutePath.compare(collection_.size(), kUpdate.size(), kUpdate) != 0 ||
      (absolutePath.size() > end && absolutePath[end] != '/')) {
    return false;
  }
  *relative = absolutePath.substr(collection_.size() + 1);
  return true;
}

const UnpackedArchive::File* UnpackedArchive::fileAt(const std::string& absolutePath) const {
  std::string relative;
  if (!inArchive(absolutePath, &relative)) return nullptr;
  auto found = files_.find(relative);
  return found == files_.end() ? nullptr : &found->second;
}

// The main directory always yields an entry, because the constructor enters "", so callers that
// need the disk's answer for it must make the exception themselves.
const UnpackedArchive::Directory* UnpackedArchive::directoryAt(
    const std::string& absolutePath) const {
  std::string relative;
  if (!inArchive(absolutePath, &relative)) return nullptr;
  // The main directory is the disk's; only its names are added to.
  auto found = directories_.find(relative);
  return found == directories_.end() ? nullptr : &found->second;
}

bool UnpackedArchive::refuse() {
  errno = EROFS;
  return false;
}

std::unique_ptr<fsys::Listing> UnpackedArchive::list(const char* path) {
  std::string full = absolute(path);
  const Directory* directory = directoryAt(full);
  if (directory == nullptr) return disk_.list(full.c_str());
  std::vector<std::string> names;
  std::set<std::string> onDisk;
  std::unique_ptr<fsys::Listing> listing = disk_.list(full.c_str());
  if (listing != nullptr) {
    bool failed = false;
    while (const char* name = listing->next(&failed)) {
      names.emplace_back(name);
      onDisk.insert(name);
    }
    // A listing that breaks off is given up as a whole, so that a partial one is not taken for
    // complete.
    if (failed) return nullptr;
  } else {
    names = {".", ".."};
  }
  // A name present in both places appears once.
  for (const std::string& name : directory->names) {
    if (onDisk.count(name) == 0) names.push_back(name);
  }
  return std::make_unique<NameListing>(std::move(names));
}

std::unique_ptr<fsys::Listing> UnpackedArchive::listWatched(const char* path) {
  std::string full = absolute(path);
  if (directoryAt(full) != nullptr) return list(path);
  return disk_.listWatched(full.c_str());
}

std::unique_ptr<fsys::OpenFile> UnpackedArchive::open(const char* path, fsys::OpenMode mode) {
  if (mode != fsys::OpenMode::kRead && mode != fsys::OpenMode::kReadAskingWrite) {
    refuse();
    return nullptr;
  }
  std::string full = absolute(path);
  if (const File* file = fileAt(full)) {
    // A copy is opened for reading only, even when the caller asked for write access as well.
    if (!file->source.empty()) return disk_.open(file->source.c_str(), fsys::OpenMode::kRead);
    return std::make_unique<HeldFile>(*file->bytes);
  }
  std::unique_ptr<fsys::OpenFile> onDisk = disk_.open(full.c_str(), mode);
  if (onDisk == nullptr && directoryAt(full) != nullptr) errno = EISDIR;
  return onDisk;
}

bool UnpackedArchive::status(const char* path, bool followLinks, fsys::FileStatus* result) {
  std::string full = absolute(path);
  // An added file hides whatever the disk has at the same path.
  if (const File* file = fileAt(full)) {
    *result = fsys::FileStatus{};
    result->isRegular = true;
    result->device = device_;
    result->inode = file->inode;
    result->permissions = 0644;
    result->size = file->size;
    return true;
  }
  if (const Directory* directory = directoryAt(full)) {
    // A directory that the disk has too keeps its real status; one is made up only where the disk
    // has none or something else there.
    if (disk_.status(full.c_str(), followLinks, result) && result->isDirectory) return true;
    *result = fsys::FileStatus{};
    result->isDirectory = true;
    result->device = device_;
    result->inode = directory->inode;
    result->permissions = 0755;
    result->links = 2;
    return true;
  }
  return disk_.status(full.c_str(), followLinks, result);
}

bool UnpackedArchive::stampsFollowLocalClock(const char* path) {
  // Not for what the archive adds, so that the run keeps no listings by the
  // disk's change reports: they would take a quarter of the room the check
  // may have, for a third less time.
  std::string full = absolute(path);
  if (fileAt(full) != nullptr || directoryAt(full) != nullptr) return false;
  return disk_.stampsFollowLocalClock(full.c_str());
}

bool UnpackedArchive::removeFile(const char*) { return refuse(); }
bool UnpackedArchive::removeDirectory(const char*) { return refuse(); }
bool UnpackedArchive::makeDirectory(const char*) { return refuse(); }
bool UnpackedArchive::renameNoReplace(const char*, const char*) { return refuse(); }
bool UnpackedArchive::renameReplacing(const char*, const char*) { return refuse(); }
bool UnpackedArchive::changeMode(const char*, mode_t) { return refuse(); }
bool UnpackedArchive::makeHardLink(const char*, const char*) { return refuse(); }

bool UnpackedArchive::readLink(const char* path, std::string* target) {
  std::string full = absolute(path);
  if (fileAt(full) != nullptr || directoryAt(full) != nullptr) {
    errno = EINVAL;
    return false;
  }
  return disk_.readLink(full.c_str(), target);
}

bool UnpackedArchive::finalTarget(const char* path, char* result, size_t capacity) {
  std::string full = absolute(path);
  std::string relative;
  // The main directory is left to the disk, which can resolve links in its path; added entries are
  // their own final target.
  bool ours = fileAt(full) != nullptr ||
              (directoryAt(full) != nullptr && inArchive(full, &relative) && !relative.empty());
  if (!ours) return disk_.finalTarget(full.c_str(), result, capacity);
  // Equal sizes fail as well, since the closing zero needs a place: a path of 9 characters needs a
  // capacity of 10.
  if (full.size() >= capacity) return false;
  std::memcpy(result, full.c_str(), full.size() + 1);
  return true;
}

bool UnpackedArchive::mayReadAndWrite(const char* path) {
  std::string full = absolute(path);
  if (fileAt(full) != nullptr) return true;
  return disk_.mayReadAndWrite(full.c_str());
}

bool UnpackedArchive::mayAccess(const char* path, int mode) {
  std::string full = absolute(path);
  fsys::FileStatus status;
  // Added files grant any mode. An added directory does so only while the disk has nothing at that
  // path; otherwise the disk's permissions decide.
  if (fileAt(full) != nullptr ||
      (directoryAt(full) != nullptr && !disk_.status(full.c_str(), true, &status))) {
    return true;
  }
  return disk_.mayAccess(full.c_str(), mode);
}

}  // namespace makeupdate
