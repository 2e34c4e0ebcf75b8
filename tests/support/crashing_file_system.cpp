/*
 * Wraps another file system and sends each overridden operation here through alive(), which counts
 * it and decides whether the inner call happens at all. Files are handed out inside a CrashingFile
 * that shares the owner's counter, so operations on open files and on paths form one sequence and
 * die together. Because && stops at a false alive(), a failed call never reaches the inner file
 * system and leaves nothing half done there.
 */
#include "support/crashing_file_system.h"

#include <cerrno>

namespace testsupport {

namespace {

class CrashingFile : public fsys::OpenFile {
 public:
  // Keeps a reference to the owner, so the file system must outlive each file it opened.
  CrashingFile(CrashingFileSystem& owner, std::unique_ptr<fsys::OpenFile> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  bool size(uint64_t* size) override { return owner_.alive() && inner_->size(size); }
  bool seek(uint64_t offset) override { return owner_.alive() && inner_->seek(offset); }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    if (owner_.alive()) return inner_->read(buffer, count, failed);
    *failed = true;
    // A count of 0 alone would look like the end of the file; the flag set above tells the two
    // apart.
    return 0;
  }
  bool write(const void* buffer, uint64_t count) override {
    return owner_.alive() && inner_->write(buffer, count);
  }
  bool sync() override { return owner_.alive() && inner_->sync(); }
  bool setPermissions(mode_t permissions) override {
    return owner_.alive() && inner_->setPermissions(permissions);
  }
  bool close() override { return owner_.alive() && inner_->close(); }

 private:
  CrashingFileSystem& owner_;
  std::unique_ptr<fsys::OpenFile> inner_;
};

}  // namespace

bool CrashingFileSystem::alive() {
  ++calls_;
  // Runs before the dying call is refused, so the callback sees the inner file system as the
  // earlier calls left it.
  if (calls_ == dieAt_ && atDeath_) atDeath_();
  // With dieAt_ 3, calls 1 and 2 pass and all from 3 on fail; with onlyThatCall_ set, call 4
  // passes again.
  if (calls_ < dieAt_ || (onlyThatCall_ && calls_ > dieAt_)) return true;
  errno = onlyThatCall_ ? error_ : EIO;
  return false;
}

std::unique_ptr<fsys::Listing> CrashingFileSystem::list(const char* path) {
  // The listing is returned unwrapped, so stepping through it is not counted and goes on after
  // death.
  return alive() ? inner_.list(path) : nullptr;
}

std::unique_ptr<fsys::OpenFile> CrashingFileSystem::open(const char* path, fsys::OpenMode mode) {
  if (!alive()) return nullptr;
  std::unique_ptr<fsys::OpenFile> file = inner_.open(path, mode);
  if (file == nullptr) return nullptr;
  return std::make_unique<CrashingFile>(*this, std::move(file));
}

bool CrashingFileSystem::status(const char* path, bool followLinks, fsys::FileStatus* result) {
  return alive() && inner_.status(path, followLinks, result);
}

bool CrashingFileSystem::stampsFollowLocalClock(const char* path) {
  return alive() && inner_.stampsFollowLocalClock(path);
}

bool CrashingFileSystem::mayAccess(const char* path, int mode) {
  return alive() && inner_.mayAccess(path, mode);
}

bool CrashingFileSystem::removeFile(const char* path) { return alive() && inner_.removeFile(path); }

bool CrashingFileSystem::removeDirectory(const char* path) {
  return alive() && inner_.removeDirectory(path);
}

bool CrashingFileSystem::makeDirectory(const char* path) {
  return alive() && inner_.makeDirectory(path);
}

bool CrashingFileSystem::renameNoReplace(const char* from, const char* to) {
  return alive() && inner_.renameNoReplace(from, to);
}

bool CrashingFileSystem::renameReplacing(const char* from, const char* to) {
  return alive() && inner_.renameReplacing(from, to);
}

bool CrashingFileSystem::changeMode(const char* path, mode_t permissions) {
  return alive() && inner_.changeMode(path, permissions);
}

bool CrashingFileSystem::readLink(const char* path, std::string* target) {
  return alive() && inner_.readLink(path, target);
}

bool CrashingFileSystem::makeHardLink(const char* existing, const char* link) {
  return alive() && inner_.makeHardLink(existing, link);
}

bool CrashingFileSystem::finalTarget(const char* path, char* result, size_t capacity) {
  return alive() && inner_.finalTarget(path, result, capacity);
}

}  // namespace testsupport
