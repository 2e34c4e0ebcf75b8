/*
 * Handles files as wholes through a given file system: a copy holds all its source's bytes in
 * memory before the target is made, while hashing needs one block at a time.
 */
#include "undo/whole_files.h"

#include <vector>

namespace fsys {

bool readWholeFile(FileSystem& fileSystem, const std::string& path, std::string* bytes) {
  std::unique_ptr<OpenFile> file = fileSystem.open(path.c_str(), OpenMode::kRead);
  uint64_t size = 0;
  if (file == nullptr || !file->size(&size)) return false;
  bytes->assign(size, '\0');
  bool failed = false;
  // A file that shrank since its size was taken reads short and fails.
  return file->read(bytes->data(), size, &failed) == size && !failed;
}

bool hashFile(FileSystem& fileSystem, const std::string& path, uint64_t* hash) {
  std::unique_ptr<OpenFile> file = fileSystem.open(path.c_str(), OpenMode::kRead);
  if (file == nullptr) return false;
  undo::ContentHash content;
  std::vector<unsigned char> block(64 * 1024);
  bool failed = false;
  for (;;) {
    uint64_t got = file->read(block.data(), block.size(), &failed);
    if (failed) return false;
    // Only an empty read ends the loop: 100000 bytes may come as 65536, 34464, then 0.
    if (got == 0) break;
    content.add(block.data(), got);
  }
  *hash = content.value();
  return true;
}

bool copyWholeFile(FileSystem& fileSystem, const std::string& from, const std::string& to) {
  std::string bytes;
  if (!readWholeFile(fileSystem, from, &bytes)) return false;
  std::unique_ptr<OpenFile> file = fileSystem.open(to.c_str(), OpenMode::kCreateNew);
  if (file == nullptr) return false;
  bool copied = file->writeAndSync(bytes.data(), bytes.size());
  // close() stands first so that it runs even after a failed write.
  copied = file->close() && copied;
  // Reached only once this call has opened `to`.
  if (!copied) fileSystem.removeFile(to.c_str());
  return copied;
}

bool rewriteWholeFile(FileSystem& fileSystem, const std::string& path, const std::string& bytes) {
  // Opening empties the file, so false does not mean its old bytes remain.
  std::unique_ptr<OpenFile> file = fileSystem.open(path.c_str(), OpenMode::kCreateOrTruncate);
  if (file == nullptr) return false;
  bool written = file->writeAndSync(bytes.data(), bytes.size());
  return file->close() && written;
}

}  // namespace fsys
