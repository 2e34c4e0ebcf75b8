/*
 * Keeps file system changes in memory and answers later calls as if they had been made, so the
 * disk is read but not written. A changed path gets a node in nodes_ that overrides the disk;
 * addedNames_ lists the names a directory gained, and changedDirectories_ holds newer stamps for
 * directories still on disk. Look-ups turn the path into an absolute key, try its node, and ask
 * the disk only when no directory above has a node. Reads leave their bytes in lastRead_, so a
 * write that follows can refer to their source instead of storing them again.
 */
#include "collection/dry_run_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>

#include "collection/lexical_path.h"

namespace fsys {

namespace {

// Longer names are refused by every file system the collection lives on.
constexpr size_t kNameMax = 255;
// A written piece that ends with at least this many bytes of what was read
// last refers to them instead of holding a copy: a copied file or a saved
// tune costs the view its header, not its bytes.
constexpr uint64_t kMinShared = 64;

// Wall-clock time, because status compares these stamps with those the disk reports.
timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// Strictly later: for equal stamps it is false. Nanoseconds count only within the same second, so
// 5 s 0 ns is later than 4 s 900 ns.
bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Needs an absolute key: "/a/b" gives "/a", and "/a" gives "/". The root is its own parent, so a
// loop that climbs must stop there by itself.
std::string parentOf(const std::string& key) {
  size_t slash = key.rfind('/');
  return slash == 0 ? "/" : key.substr(0, slash);
}

std::string nameOf(const std::string& key) { return key.substr(key.rfind('/') + 1); }

bool isDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

// The bytes of a file in the view: pieces of files on disk, which never
// change during a dry run, and bytes the run wrote itself.
struct DryRunView::Content {
  // A run of length bytes from offset on in one source. Either bytes or diskPath is set, not both.
  // Copying an extent shares the source, so slices cost no file data.
  struct Extent {
    // Bytes of the run's own; null for a piece of the disk file diskPath.
    std::shared_ptr<std::vector<uint8_t>> bytes;
    std::shared_ptr<const std::string> diskPath;
    uint64_t offset = 0;
    uint64_t length = 0;

    // True when next goes on in the same source exactly where this one stops, as offset 0 with
    // length 100 followed by offset 100. The run's own bytes are compared by pointer, disk files
    // by path; next.bytes is tested first because diskPath is null for such a piece.
    bool continuedBy(const Extent& next) const {
      bool sameSource = bytes != nullptr ? bytes == next.bytes
                                         : next.bytes == nullptr && *diskPath == *next.diskPath;
      return sameSource && offset + length == next.offset;
    }
  };
  // In file order and without gaps or empty pieces; their lengths add up to size.
  std::vector<Extent> extents;
  uint64_t size = 0;

  // Merging keeps a file that was copied chunk by chunk as a single extent, which sameBytes
  // recognizes without reading anything.
  void append(const Extent& extent) {
    if (extent.length == 0) return;
    size += extent.length;
    if (!extents.empty() && extents.back().continuedBy(extent)) {
      extents.back().length += extent.length;
      return;
    }
    extents.push_back(extent);
  }

  // Growing in place needs a buffer that no other Content shares, such as a reader's snapshot. The
  // piece must also reach the buffer's end: if it covers only 60 of 100 bytes, an insertion would
  // land at 100 and not follow the piece.
  void appendBytes(const uint8_t* data, uint64_t count) {
    if (count == 0) return;
    // The last piece grows in place while nothing else refers to it.
    if (!extents.empty() && extents.back().bytes != nullptr &&
        extents.back().bytes.use_count() == 1 &&
        extents.back().offset + extents.back().length == extents.back().bytes->size()) {
      extents.back().bytes->insert(extents.back().bytes->end(), data, data + count);
      extents.back().length += count;
      size += count;
      return;
    }
    Extent extent;
    extent.bytes = std::make_shared<std::vector<uint8_t>>(data, data + count);
    extent.length = count;
    append(extent);
  }

  // Appends the part of source from offset on, cutting extents at both ends. With extents of 100
  // and 50 bytes, offset 80 and length 40 give 20 bytes from the first (its offset plus 80) and 20
  // from the second. What lies past the end of source is left out. The source must be another
  // Content, since append changes the list being walked.
  void appendSlice(const Content& source, uint64_t offset, uint64_t length) {
    uint64_t start = 0;
    for (const Extent& extent : source.extents) {
      uint64_t end = start + extent.length;
      if (end > offset && start < offset + length) {
        uint64_t from = std::max(start, offset);
        uint64_t to = std::min(end, offset + length);
        Extent piece = extent;
        piece.offset = extent.offset + (from - start);
        piece.length = to - from;
        append(piece);
      }
      start = end;
    }
  }

  // Reads nothing: the caller supplies the size. A size of 0 leaves no extent at all.
  static Content ofDiskFile(const std::string& path, uint64_t size) {
    Content content;
    Extent extent;
    extent.diskPath = std::make_shared<const std::string>(path);
    extent.length = size;
    content.append(extent);
    return content;
  }
};

// What the view says of one path instead of the disk. kAbsent hides an entry that is still on
// disk. Nodes are shared, so a Writer keeps its file when the path is renamed or removed.
struct DryRunView::Node {
  enum class Kind { kAbsent, kFile, kDirectory };
  Kind kind = Kind::kAbsent;
  // Set for files only; exists reports size 0 without it.
  std::shared_ptr<Content> content;
  mode_t permissions = 0;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
};

// What was read last, so that a write of the same bytes can refer to them.
struct DryRunView::Window {
  std::shared_ptr<const Content> source;
  // Where bytes begins within source. The two must agree, since a matching write stores a slice of
  // source and not these bytes.
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

class DryRunView::VectorListing : public Listing {
 public:
  VectorListing(std::vector<std::string> names, bool failsAtEnd)
      : names_(std::move(names)), failsAtEnd_(failsAtEnd) {}
  // A failure of the disk's listing is reported only after all names collected before it. The
  // returned pointer stays valid as long as this listing does.
  const char* next(bool* failed) override {
    if (position_ < names_.size()) return names_[position_++].c_str();
    if (failsAtEnd_) *failed = true;
    return nullptr;
  }

 private:
  std::vector<std::string> names_;
  size_t position_ = 0;
  bool failsAtEnd_;
};

// Reads a file of the view from its pieces, the disk's through one open
// file at a time.
class DryRunView::Reader : public OpenFile {
 public:
  // The content is a copy of the file's extent list, made by whoever creates the reader, so later
  // writes to the file do not show up here.
  Reader(DryRunView& view, std::shared_ptr<const Content> content)
      : view_(view), content_(std::move(content)) {}

  bool size(uint64_t* size) override {
    *size = content_->size;
    return true;
  }
  // Any position is accepted; a read at or past the end then returns 0 without failure.
  bool seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }
  // Walks the extents with start as each one's place in the file, while position_ advances with
  // every piece copied. With extents of 100 and 50 bytes, position 90 and count 30, it takes 10
  // bytes from the first and 20 from the second. At the end of the file the result is merely
  // short; if the disk fails, the bytes before the failure are still counted.
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t begin = position_;
    uint64_t done = 0;
    uint64_t start = 0;
    for (const Content::Extent& extent : content_->extents) {
      uint64_t end = start + extent.length;
      if (done < count && position_ < end && position_ >= start) {
        uint64_t piece = std::min(count - done, end - position_);
        // Turns the place in the file into a place in the source, which differ once a piece starts
        // elsewhere in its source.
        uint64_t at = extent.offset + (position_ - start);
        if (extent.bytes != nullptr) {
          std::memcpy(out + done, extent.bytes->data() + at, piece);
        } else if (!readDisk(*extent.diskPath, at, out + done, piece)) {
          *failed = true;
          break;
        }
        done += piece;
        position_ += piece;
      }
      start = end;
    }
    // begin was saved before the loop because position_ has moved on by now. Only the bytes really
    // read are recorded, even after a failure.
    view_.recordRead(content_, begin, out, done);
    return done;
  }
  bool write(const void*, uint64_t) override { return false; }
  bool sync() override { return true; }
  bool setPermissions(mode_t) override { return false; }
  bool close() override { return true; }

 private:
  // The open file is kept for the next piece of the same path. A short read counts as failure,
  // because the extent promised these bytes.
  bool readDisk(const std::string& path, uint64_t offset, uint8_t* out, uint64_t count) {
    if (diskFile_ == nullptr || diskPath_ != path) {
      // Opened through the disk and not the view: the extent means the disk's file even if the
      // view has since renamed or replaced that path.
      diskFile_ = view_.disk_.open(path.c_str(), OpenMode::kRead);
      diskPath_ = path;
      if (diskFile_ == nullptr) return false;
    }
    bool failed = false;
    return diskFile_->seek(offset) && diskFile_->read(out, count, &failed) == count && !failed;
  }

  DryRunView& view_;
  std::shared_ptr<const Content> content_;
  uint64_t position_ = 0;
  std::unique_ptr<OpenFile> diskFile_;
  std::string diskPath_;
};

// Writes into a file of the view; written bytes that end like the last read
// refer to it.
class DryRunView::Writer : public OpenFile {
 public:
  // Shares the node with the view, so each write is visible to later look-ups at once, also after
  // a rename.
  Writer(DryRunView& view, std::shared_ptr<Node> node) : view_(view), node_(std::move(node)) {}

  bool size(uint64_t* size) override {
    *size = node_->content->size;
    return true;
  }
  bool seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }
  uint64_t read(void*, uint64_t, bool* failed) override {
    *failed = true;
    return 0;
  }
  bool write(const void* buffer, uint64_t count) override {
    const auto* data = static_cast<const uint8_t*>(buffer);
    Content& content = *node_->content;
    // Only a write at the end can extend the list of extents; any other goes through overwrite.
    if (position_ != content.size) return overwrite(data, count);
    const Window* window = view_.lastRead_.get();
    uint64_t shared = 0;
    if (window != nullptr) {
      // Compares from the back, since new data such as a header stands before the copied bytes.
      // After a read of 4096 bytes, a write of 4 new bytes followed by those 4096 gives shared =
      // 4096, and only 4 bytes are stored.
      const std::vector<uint8_t>& lastBytes = window->bytes;
      while (shared < count && shared < lastBytes.size() &&
             data[count - 1 - shared] == lastBytes[lastBytes.size() - 1 - shared]) {
        ++shared;
      }
    }
    // A match below kMinShared is dropped unless it covers the whole write: 10 equal bytes at the
    // end of 500 are copied, but a write of 10 bytes that all match is shared. The short last
    // chunk of a copied file thus joins the extent before it.
    if (shared < kMinShared && shared < count) shared = 0;
    content.appendBytes(data, count - shared);
    if (shared > 0) {
      // The match is the tail of the window: with offset 1000, 4096 bytes read and 4000 shared,
      // the slice starts at 1096 and ends at 5096.
      content.appendSlice(*window->source, window->offset + window->bytes.size() - shared, shared);
    }
    position_ += count;
    node_->modified = now();
    return true;
  }
  bool sync() override { return true; }
  bool setPermissions(mode_t permissions) override {
    // Keeps the permission and special bits and drops any file type bits.
    node_->permissions = permissions & 07777;
    return true;
  }
  bool close() override { return true; }

 private:
  // Writing anywhere but at the end: the file becomes bytes of its own.
  bool overwrite(const uint8_t* data, uint64_t count) {
    Content& content = *node_->content;
    std::vector<uint8_t> bytes(content.size);
    // Works on a copy of the extent list, because this read is recorded in lastRead_ and its
    // source must stay as it was when content is replaced below.
    Reader reader(view_, std::make_shared<const Content>(content));
    bool failed = false;
    // A failed read leaves the file as it was, since nothing has been changed yet.
    if (reader.read(bytes.data(), bytes.size(), &failed) != bytes.size() || failed) return false;
    // A gap past the old end is filled with zeros: size 10, position 20 and count 5 give 25 bytes,
    // of which 10 to 19 are zero.
    if (bytes.size() < position_ + count) bytes.resize(position_ + count);
    std::memcpy(bytes.data() + position_, data, count);
    content = Content();
    content.appendBytes(bytes.data(), bytes.size());
    position_ += count;
    node_->modified = now();
    return true;
  }

  DryRunView& view_;
  std::shared_ptr<Node> node_;
  uint64_t position_ = 0;
};

namespace {

// Reads a file on disk through the disk's own open file, remembering what it
// read.
class DiskReader : public OpenFile {
 public:
  using Record = std::function<void(uint64_t, const void*, uint64_t)>;
  DiskReader(std::unique_ptr<OpenFile> file, Record record)
      : file_(std::move(file)), record_(std::move(record)) {}

  bool size(uint64_t* size) override { return file_->size(size); }
  // position_ follows the disk file's own position and moves only when its seek succeeded, so that
  // the recorded offsets stay right.
  bool seek(uint64_t offset) override {
    if (!file_->seek(offset)) return false;
    position_ = offset;
    return true;
  }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    uint64_t done = file_->read(buffer, count, failed);
    // Recorded before position_ advances, because the record needs the offset where these bytes
    // began.
    record_(position_, buffer, done);
    position_ += done;
    return done;
  }
  bool write(const void*, uint64_t) override { return false; }
  bool sync() override { return true; }
  bool setPermissions(mode_t) override { return false; }
  bool close() override { return file_->close(); }

 private:
  std::unique_ptr<OpenFile> file_;
  Record record_;
  uint64_t position_ = 0;
};

}  // namespace

DryRunView::DryRunView(FileSystem& disk) : disk_(disk) {
  char directory[PATH_MAX];
  // Read once; keys for relative paths are built from this directory.
  if (getcwd(directory, sizeof directory) != nullptr) workingDirectory_ = directory;
  // The mask is read by setting it; it is put back at once.
  umask_ = ::umask(022);
  ::umask(umask_);
  // Far above the inode numbers of any disk, so that no file the run makes
  // is taken for one on disk.
  nextInode_ = static_cast<ino_t>(1) << (sizeof(ino_t) * 8 - 2);
}

// Defined here because destroying the unique_ptr to Window needs the complete type.
DryRunView::~DryRunView() = default;

// The maps are keyed by this form, so a path must pass through here before it is looked up in
// them.
std::string DryRunView::absolute(const char* path) const {
  return lexicallyAbsolute(workingDirectory_, path);
}

// Null means that the view has nothing to say of this path; a removed path still on disk has a
// node of kind kAbsent. The pointer does not own the node and must not be used after the entry is
// replaced or erased.
DryRunView::Node* DryRunView::nodeAt(const std::string& key) {
  auto found = nodes_.find(key);
  return found == nodes_.end() ? nullptr : found->second.get();
}

// Looks only at the directories above key, not at key itself, whose node callers check separately.
// Once the run made "/m/new", "/m/new/a" is not reached, while "/m/b" still is.
bool DryRunView::diskReaches(const std::string& key) {
  if (nodes_.empty()) return true;
  std::string above = key;
  while (above.size() > 1) {
    above = parentOf(above);
    // Any node above hides the disk: a directory there was made by the run.
    if (nodeAt(above) != nullptr) return false;
  }
  return true;
}

// Does not follow links on disk. An absent node ends the search without asking the disk and
// without setting errno, so callers set ENOENT themselves.
bool DryRunView::exists(const std::string& key, FileStatus* result) {
  if (const Node* node = nodeAt(key)) {
    if (node->kind == Node::Kind::kAbsent) return false;
    *result = FileStatus();
    result->isRegular = node->kind == Node::Kind::kFile;
    result->isDirectory = node->kind == Node::Kind::kDirectory;
    result->device = node->device;
    result->inode = node->inode;
    result->permissions = node->permissions;
    result->size = node->content != nullptr ? node->content->size : 0;
    result->modified = result->changed = node->modified;
    return true;
  }
  return diskReaches(key) && disk_.status(key.c_str(), false, result);
}

// Follows links, so a link to a directory on disk can serve as a parent.
bool DryRunView::isDirectoryKey(const std::string& key) {
  FileStatus found;
  return status(key.c_str(), true, &found) && found.isDirectory;
}

bool DryRunView::mayChangeEntriesOf(const std::string& directoryKey, const std::string& name) {
  if (name.size() > kNameMax) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Callers have already found the directory or an entry in it, so a node here is a directory made
  // by the run.
  if (nodeAt(directoryKey) != nullptr) return true;
  // The directory is the disk's: the system says whether this process may
  // change it, without changing anything.
  return access(directoryKey.c_str(), W_OK | X_OK) == 0;
}

// Puts a node at key and notes its name for list unless the disk's listing supplies it already,
// which would name it twice. In a directory removed and made again the disk is no longer reached,
// so a name still on disk is noted too.
void DryRunView::place(const std::string& key, std::shared_ptr<Node> node) {
  FileStatus onDisk;
  bool diskHolds = diskReaches(key) && disk_.status(key.c_str(), false, &onDisk);
  nodes_[key] = std::move(node);
  if (diskHolds) return;
  std::vector<std::string>& added = addedNames_[parentOf(key)];
  std::string name = nameOf(key);
  // A file made by the run and then emptied is placed again under a name already noted.
  if (std::find(added.begin(), added.end(), name) == added.end()) added.push_back(name);
}

// Leaves an absent node only where the disk would otherwise show the entry again. A file that the
// run made itself vanishes without a trace, together with its name in addedNames_.
void DryRunView::removeAt(const std::string& key) {
  FileStatus onDisk;
  // The removal itself must not decide whether the disk is reached.
  nodes_.erase(key);
  bool diskHolds = diskReaches(key) && disk_.status(key.c_str(), false, &onDisk);
  if (diskHolds) {
    auto absent = std::make_shared<Node>();
    nodes_[key] = absent;
  }
  auto added = addedNames_.find(parentOf(key));
  if (added != addedNames_.end()) {
    std::vector<std::string>& names = added->second;
    names.erase(std::remove(names.begin(), names.end(), nameOf(key)), names.end());
  }
  // The names noted inside the removed directory; a directory made later at this path must start
  // without them.
  addedNames_.erase(key);
}

// A directory with a node carries its stamp itself. One on disk cannot be stamped, so the time is
// kept aside and status merges it in.
void DryRunView::touchDirectoryOf(const std::string& key) {
  std::string parent = parentOf(key);
  if (Node* node = nodeAt(parent)) {
    node->modified = now();
  } else {
    changedDirectories_[parent] = now();
  }
}

// There is one window for the whole view: a read through any of its files replaces the last one,
// so sharing works when each chunk is written before the next is read.
void DryRunView::recordRead(std::shared_ptr<const Content> source, uint64_t offset,
                            const void* bytes, uint64_t count) {
  if (lastRead_ == nullptr) lastRead_ = std::make_unique<Window>();
  lastRead_->source = std::move(source);
  lastRead_->offset = offset;
  const auto* data = static_cast<const uint8_t*>(bytes);
  lastRead_->bytes.assign(data, data + count);
}

// Takes the disk's names without those the view holds as absent, then adds the noted ones. The
// result is a snapshot, so changes made while it is walked do not affect it.
std::unique_ptr<Listing> DryRunView::list(const char* path) {
  std::string key = absolute(path);
  std::vector<std::string> names;
  bool failsAtEnd = false;
  if (const Node* node = nodeAt(key)) {
    if (node->kind != Node::Kind::kDirectory) {
      errno = node->kind == Node::Kind::kAbsent ? ENOENT : ENOTDIR;
      return nullptr;
    }
    // A directory made by the run shows none of the disk's entries, even if one of the same name
    // is still there.
    names = {".", ".."};
  } else {
    if (!diskReaches(key)) {
      errno = ENOENT;
      return nullptr;
    }
    std::unique_ptr<Listing> listing = disk_.list(path);
    if (listing == nullptr) return nullptr;
    // The root already ends in a slash; adding another would give keys that match no node.
    std::string prefix = key == "/" ? "/" : key + "/";
    for (const char* name = listing->next(&failsAtEnd); name != nullptr;
         name = listing->next(&failsAtEnd)) {
      if (!isDotName(name)) {
        const Node* child = nodeAt(prefix + name);
        // Only absent entries are left out: a file emptied or replaced by the run keeps the name
        // that the disk lists.
        if (child != nullptr && child->kind == Node::Kind::kAbsent) continue;
      }
      names.emplace_back(name);
    }
  }
  auto added = addedNames_.find(key);
  if (added != addedNames_.end()) {
    names.insert(names.end(), added->second.begin(), added->second.end());
  }
  return std::make_unique<VectorListing>(std::move(names), failsAtEnd);
}

// The reading modes give a file that refuses writes, kReadWrite merely checking the permission as
// well. The other modes empty or create the file in the view and give a Writer.
std::unique_ptr<OpenFile> DryRunView::open(const char* path, OpenMode mode) {
  std::string key = absolute(path);
  Node* node = nodeAt(key);
  if (mode == OpenMode::kRead || mode == OpenMode::kReadWrite) {
    if (node != nullptr) {
      if (node->kind != Node::Kind::kFile) {
        errno = node->kind == Node::Kind::kAbsent ? ENOENT : EISDIR;
        return nullptr;
      }
      // Only the owner's bits count here: 0644 passes, while 0444 fails for anyone but root.
      if (mode == OpenMode::kReadWrite && (node->permissions & 0600) != 0600 && geteuid() != 0) {
        errno = EACCES;
        return nullptr;
      }
      return std::make_unique<Reader>(*this, std::make_shared<const Content>(*node->content));
    }
    if (!diskReaches(key)) {
      errno = ENOENT;
      return nullptr;
    }
    // Asked instead of opened for writing, so that not even an open for
    // writing reaches the disk.
    if (mode == OpenMode::kReadWrite && access(path, R_OK | W_OK) != 0) return nullptr;
    std::unique_ptr<OpenFile> file = disk_.open(path, OpenMode::kRead);
    uint64_t size = 0;
    if (file == nullptr || !file->size(&size)) return nullptr;
    // Stands for the whole disk file, so a chunk read from it and written elsewhere becomes a
    // reference to this path.
    auto source = std::make_shared<const Content>(Content::ofDiskFile(key, size));
    // The callback holds this, so the view must outlive the file.
    return std::make_unique<DiskReader>(
        std::move(file), [this, source](uint64_t offset, const void* bytes, uint64_t count) {
          recordRead(source, offset, bytes, count);
        });
  }

  FileStatus existing;
  if (exists(key, &existing)) {
    if (mode == OpenMode::kCreateNew) {
      errno = EEXIST;
      return nullptr;
    }
    if (!existing.isRegular) {
      errno = existing.isDirectory ? EISDIR : EACCES;
      return nullptr;
    }
    bool writable = node != nullptr ? (node->permissions & 0200) != 0 || geteuid() == 0
                                    : access(path, W_OK) == 0;
    if (!writable) {
      errno = EACCES;
      return nullptr;
    }
    // Emptied in place: the file keeps its identity, its mode and its place.
    auto emptied = std::make_shared<Node>();
    emptied->kind = Node::Kind::kFile;
    emptied->content = std::make_shared<Content>();
    emptied->permissions = existing.permissions;
    emptied->device = existing.device;
    emptied->inode = existing.inode;
    emptied->modified = now();
    // The new node takes the old one's place, and a Writer still open on the old one no longer
    // reaches this path. The directory's stamp stays, since its entries are the same.
    place(key, emptied);
    return std::make_unique<Writer>(*this, emptied);
  }
  std::string parent = parentOf(key);
  if (!isDirectoryKey(parent)) {
    errno = ENOENT;
    return nullptr;
  }
  if (!mayChangeEntriesOf(parent, nameOf(key))) return nullptr;
  FileStatus directory;
  status(parent.c_str(), true, &directory);
  auto made = std::make_shared<Node>();
  made->kind = Node::Kind::kFile;
  made->content = std::make_shared<Content>();
  // As the system would create it: with a mask of 022 the mode becomes 0644.
  made->permissions = 0666 & ~umask_;
  made->device = directory.device;
  made->inode = nextInode_++;
  made->modified = now();
  place(key, made);
  touchDirectoryOf(key);
  return std::make_unique<Writer>(*this, made);
}

// followLinks matters only for the disk, since a node is never a link.
bool DryRunView::status(const char* path, bool followLinks, FileStatus* result) {
  std::string key = absolute(path);
  if (nodeAt(key) != nullptr) return exists(key, result);
  if (!diskReaches(key)) {
    errno = ENOENT;
    return false;
  }
  if (!disk_.status(path, followLinks, result)) return false;
  if (result->isDirectory) {
    auto changed = changedDirectories_.find(key);
    if (changed != changedDirectories_.end()) {
      // The later stamp wins, so a directory changed on disk after the run touched it still shows
      // the disk's time.
      if (later(changed->second, result->modified)) result->modified = changed->second;
      if (later(changed->second, result->changed)) result->changed = changed->second;
    }
  }
  return true;
}

// Climbs to the nearest path the disk itself has: for "/m/new/sub" below a directory made by the
// run it asks about "/m".
bool DryRunView::stampsFollowLocalClock(const char* path) {
  std::string key = absolute(path);
  while (key.size() > 1 && (nodeAt(key) != nullptr || !diskReaches(key))) key = parentOf(key);
  return disk_.stampsFollowLocalClock(key.c_str());
}

bool DryRunView::removeFile(const char* path) {
  std::string key = absolute(path);
  FileStatus existing;
  if (!exists(key, &existing)) {
    errno = ENOENT;
    return false;
  }
  if (existing.isDirectory) {
    errno = EISDIR;
    return false;
  }
  // The last check; up to here a refusal leaves the view untouched.
  if (!mayChangeEntriesOf(parentOf(key), nameOf(key))) return false;
  removeAt(key);
  touchDirectoryOf(key);
  return true;
}

bool DryRunView::removeDirectory(const char* path) {
  std::string key = absolute(path);
  FileStatus existing;
  if (!exists(key, &existing)) {
    errno = ENOENT;
    return false;
  }
  if (!existing.isDirectory) {
    errno = ENOTDIR;
    return false;
  }
  // Emptiness is judged by the view, so a directory whose files on disk were all removed by the
  // run counts as empty.
  std::unique_ptr<Listing> listing = list(path);
  if (listing == nullptr) return false;
  bool failed = false;
  for (const char* name = listing->next(&failed); name != nullptr; name = listing->next(&failed)) {
    if (!isDotName(name)) {
      errno = ENOTEMPTY;
      return false;
    }
  }
  // A listing that broke off proves nothing about emptiness, so the directory stays.
  if (failed || !mayChangeEntriesOf(parentOf(key), nameOf(key))) return false;
  removeAt(key);
  // The stamp belonged to the directory now gone and must not pass to another one at this path.
  changedDirectories_.erase(key);
  touchDirectoryOf(key);
  return true;
}

bool DryRunView::makeDirectory(const char* path) {
  std::string key = absolute(path);
  FileStatus existing;
  if (exists(key, &existing)) {
    errno = EEXIST;
    return false;
  }
  std::string parent = parentOf(key);
  if (!isDirectoryKey(parent)) {
    errno = ENOENT;
    return false;
  }
  if (!mayChangeEntriesOf(parent, nameOf(key))) return false;
  FileStatus directory;
  status(parent.c_str(), true, &directory);
  auto made = std::make_shared<Node>();
  made->kind = Node::Kind::kDirectory;
  made->permissions = 0777 & ~umask_;
  made->device = directory.device;
  made->inode = nextInode_++;
  made->modified = now();
  place(key, made);
  touchDirectoryOf(key);
  return true;
}

// Only files are renamed by the tool; a directory or a link to be renamed is
// refused rather than guessed at.
bool DryRunView::rename(const char* from, const char* to, bool replacing) {
  std::string fromKey = absolute(from);
  std::string toKey = absolute(to);
  FileStatus source;
  if (!exists(fromKey, &source)) {
    errno = ENOENT;
    return false;
  }
  if (!source.isRegular) {
    errno = EXDEV;
    return false;
  }
  // Comes after the source check, so a missing file is still an error, and before the target
  // check, which would find the source itself and refuse with EEXIST.
  if (fromKey == toKey) return true;
  FileStatus target;
  if (exists(toKey, &target)) {
    if (!replacing || target.isDirectory) {
      errno = target.isDirectory ? EISDIR : EEXIST;
      return false;
    }
  }
  std::string toParent = parentOf(toKey);
  if (!isDirectoryKey(toParent)) {
    errno = ENOENT;
    return false;
  }
  if (!mayChangeEntriesOf(parentOf(fromKey), nameOf(fromKey)) ||
      !mayChangeEntriesOf(toParent, nameOf(toKey))) {
    return false;
  }
  std::shared_ptr<Node> moved;
  auto found = nodes_.find(fromKey);
  if (found != nodes_.end()) {
    // The same node moves on, so an open Writer keeps writing to the file under its new name.
    moved = found->second;
  } else {
    moved = std::make_shared<Node>();
    moved->kind = Node::Kind::kFile;
    // The disk still has the bytes under the old name, so the content refers to that path. After
    // "/a" to "/b" and "/b" to "/c" it still points to "/a".
    moved->content = std::make_shared<Content>(Content::ofDiskFile(fromKey, source.size));
    moved->permissions = source.permissions;
    moved->device = source.device;
    moved->inode = source.inode;
    moved->modified = source.modified;
  }
  // moved must be taken first, because removeAt drops the entry; the shared pointer keeps the node
  // alive until it is placed.
  removeAt(fromKey);
  place(toKey, moved);
  touchDirectoryOf(fromKey);
  touchDirectoryOf(toKey);
  return true;
}

bool DryRunView::renameNoReplace(const char* from, const char* to) {
  return rename(from, to, false);
}

bool DryRunView::renameReplacing(const char* from, const char* to) {
  return rename(from, to, true);
}

// The tool links only to keep an undo record, which a dry run does not keep.
bool DryRunView::makeHardLink(const char*, const char*) {
  errno = EPERM;
  return false;
}

bool DryRunView::finalTarget(const char* path, char* result, size_t capacity) {
  std::string key = absolute(path);
  if (const Node* node = nodeAt(key)) {
    // Needs room for the closing zero: a key of 10 characters fits only a capacity of 11 or more.
    if (node->kind == Node::Kind::kAbsent || key.size() >= capacity) return false;
    std::memcpy(result, key.c_str(), key.size() + 1);
    return true;
  }
  return diskReaches(key) && disk_.finalTarget(path, result, capacity);
}

bool DryRunView::sameBytes(const std::string& key, const Node& node) {
  const Content& content = *node.content;
  // One piece that starts at 0 of this very path is the disk's own data, so comparing sizes is
  // enough. This covers a file copied to another name and renamed back over the original. Anything
  // else is read in full from both sides.
  if (content.extents.size() == 1 && content.extents[0].bytes == nullptr &&
      *content.extents[0].diskPath == key && content.extents[0].offset == 0) {
    FileStatus onDisk;
    return disk_.status(key.c_str(), false, &onDisk) && onDisk.size == content.size;
  }
  std::unique_ptr<OpenFile> file = disk_.open(key.c_str(), OpenMode::kRead);
  uint64_t size = 0;
  if (file == nullptr || !file->size(&size) || size != content.size) return false;
  std::vector<uint8_t> disk(size), view(size);
  bool failed = false;
  if (file->read(disk.data(), size, &failed) != size || failed) return false;
  Reader reader(*this, std::make_shared<const Content>(content));
  if (reader.read(view.data(), size, &failed) != size || failed) return false;
  return disk == view;
}

// Compares each node with the disk as it is. A file that became a directory, or the reverse, gives
// both a '-' and a '+'; a directory present before and after gives nothing.
std::vector<DryRunView::Change> DryRunView::changesBelow(const char* root, const char* excluded) {
  std::string prefix = absolute(root);
  if (prefix != "/") prefix += "/";
  std::string left = excluded != nullptr && excluded[0] != '\0' ? absolute(excluded) : "";
  std::vector<Change> changes;
  // Comparing reads files, and reads move the window; it is put back after.
  std::unique_ptr<Window> window = std::move(lastRead_);
  for (const auto& [key, node] : nodes_) {
    // The prefix ends in a slash, so "/m/ab" is not taken to lie below "/m/a", and the root itself
    // is not reported.
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    if (!left.empty() && (key == left || key.compare(0, left.size() + 1, left + "/") == 0)) {
      continue;
    }
    std::string path = key.substr(prefix.size());
    FileStatus before;
    // Asks the disk directly, since the view would answer with the node itself.
    bool wasThere = disk_.status(key.c_str(), false, &before);
    bool isThere = node->kind != Node::Kind::kAbsent;
    bool wasDirectory = wasThere && before.isDirectory;
    bool isDirectory = node->kind == Node::Kind::kDirectory;
    if (wasThere && (!isThere || wasDirectory != isDirectory)) {
      changes.push_back({'-', path, wasDirectory});
    }
    if (isThere && (!wasThere || wasDirectory != isDirectory)) {
      changes.push_back({'+', path, isDirectory});
    }
    // The mode is compared before the bytes, so a file whose mode differs is reported without
    // being read.
    if (wasThere && isThere && !wasDirectory && !isDirectory &&
        (!before.isRegular || before.permissions != node->permissions || !sameBytes(key, *node))) {
      changes.push_back({'M', path, false});
    }
  }
  lastRead_ = std::move(window);
  // With the slash a directory sorts right before its contents: "a-b", "a/", "a/x". Without it,
  // "a-b" would come between "a" and "a/x".
  auto text = [](const Change& change) { return change.path + (change.isDirectory ? "/" : ""); };
  std::stable_sort(changes.begin(), changes.end(),
                   [&](const Change& a, const Change& b) { return text(a) < text(b); });
  return changes;
}

// Gives the whole content of a file that has a node, including pieces still on disk; a file known
// only to the disk gives false.
bool DryRunView::writtenBytes(const char* path, std::string* bytes) {
  const Node* node = nodeAt(absolute(path));
  if (node == nullptr || node->kind != Node::Kind::kFile) return false;
  bytes->assign(node->content->size, '\0');
  Reader reader(*this, std::make_shared<const Content>(*node->content));
  bool failed = false;
  // Set aside as in changesBelow, so that looking at a file does not change what the next write
  // can share.
  std::unique_ptr<Window> window = std::move(lastRead_);
  bool read = reader.read(bytes->data(), bytes->size(), &failed) == bytes->size() && !failed;
  lastRead_ = std::move(window);
  return read;
}

}  // namespace fsys
