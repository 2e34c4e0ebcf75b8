/*
 * Opens files through the POSIX file system and wraps each in a File, which tracks its own read
 * position and cuts reads short at failAt_. The read count lives in the owner, so it covers all
 * its files together, and the owner must outlive them.
 */
#include "support/failing_reads.h"

#include <algorithm>

namespace testsupport {

class FailingReads::File : public fsys::OpenFile {
 public:
  File(FailingReads& owner, std::unique_ptr<fsys::OpenFile> inner)
      : owner_(owner), inner_(std::move(inner)) {}

  bool size(uint64_t* size) override { return inner_->size(size); }
  bool seek(uint64_t offset) override {
    if (!inner_->seek(offset)) return false;
    // Moves only after the inner seek succeeded, so that both positions stay equal.
    position_ = offset;
    return true;
  }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    ++owner_.reads_;
    // With failAt_ 100 and position 90, a read of 20 is cut to 10; from position 100 on nothing is
    // allowed, which also keeps the subtraction from wrapping.
    uint64_t allowed =
        position_ >= owner_.failAt_ ? 0 : std::min(count, owner_.failAt_ - position_);
    uint64_t got = inner_->read(buffer, allowed, failed);
    position_ += got;
    // A file that ends at or before the bad spot reads to its end undisturbed.
    uint64_t size = 0;
    if (got == allowed && allowed < count && inner_->size(&size) && size > owner_.failAt_) {
      *failed = true;
    }
    return got;
  }
  bool write(const void* buffer, uint64_t count) override { return inner_->write(buffer, count); }
  bool sync() override { return inner_->sync(); }
  bool setPermissions(mode_t permissions) override { return inner_->setPermissions(permissions); }
  bool close() override { return inner_->close(); }

 private:
  FailingReads& owner_;
  std::unique_ptr<fsys::OpenFile> inner_;
  uint64_t position_ = 0;
};

FailingReads::FailingReads(uint64_t failAt) : failAt_(failAt) {}

FailingReads::~FailingReads() = default;

std::unique_ptr<fsys::OpenFile> FailingReads::open(const char* path, fsys::OpenMode mode) {
  std::unique_ptr<fsys::OpenFile> inner = PosixFileSystem::open(path, mode);
  if (inner == nullptr) return nullptr;
  return std::make_unique<File>(*this, std::move(inner));
}

}  // namespace testsupport
