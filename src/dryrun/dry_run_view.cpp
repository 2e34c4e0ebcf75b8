#include "dryrun/dry_run_view.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>

#include "fs/lexical_path.h"

namespace fsys {

namespace {

// A written piece that ends with at least this many bytes of what was read
// last refers to them instead of holding a copy: a copied file or a saved
// tune costs the view its header, not its bytes.
constexpr uint64_t kMinShared = 64;
// As many links in a row as the system follows.
constexpr int kMostLinkHops = 40;
// Bounds the answers of the disk that are kept: most are asked again within
// the same entry of the script, or at the end where the changes are listed.
constexpr size_t kMostLearned = 32768;
// The first bytes of each disk file read from its start are kept, for so
// many files at most: as many as a tune's header, which is what a tune edit
// changes.
constexpr size_t kHeadBytes = 128;
constexpr size_t kMostHeads = 32768;

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::string parentOf(const std::string& key) {
  size_t slash = lastSlash(key);
  return slash == 0 ? "/" : key.substr(0, slash);
}

std::string nameOf(const std::string& key) { return key.substr(lastSlash(key) + 1); }

// The last component of `key`, without copying it.
std::string_view nameIn(const std::string& key) {
  return std::string_view(key).substr(lastSlash(key) + 1);
}

bool isDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// How many names a key has: its slashes.
size_t depthOf(const std::string& key) {
  return static_cast<size_t>(std::count(key.begin(), key.end(), '/'));
}

// How many bytes `a` and `b` end alike in, counted from their ends.
uint64_t commonTail(const uint8_t* a, uint64_t aSize, const uint8_t* b, uint64_t bSize) {
  uint64_t most = std::min(aSize, bSize);
  uint64_t alike = 0;
  constexpr uint64_t kBlock = 64;
  while (alike + kBlock <= most &&
         std::memcmp(a + aSize - alike - kBlock, b + bSize - alike - kBlock, kBlock) == 0) {
    alike += kBlock;
  }
  while (alike < most && a[aSize - 1 - alike] == b[bSize - 1 - alike]) ++alike;
  return alike;
}

}  // namespace

// The bytes of a file in the view: pieces of files on disk, which never
// change during a dry run, and bytes the run wrote itself.
struct DryRunView::Content {
  struct Extent {
    // Bytes of the run's own; null for a piece of the disk file diskPath.
    std::shared_ptr<std::vector<uint8_t>> bytes;
    std::shared_ptr<const std::string> diskPath;
    uint64_t offset = 0;
    uint64_t length = 0;

    bool continuedBy(const Extent& next) const {
      bool sameSource = bytes != nullptr ? bytes == next.bytes
                                         : next.bytes == nullptr && *diskPath == *next.diskPath;
      return sameSource && offset + length == next.offset;
    }
  };
  std::vector<Extent> extents;
  uint64_t size = 0;

  void append(const Extent& extent) {
    if (extent.length == 0) return;
    size += extent.length;
    if (!extents.empty() && extents.back().continuedBy(extent)) {
      extents.back().length += extent.length;
      return;
    }
    extents.push_back(extent);
  }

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

  static Content ofDiskFile(const std::string& path, uint64_t size) {
    Content content;
    Extent extent;
    extent.diskPath = std::make_shared<const std::string>(path);
    extent.length = size;
    content.append(extent);
    return content;
  }
};

struct DryRunView::Node {
  enum class Kind { kAbsent, kFile, kDirectory };
  Kind kind = Kind::kAbsent;
  // Whether the disk holds an entry of this name, so that a listing shows
  // the node in the disk's place rather than behind the disk's names.
  bool diskHolds = false;
  std::shared_ptr<Content> content;
  mode_t permissions = 0;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  // What the disk held under the node's key when the run put it there,
  // for listing the changes without asking again where that still holds.
  bool diskKnown = false;
  Learned disk{};
};

// What was read last, so that a write of the same bytes can refer to them.
struct DryRunView::Window {
  std::shared_ptr<const Content> source;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// A directory's entries in the view: the disk's, read as they are asked for
// and without those the run removed, then the names the run added.
class DryRunView::ViewListing : public Listing {
 public:
  ViewListing(std::unique_ptr<Listing> disk, const std::unordered_set<std::string>* removed,
              std::vector<std::string> added)
      : disk_(std::move(disk)), removed_(removed), added_(std::move(added)) {}
  // The run's nodes, for the names the disk holds that the run replaced in
  // their place: a file removed and a directory made under its name is
  // listed where the file was, but is a directory now.
  void replacing(const std::unordered_map<std::string, std::shared_ptr<Node>>* nodes,
                 const std::string& key) {
    nodes_ = nodes;
    prefix_ = key == "/" ? key : key + "/";
  }
  // The disk's names, once read to their end, go to `view` as what the disk
  // holds in the directory `key`, as of `learned`.
  void teaching(DryRunView* view, std::string key, const Learned& learned) {
    view_ = view;
    key_ = std::move(key);
    names_.learned = learned;
  }
  const char* next(bool* failed) override {
    while (disk_ != nullptr) {
      const char* name = disk_->next(failed);
      if (name == nullptr) {
        disk_.reset();
        if (view_ != nullptr && !*failed) view_->learnNames(key_, std::move(names_));
        view_ = nullptr;
        break;
      }
      type_ = disk_->type();
      if (view_ != nullptr) names_.add(name, type_);
      if (removed_ != nullptr) {
        name_ = name;
        if (removed_->count(name_) != 0) continue;
      }
      if (nodes_ != nullptr) type_ = typeNow(name, type_);
      return name;
    }
    // What the run added may be anything.
    type_ = EntryType::kUnknown;
    if (position_ < added_.size()) return added_[position_++].c_str();
    return nullptr;
  }
  EntryType type() const override { return type_; }

 private:
  EntryType typeNow(const char* name, EntryType onDisk) {
    prefix_.resize(prefixLength_ == 0 ? (prefixLength_ = prefix_.size()) : prefixLength_);
    prefix_ += name;
    auto node = nodes_->find(prefix_);
    if (node == nodes_->end()) return onDisk;
    return node->second->kind == Node::Kind::kDirectory ? EntryType::kDirectory : EntryType::kOther;
  }

  std::unique_ptr<Listing> disk_;
  const std::unordered_map<std::string, std::shared_ptr<Node>>* nodes_ = nullptr;
  std::string prefix_;
  size_t prefixLength_ = 0;
  const std::unordered_set<std::string>* removed_;
  std::vector<std::string> added_;
  size_t position_ = 0;
  std::string name_;
  EntryType type_ = EntryType::kUnknown;
  DryRunView* view_ = nullptr;
  std::string key_;
  LearnedNames names_;
};

// Reads a file of the view from its pieces, the disk's through one open
// file at a time.
class DryRunView::Reader : public OpenFile {
 public:
  Reader(DryRunView& view, std::shared_ptr<const Content> content)
      : view_(view), content_(std::move(content)) {}

  bool size(uint64_t* size) override {
    *size = content_->size;
    return true;
  }
  bool seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t begin = position_;
    uint64_t done = 0;
    uint64_t start = 0;
    for (const Content::Extent& extent : content_->extents) {
      uint64_t end = start + extent.length;
      if (done < count && position_ < end && position_ >= start) {
        uint64_t piece = std::min(count - done, end - position_);
        uint64_t at = extent.offset + (position_ - start);
        if (extent.bytes != nullptr) {
          std::memcpy(out + done, extent.bytes->data() + at, piece);
        } else if (known_ != nullptr && *extent.diskPath == *knownPath_ &&
                   at + piece <= known_->size()) {
          std::memcpy(out + done, known_->data() + at, piece);
        } else if (!readDisk(*extent.diskPath, at, out + done, piece)) {
          *failed = true;
          break;
        }
        done += piece;
        position_ += piece;
      }
      start = end;
    }
    view_.recordRead(content_, begin, out, done);
    return done;
  }
  bool write(const void*, uint64_t) override { return false; }
  bool sync() override { return true; }
  bool setPermissions(mode_t) override { return false; }
  bool close() override { return true; }

  // The bytes of the disk file `path` as just read whole, to be taken from
  // memory rather than read again; both must outlive the reader.
  void knowing(const std::string& path, const std::vector<uint8_t>& bytes) {
    knownPath_ = &path;
    known_ = &bytes;
  }

 private:
  bool readDisk(const std::string& path, uint64_t offset, uint8_t* out, uint64_t count) {
    if (diskFile_ == nullptr || diskPath_ != path) {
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
  const std::string* knownPath_ = nullptr;
  const std::vector<uint8_t>* known_ = nullptr;
};

// Writes into a file of the view; written bytes that end like the last read
// refer to it.
class DryRunView::Writer : public OpenFile {
 public:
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
    if (position_ != content.size) return overwrite(data, count);
    const Window* window = view_.lastRead_.get();
    uint64_t shared = 0;
    if (window != nullptr) {
      shared = commonTail(data, count, window->bytes.data(), window->bytes.size());
    }
    if (shared < kMinShared && shared < count) shared = 0;
    content.appendBytes(data, count - shared);
    if (shared > 0) {
      content.appendSlice(*window->source, window->offset + window->bytes.size() - shared, shared);
    }
    position_ += count;
    node_->modified = now();
    return true;
  }
  bool sync() override { return true; }
  bool setPermissions(mode_t permissions) override {
    node_->permissions = permissions & 07777;
    return true;
  }
  bool close() override { return true; }

 private:
  // Writing anywhere but at the end: the file becomes bytes of its own.
  bool overwrite(const uint8_t* data, uint64_t count) {
    Content& content = *node_->content;
    std::vector<uint8_t> bytes(content.size);
    Reader reader(view_, std::make_shared<const Content>(content));
    bool failed = false;
    if (reader.read(bytes.data(), bytes.size(), &failed) != bytes.size() || failed) return false;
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
  // `named` tells whether the file is the one its name leads to with no
  // link on the way, so that its status is that of the name.
  DiskReader(std::unique_ptr<OpenFile> file, Record record, bool named)
      : file_(std::move(file)), record_(std::move(record)), named_(named) {}

  bool size(uint64_t* size) override { return file_->size(size); }
  bool seek(uint64_t offset) override {
    if (!file_->seek(offset)) return false;
    position_ = offset;
    return true;
  }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    uint64_t done = file_->read(buffer, count, failed);
    record_(position_, buffer, done);
    position_ += done;
    return done;
  }
  bool write(const void*, uint64_t) override { return false; }
  bool sync() override { return true; }
  bool setPermissions(mode_t) override { return false; }
  // A file the run has not changed is in the view what it is on disk.
  bool statusAtOpen(FileStatus* result) const override {
    return named_ && file_->statusAtOpen(result);
  }
  bool close() override { return file_->close(); }

 private:
  std::unique_ptr<OpenFile> file_;
  Record record_;
  bool named_;
  uint64_t position_ = 0;
};

}  // namespace

// The run's changes never reach the disk, so the view reports them itself,
// as the system would have. What the disk reports of a directory the view
// shows from it is passed on as a change of the directory as a whole: the
// run may have hidden or replaced the very names reported, and a listing
// read afresh is right whatever they were. Others seldom change a
// collection during a dry run, so this costs next to nothing.
class DryRunView::Watch : public ChangeWatch {
 public:
  // `root` is the key of the directory that the paths of the run start
  // from, the working directory's parent.
  Watch(DryRunView& view, ChangeWatch& disk, std::string root)
      : view_(view), disk_(disk), root_(std::move(root)) {}

  int watch(const char* path) override {
    std::string key = view_.resolvedKey(view_.keyOf(path));
    auto known = byKey_.find(key);
    if (known != byKey_.end()) return known->second.number;
    // A directory the run made shows nothing of the disk, whose changes
    // there are no concern of the view's.
    int diskWatch = -1;
    if (const Node* node = view_.nodeAt(key)) {
      if (node->kind != Node::Kind::kDirectory) {
        errno = node->kind == Node::Kind::kAbsent ? ENOENT : ENOTDIR;
        return -1;
      }
    } else if (!view_.diskReaches(key)) {
      errno = ENOENT;
      return -1;
    } else if ((diskWatch = disk_.watch(key.c_str())) < 0) {
      return -1;
    }
    int number = next_++;
    byKey_.emplace(key, Watched{number, diskWatch, ++started_});
    keys_.emplace(number, key);
    if (diskWatch >= 0) byDiskWatch_[diskWatch].push_back(number);
    return number;
  }

  void unwatch(int number) override {
    auto found = keys_.find(number);
    if (found == keys_.end()) return;
    int diskWatch = retire(found);
    // The disk's watch is given back once no directory of the view needs it:
    // the system allows each user only so many.
    if (diskWatch >= 0 && byDiskWatch_.count(diskWatch) == 0) disk_.unwatch(diskWatch);
  }

  void collect(void (*take)(const ChangeReport& report, void* context), void* context) override {
    takeDiskReports();
    std::vector<Pending> pending;
    pending.swap(pending_);
    for (const Pending& queued : pending) {
      ChangeReport report;
      report.watch = queued.watch;
      report.change = queued.change;
      report.name = queued.name.c_str();
      take(report, context);
    }
  }

  // The run added or removed the entry `name` of the directory `key`. A
  // name that comes and goes between two collections, as a temporary file
  // does, leaves the listing as it was: neither is reported.
  void entryChanged(const std::string& key, fsys::Change change, const std::string& name) {
    auto known = byKey_.find(key);
    if (known == byKey_.end()) return;
    int number = known->second.number;
    if (change == fsys::Change::kEntryRemoved) {
      for (auto queued = pending_.rbegin(); queued != pending_.rend(); ++queued) {
        if (queued->watch == number && queued->change == fsys::Change::kEntryAdded &&
            queued->name == name) {
          pending_.erase(std::next(queued).base());
          return;
        }
      }
    }
    pending_.push_back({number, change, name});
  }

  // The run removed the directory `key`: whatever it makes there later is
  // another directory, with a watch of its own.
  void directoryGone(const std::string& key) {
    auto known = byKey_.find(key);
    if (known == byKey_.end()) return;
    int number = known->second.number;
    pending_.push_back({number, fsys::Change::kDirectoryGone, ""});
    unwatch(number);
  }

  // Since when the disk would have reported every change to its entry at
  // `key`, and to the directories the key's path leads through: the latest
  // start among the watches of the directories from the entry's own up to
  // the root, counted by started(). 0 while one of them is not watched.
  uint64_t watchedSince(const std::string& key) {
    size_t slash = lastSlash(key);
    if (slash == std::string::npos || key == root_) return 0;
    size_t length = slash == 0 ? 1 : slash;
    // Only a watch given back breaks a chain or moves its start, so what
    // was found holds until then. The entries of one directory are asked
    // about one after another.
    if (last_ != nullptr && last_->checked == givenBack_ && lastKey_.size() == length &&
        key.compare(0, length, lastKey_) == 0) {
      return last_->chainSince;
    }
    std::string& directory = scratch_;
    directory.assign(key, 0, length);
    auto own = byKey_.find(directory);
    if (own == byKey_.end() || own->second.diskWatch < 0) return 0;
    Watched& watched = own->second;
    last_ = &watched;
    lastKey_ = directory;
    if (watched.checked == givenBack_) return watched.chainSince;
    watched.checked = givenBack_;
    watched.chainSince = 0;
    uint64_t since = watched.started;
    while (directory != root_) {
      slash = lastSlash(directory);
      if (slash == std::string::npos || directory == "/") return 0;
      directory.resize(slash == 0 ? 1 : slash);
      auto known = byKey_.find(directory);
      if (known == byKey_.end() || known->second.diskWatch < 0) return 0;
      since = std::max(since, known->second.started);
    }
    watched.chainSince = since;
    return since;
  }

  // How many watches were started so far.
  uint64_t started() const { return started_; }

  // Takes in the disk's reports, leaving the run's own for the next
  // collection.
  void takeDiskReports() {
    disk_.collect([](const ChangeReport& report,
                     void* watch) { static_cast<Watch*>(watch)->fromDisk(report); },
                  this);
  }

 private:
  struct Watched {
    int number;
    int diskWatch;
    uint64_t started;
    // The value of givenBack_ when chainSince was found.
    uint64_t checked = 0;
    uint64_t chainSince = 0;
  };
  struct Pending {
    int watch;
    fsys::Change change;
    std::string name;
  };

  // Forgets the directory watched under `found` and returns its disk's
  // watch. What was learned of the disk below it is no longer kept true.
  int retire(std::unordered_map<int, std::string>::iterator found) {
    int number = found->first;
    auto watched = byKey_.find(found->second);
    int diskWatch = watched->second.diskWatch;
    byKey_.erase(watched);
    keys_.erase(found);
    ++givenBack_;
    last_ = nullptr;
    auto shared = byDiskWatch_.find(diskWatch);
    if (shared == byDiskWatch_.end()) return diskWatch;
    std::vector<int>& numbers = shared->second;
    numbers.erase(std::remove(numbers.begin(), numbers.end(), number), numbers.end());
    if (numbers.empty()) byDiskWatch_.erase(shared);
    return diskWatch;
  }

  // Reports of watches given back, the view's own doing, are passed over.
  // Any other tells that someone else changed the disk: nothing learned of
  // it is trusted any more.
  void fromDisk(const ChangeReport& report) {
    if (report.change == fsys::Change::kLost) {
      view_.forgetTheDisk();
      pending_.push_back({-1, fsys::Change::kLost, ""});
      return;
    }
    auto mapped = byDiskWatch_.find(report.watch);
    if (mapped == byDiskWatch_.end()) return;
    view_.forgetTheDisk();
    // Copied: a directory gone takes its number out of the list.
    std::vector<int> numbers = mapped->second;
    for (int number : numbers) {
      if (report.change == fsys::Change::kDirectoryGone) {
        pending_.push_back({number, fsys::Change::kDirectoryGone, ""});
        retire(keys_.find(number));
      } else {
        pending_.push_back({number, fsys::Change::kDirectoryAttributes, ""});
      }
    }
  }

  DryRunView& view_;
  ChangeWatch& disk_;
  const std::string root_;
  int next_ = 0;
  uint64_t started_ = 0;
  // Counts the watches given back, from 1 so that no chain counts as
  // found before it is looked at.
  uint64_t givenBack_ = 1;
  std::unordered_map<std::string, Watched> byKey_;
  std::unordered_map<int, std::string> keys_;
  // Directories of the view are keyed by where they lead, so two of them
  // share a watch of the disk only where a disk is mounted twice.
  std::unordered_map<int, std::vector<int>> byDiskWatch_;
  // Reports not yet collected, in the order of the changes.
  std::vector<Pending> pending_;
  std::string scratch_;
  // The directory asked about last, valid while no watch is given back.
  const Watched* last_ = nullptr;
  std::string lastKey_;
};

DryRunView::DryRunView(FileSystem& disk) : disk_(disk) {
  workingDirectory_ = disk.workingDirectory();
  // The mask is read by setting it; it is put back at once.
  umask_ = ::umask(022);
  ::umask(umask_);
  // Far above the inode numbers of any disk, so that no file the run makes
  // is taken for one on disk.
  nextInode_ = static_cast<ino_t>(1) << (sizeof(ino_t) * 8 - 2);
}

DryRunView::~DryRunView() = default;

ChangeWatch* DryRunView::changeWatch() {
  if (watch_ == nullptr) {
    ChangeWatch* disk = disk_.changeWatch();
    if (disk == nullptr) return nullptr;
    watch_ = std::make_unique<Watch>(*this, *disk, canonicalDirectory(parentOf(workingDirectory_)));
  }
  return watch_.get();
}

// One change of a run names the same few paths over and over: their keys
// are kept until what leads through links may lead elsewhere.
std::string DryRunView::keyOf(const char* path) {
  for (const RecentKey& recent : recentKeys_) {
    if (!recent.path.empty() && recent.path == path) return recent.key;
  }
  RecentKey& recent = recentKeys_[nextRecentKey_];
  nextRecentKey_ = (nextRecentKey_ + 1) % kRecentKeys;
  recent.path = path;
  recent.key = freshKeyOf(path);
  return recent.key;
}

std::string DryRunView::freshKeyOf(const char* path) {
  std::string lexical = lexicallyAbsolute(workingDirectory_, path);
  if (lexical == "/") return lexical;
  size_t slash = lastSlash(lexical);
  // Most paths lead through no link: their key is their text.
  if (slash > 0) {
    scratch_.assign(lexical, 0, slash);
    auto known = canonical_.find(scratch_);
    if (known != canonical_.end() && known->second == scratch_) return lexical;
  }
  // A directory at the root, such as a collection's main directory, must not
  // be keyed with two slashes.
  const std::string& parent = canonicalDirectory(parentOf(lexical));
  return (parent == "/" ? "" : parent) + "/" + nameOf(lexical);
}

void DryRunView::forgetCanonical() {
  canonical_.clear();
  for (RecentKey& recent : recentKeys_) recent.path.clear();
}

// A directory reached through a symbolic link on disk is keyed by where the
// link leads, so that a file put through the link is the file at its target.
const std::string& DryRunView::canonicalDirectory(const std::string& lexical) {
  auto known = canonical_.find(lexical);
  if (known != canonical_.end()) return known->second;
  std::string result = lexical;
  if (lexical != "/") {
    std::string parent = canonicalDirectory(parentOf(lexical));
    result = (parent == "/" ? "" : parent) + "/" + nameOf(lexical);
    // Taken as it is while its links are followed, so that a link that
    // leads into itself ends.
    canonical_[lexical] = result;
    result = resolvedKey(result);
  }
  std::string& stored = canonical_[lexical];
  stored = result;
  return stored;
}

DryRunView::Node* DryRunView::nodeAt(const std::string& key) {
  if (nodes_.empty()) return nullptr;
  auto found = nodes_.find(key);
  return found == nodes_.end() ? nullptr : found->second.get();
}

bool DryRunView::diskReaches(const std::string& key) {
  if (nodes_.empty()) return true;
  std::string& above = scratch_;
  above = key;
  // Any node above hides the disk: a directory there was made by the run.
  // None lies higher than the shallowest.
  for (size_t depth = depthOf(key); depth > 1 && depth - 1 >= shallowestNode_; --depth) {
    above.resize(lastSlash(above));
    if (nodes_.count(above) != 0) return false;
  }
  return true;
}

bool DryRunView::holds(const std::string& key, const Learned& known) {
  if (known.forgotten != disksForgotten_) return false;
  uint64_t since = watch_->watchedSince(key);
  return since != 0 && since <= known.at;
}

const DryRunView::Learned* DryRunView::learnedOf(const std::string& key) {
  if (learned_.empty()) return nullptr;
  auto known = learned_.find(key);
  return known != learned_.end() && holds(key, known->second) ? &known->second : nullptr;
}

bool DryRunView::diskStatus(const std::string& key, Detail detail, FileStatus* result) {
  if (detail == Detail::kKind) {
    if (const Learned* known = learnedOf(key)) {
      if (!known->found) {
        errno = known->error;
        return false;
      }
      *result = known->status;
      return true;
    }
  }
  // A name missing from a listing of the disk that still holds is missing.
  if (learnedAbsent(key)) {
    errno = ENOENT;
    return false;
  }
  bool found = disk_.status(key.c_str(), false, result);
  int error = errno;
  // A disk that ignores letter case (exFAT, FAT) finds a name the run
  // removed under another spelling: the name itself is there only where
  // the disk lists it as spelled.
  if (found && caseTwinRemoved(key) && !diskListsExactly(key)) {
    found = false;
    error = ENOENT;
  }
  learn(key, found, *result, error);
  errno = error;
  return found;
}

bool DryRunView::caseTwinRemoved(const std::string& key) const {
  auto removed = removedNames_.find(parentOf(key));
  if (removed == removedNames_.end()) return false;
  std::string name = nameOf(key);
  for (const std::string& gone : removed->second) {
    if (gone != name && strcasecmp(gone.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

bool DryRunView::diskListsExactly(const std::string& key) {
  std::unique_ptr<Listing> listing = disk_.list(parentOf(key).c_str());
  if (listing == nullptr) return true;
  std::string name = nameOf(key);
  bool failed = false;
  for (const char* listed = listing->next(&failed); listed != nullptr;
       listed = listing->next(&failed)) {
    if (name == listed) return true;
  }
  return failed;
}

void DryRunView::learn(const std::string& key, bool found, const FileStatus& status, int error) {
  if (watch_ == nullptr || watch_->watchedSince(key) == 0) return;
  if (learned_.size() >= kMostLearned) forgetUnwatched();
  learned_[key] = Learned{found, found ? 0 : error, found ? status : FileStatus(),
                          watch_->started(), disksForgotten_};
}

// What the disk answered below a watch given back can never be trusted
// again; the rest goes too where it alone would exceed the bound.
void DryRunView::forgetUnwatched() {
  for (auto known = learned_.begin(); known != learned_.end();) {
    known = holds(known->first, known->second) ? std::next(known) : learned_.erase(known);
  }
  if (learned_.size() >= kMostLearned / 2) learned_.clear();
}

void DryRunView::forgetTheDisk() {
  ++disksForgotten_;
  heads_.clear();
  learned_.clear();
  namesLearned_.clear();
  forgetCanonical();
  changeable_.clear();
}

std::string DryRunView::resolvedKey(std::string key) {
  for (int hops = 0; hops < kMostLinkHops; ++hops) {
    FileStatus found;
    std::string target;
    if (nodeAt(key) != nullptr || !diskReaches(key)) break;
    // A name the disk lists as a directory or a file is no link.
    EntryType type = learnedType(key);
    if (type == EntryType::kDirectory || type == EntryType::kOther) break;
    if (!diskStatus(key, Detail::kKind, &found) || !found.isSymbolicLink ||
        !disk_.readLink(key.c_str(), &target)) {
      break;
    }
    key = keyOf(lexicallyAbsolute(parentOf(key), target.c_str()).c_str());
  }
  return key;
}

bool DryRunView::exists(const std::string& key, FileStatus* result, bool followLinks, Detail detail,
                        int hops) {
  if (const Node* node = nodeAt(key)) {
    if (node->kind == Node::Kind::kAbsent) {
      errno = ENOENT;
      return false;
    }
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
  if (!diskReaches(key)) {
    errno = ENOENT;
    return false;
  }
  if (!diskStatus(key, detail, result)) return false;
  std::string target;
  // A link on disk leads where the view says: its target may be the run's.
  if (followLinks && result->isSymbolicLink) {
    if (hops >= kMostLinkHops || !disk_.readLink(key.c_str(), &target)) {
      errno = ELOOP;
      return false;
    }
    return exists(keyOf(lexicallyAbsolute(parentOf(key), target.c_str()).c_str()), result, true,
                  detail, hops + 1);
  }
  if (result->isDirectory && !changedDirectories_.empty()) {
    auto changed = changedDirectories_.find(key);
    if (changed != changedDirectories_.end()) {
      if (later(changed->second, result->modified)) result->modified = changed->second;
      if (later(changed->second, result->changed)) result->changed = changed->second;
    }
  }
  return true;
}

bool DryRunView::isDirectoryKey(const std::string& key, FileStatus* found) {
  // A directory the disk listed is one still, while that listing holds;
  // what else its status says is then not asked for.
  if (nodeAt(key) == nullptr && diskReaches(key) && learnedType(key) == EntryType::kDirectory) {
    *found = FileStatus();
    found->isDirectory = true;
    return true;
  }
  return exists(key, found, true) && found->isDirectory;
}

bool DryRunView::mayChangeEntriesOf(const std::string& directoryKey, const std::string& name) {
  if (name.size() > kLongestName) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (nodeAt(directoryKey) != nullptr) return true;
  // The directory is the disk's: the system says whether this process may
  // change it, without changing anything. Its answer holds for the run.
  auto known = changeable_.find(directoryKey);
  if (known == changeable_.end()) {
    bool allowed = disk_.mayAccess(directoryKey.c_str(), W_OK | X_OK);
    known = changeable_.emplace(directoryKey, allowed ? 0 : errno).first;
  }
  errno = known->second;
  return known->second == 0;
}

void DryRunView::place(const std::string& key, std::shared_ptr<Node> node) {
  std::string parent = parentOf(key);
  std::string name = nameOf(key);
  if (node->diskHolds) {
    auto removed = removedNames_.find(parent);
    if (removed != removedNames_.end()) removed->second.erase(name);
    if (node->kind == Node::Kind::kDirectory) kindsChangedIn_.insert(parent);
  } else {
    std::vector<std::string>& added = addedNames_[parent];
    if (std::find(added.begin(), added.end(), name) == added.end()) added.push_back(name);
  }
  keep(key, std::move(node));
}

void DryRunView::keep(const std::string& key, std::shared_ptr<Node> node) {
  shallowestNode_ = std::min(shallowestNode_, depthOf(key));
  // The run asked the disk about the key just before.
  const Learned* known = learnedOf(key);
  node->diskKnown = known != nullptr;
  if (known != nullptr) node->disk = *known;
  nodes_[key] = std::move(node);
}

void DryRunView::removeAt(const std::string& key, bool diskHolds) {
  std::string parent = parentOf(key);
  std::string name = nameOf(key);
  if (diskHolds) {
    auto absent = std::make_shared<Node>();
    absent->diskHolds = true;
    keep(key, std::move(absent));
    removedNames_[parent].insert(name);
  } else {
    nodes_.erase(key);
    auto added = addedNames_.find(parent);
    if (added != addedNames_.end()) {
      std::vector<std::string>& names = added->second;
      names.erase(std::remove(names.begin(), names.end(), name), names.end());
    }
  }
  addedNames_.erase(key);
  removedNames_.erase(key);
}

bool DryRunView::diskHolds(const std::string& key, bool present) {
  const Node* node = nodeAt(key);
  return node != nullptr ? node->diskHolds : present;
}

void DryRunView::touchDirectoryOf(const std::string& key) {
  std::string parent = parentOf(key);
  if (Node* node = nodeAt(parent)) {
    node->modified = now();
  } else {
    changedDirectories_[parent] = now();
  }
}

void DryRunView::entryChanged(const std::string& key, fsys::Change change) {
  touchDirectoryOf(key);
  if (watch_ != nullptr) watch_->entryChanged(parentOf(key), change, nameOf(key));
}

void DryRunView::recordRead(std::shared_ptr<const Content> source, uint64_t offset,
                            const void* bytes, uint64_t count) {
  if (lastRead_ == nullptr) lastRead_ = std::make_unique<Window>();
  lastRead_->source = std::move(source);
  lastRead_->offset = offset;
  const auto* data = static_cast<const uint8_t*>(bytes);
  lastRead_->bytes.assign(data, data + count);
}

std::unique_ptr<Listing> DryRunView::list(const char* path) {
  std::string key = resolvedKey(keyOf(path));
  std::unique_ptr<Listing> disk;
  bool teach = false;
  if (const Node* node = nodeAt(key)) {
    if (node->kind != Node::Kind::kDirectory) {
      errno = node->kind == Node::Kind::kAbsent ? ENOENT : ENOTDIR;
      return nullptr;
    }
    disk = std::make_unique<ViewListing>(nullptr, nullptr, std::vector<std::string>{".", ".."});
  } else {
    if (!diskReaches(key)) {
      errno = ENOENT;
      return nullptr;
    }
    // What the disk's reports keep true tells a file or a missing name
    // without opening it.
    if (learnedType(key) == EntryType::kOther) {
      errno = ENOTDIR;
      return nullptr;
    }
    const Learned* known = learnedOf(key);
    if (known != nullptr && !known->status.isSymbolicLink && !known->status.isDirectory) {
      errno = known->found ? ENOTDIR : known->error;
      return nullptr;
    }
    // Where the view's watches hold, the name is known to be no link, and
    // the disk may read the directory as a watched one.
    teach = watch_ != nullptr && watch_->watchedSince(key + "/") != 0;
    disk = teach ? disk_.listWatched(key.c_str()) : disk_.list(key.c_str());
    if (disk == nullptr) return nullptr;
  }
  auto removed = removedNames_.find(key);
  auto added = addedNames_.find(key);
  auto listing = std::make_unique<ViewListing>(
      std::move(disk), removed != removedNames_.end() ? &removed->second : nullptr,
      added != addedNames_.end() ? added->second : std::vector<std::string>{});
  if (kindsChangedIn_.count(key) > 0) listing->replacing(&nodes_, key);
  if (teach) {
    listing->teaching(this, key,
                      Learned{true, 0, FileStatus(), watch_->started(), disksForgotten_});
  }
  return listing;
}

void DryRunView::learnNames(const std::string& directoryKey, LearnedNames names) {
  if (!holds(directoryKey + "/", names.learned)) return;
  // Those whose watches were given back go first.
  if (namesLearned_.size() >= kMostLearned / 4) {
    for (auto known = namesLearned_.begin(); known != namesLearned_.end();) {
      known = holds(known->first + "/", known->second.learned) ? std::next(known)
                                                               : namesLearned_.erase(known);
    }
    if (namesLearned_.size() >= kMostLearned / 8) namesLearned_.clear();
  }
  names.sort();
  namesLearned_[directoryKey] = std::move(names);
}

void DryRunView::LearnedNames::add(const char* name, EntryType type) {
  sorted.push_back(static_cast<uint32_t>(names.size()));
  names.append(name);
  names.push_back('\0');
  names.push_back(static_cast<char>(type));
}

void DryRunView::LearnedNames::sort() {
  const char* text = names.c_str();
  std::sort(sorted.begin(), sorted.end(),
            [text](uint32_t a, uint32_t b) { return std::strcmp(text + a, text + b) < 0; });
}

const char* DryRunView::LearnedNames::find(std::string_view name) const {
  const char* text = names.c_str();
  auto at = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [text](uint32_t listed, std::string_view wanted) {
                               return std::string_view(text + listed) < wanted;
                             });
  if (at == sorted.end() || std::string_view(text + *at) != name) return nullptr;
  return text + *at + name.size() + 1;
}

const DryRunView::LearnedNames* DryRunView::namesHolding(const std::string& key) {
  if (namesLearned_.empty()) return nullptr;
  size_t slash = lastSlash(key);
  if (slash == std::string::npos || slash == 0) return nullptr;
  scratch_.assign(key, 0, slash);
  auto known = namesLearned_.find(scratch_);
  if (known == namesLearned_.end() || !holds(key, known->second.learned)) return nullptr;
  return &known->second;
}

fsys::EntryType DryRunView::learnedType(const std::string& key) {
  const LearnedNames* names = namesHolding(key);
  const char* type = names != nullptr ? names->find(nameIn(key)) : nullptr;
  return type != nullptr ? static_cast<EntryType>(*type) : EntryType::kUnknown;
}

bool DryRunView::learnedAbsent(const std::string& key) {
  const LearnedNames* names = namesHolding(key);
  return names != nullptr && names->find(nameIn(key)) == nullptr;
}

// A file the run did not touch, reached through no link at its own name, is
// read from the disk as it is, and its open tells what it is: nothing needs
// to be asked before. Null where the view must decide, with nothing opened.
std::unique_ptr<OpenFile> DryRunView::openOnDisk(const std::string& key) {
  if (nodeAt(key) != nullptr || !diskReaches(key) || learnedAbsent(key)) return nullptr;
  if (const Learned* known = learnedOf(key)) {
    if (!known->found || known->status.isSymbolicLink) return nullptr;
  }
  std::unique_ptr<OpenFile> file = disk_.open(key.c_str(), OpenMode::kRead);
  FileStatus status;
  if (file == nullptr || !file->statusAtOpen(&status)) return nullptr;
  learn(key, true, status, 0);
  return readerOf(key, std::move(file), true);
}

std::unique_ptr<OpenFile> DryRunView::readerOf(const std::string& key,
                                               std::unique_ptr<OpenFile> file, bool named) {
  uint64_t size = 0;
  if (!file->size(&size)) return nullptr;
  auto source = std::make_shared<const Content>(Content::ofDiskFile(key, size));
  return std::make_unique<DiskReader>(
      std::move(file),
      [this, source, key, size](uint64_t offset, const void* bytes, uint64_t count) {
        if (offset == 0) keepHead(key, size, bytes, count);
        recordRead(source, offset, bytes, count);
      },
      named);
}

bool DryRunView::opensForWriting(const std::string& key, const Node* node) {
  if (node != nullptr) {
    if (node->kind != Node::Kind::kFile) {
      errno = node->kind == Node::Kind::kAbsent ? ENOENT : EISDIR;
      return false;
    }
    if ((node->permissions & 0600) != 0600 && geteuid() != 0) {
      errno = EACCES;
      return false;
    }
    return true;
  }
  if (!diskReaches(key)) {
    errno = ENOENT;
    return false;
  }
  // Asked instead of opened for writing, so that not even an open for
  // writing reaches the disk.
  return disk_.mayAccess(key.c_str(), R_OK | W_OK);
}

bool DryRunView::mayReadAndWrite(const char* path) {
  std::string key = resolvedKey(keyOf(path));
  return opensForWriting(key, nodeAt(key));
}

std::unique_ptr<OpenFile> DryRunView::open(const char* path, OpenMode mode) {
  // Not even an open for writing reaches the disk; the save asks instead.
  if (mode == OpenMode::kReadAskingWrite) mode = OpenMode::kRead;
  if (mode == OpenMode::kRead) {
    if (std::unique_ptr<OpenFile> file = openOnDisk(keyOf(path))) return file;
  }
  // Opening follows links, through the run's own changes.
  std::string named = keyOf(path);
  std::string key = mode == OpenMode::kCreateNew ? named : resolvedKey(named);
  Node* node = nodeAt(key);
  if (mode == OpenMode::kRead || mode == OpenMode::kReadWrite) {
    if (mode == OpenMode::kReadWrite && !opensForWriting(key, node)) return nullptr;
    if (node != nullptr) {
      if (node->kind != Node::Kind::kFile) {
        errno = node->kind == Node::Kind::kAbsent ? ENOENT : EISDIR;
        return nullptr;
      }
      return std::make_unique<Reader>(*this, std::make_shared<const Content>(*node->content));
    }
    if (!diskReaches(key)) {
      errno = ENOENT;
      return nullptr;
    }
    std::unique_ptr<OpenFile> file = disk_.open(key.c_str(), OpenMode::kRead);
    return file != nullptr ? readerOf(key, std::move(file), key == named) : nullptr;
  }

  FileStatus existing;
  if (exists(key, &existing, false)) {
    if (mode == OpenMode::kCreateNew) {
      errno = EEXIST;
      return nullptr;
    }
    if (!existing.isRegular) {
      errno = existing.isDirectory ? EISDIR : EACCES;
      return nullptr;
    }
    bool writable = node != nullptr ? (node->permissions & 0200) != 0 || geteuid() == 0
                                    : disk_.mayAccess(key.c_str(), W_OK);
    if (!writable) {
      errno = EACCES;
      return nullptr;
    }
    // Emptied in place: the file keeps its identity, its mode and its place.
    auto emptied = std::make_shared<Node>();
    emptied->kind = Node::Kind::kFile;
    emptied->diskHolds = diskHolds(key, true);
    emptied->content = std::make_shared<Content>();
    emptied->permissions = existing.permissions;
    emptied->device = existing.device;
    emptied->inode = existing.inode;
    emptied->modified = now();
    place(key, emptied);
    return std::make_unique<Writer>(*this, emptied);
  }
  std::string parent = parentOf(key);
  // The file's inode is one no file on disk has: the device beside it tells
  // nothing more, and may be unknown.
  FileStatus directory;
  if (!isDirectoryKey(parent, &directory)) {
    errno = ENOENT;
    return nullptr;
  }
  if (!mayChangeEntriesOf(parent, nameOf(key))) return nullptr;
  auto made = std::make_shared<Node>();
  made->kind = Node::Kind::kFile;
  made->diskHolds = node != nullptr && node->diskHolds;
  made->content = std::make_shared<Content>();
  made->permissions = 0666 & ~umask_;
  made->device = directory.device;
  made->inode = nextInode_++;
  made->modified = now();
  place(key, made);
  entryChanged(key, fsys::Change::kEntryAdded);
  return std::make_unique<Writer>(*this, made);
}

bool DryRunView::status(const char* path, bool followLinks, FileStatus* result) {
  return exists(keyOf(path), result, followLinks, Detail::kEverything);
}

bool DryRunView::stampsFollowLocalClock(const char* path) {
  std::string key = keyOf(path);
  while (key.size() > 1 && (nodeAt(key) != nullptr || !diskReaches(key))) key = parentOf(key);
  return disk_.stampsFollowLocalClock(key.c_str());
}

bool DryRunView::removeFile(const char* path) {
  std::string key = keyOf(path);
  FileStatus existing;
  if (!exists(key, &existing, false)) return false;
  if (existing.isDirectory) {
    errno = EISDIR;
    return false;
  }
  if (!mayChangeEntriesOf(parentOf(key), nameOf(key))) return false;
  // A link gone may change where paths through its name lead.
  if (existing.isSymbolicLink) forgetCanonical();
  bool held = diskHolds(key, true);
  if (held && existing.isSymbolicLink) kindsChangedIn_.insert(parentOf(key));
  removeAt(key, held);
  entryChanged(key, fsys::Change::kEntryRemoved);
  return true;
}

bool DryRunView::removeDirectory(const char* path) {
  std::string key = keyOf(path);
  FileStatus existing;
  if (!exists(key, &existing, false)) return false;
  if (!existing.isDirectory) {
    errno = ENOTDIR;
    return false;
  }
  std::unique_ptr<Listing> listing = list(key.c_str());
  if (listing == nullptr) return false;
  bool failed = false;
  for (const char* name = listing->next(&failed); name != nullptr; name = listing->next(&failed)) {
    if (!isDotName(name)) {
      errno = ENOTEMPTY;
      return false;
    }
  }
  if (failed || !mayChangeEntriesOf(parentOf(key), nameOf(key))) return false;
  bool held = diskHolds(key, true);
  if (held) kindsChangedIn_.insert(parentOf(key));
  removeAt(key, held);
  changedDirectories_.erase(key);
  if (watch_ != nullptr) watch_->directoryGone(key);
  entryChanged(key, fsys::Change::kEntryRemoved);
  return true;
}

bool DryRunView::makeDirectory(const char* path) {
  std::string key = keyOf(path);
  FileStatus existing;
  if (exists(key, &existing, false)) {
    errno = EEXIST;
    return false;
  }
  std::string parent = parentOf(key);
  FileStatus directory;
  if (!exists(parent, &directory, true) || !directory.isDirectory) {
    errno = ENOENT;
    return false;
  }
  if (!mayChangeEntriesOf(parent, nameOf(key))) return false;
  const Node* before = nodeAt(key);
  auto made = std::make_shared<Node>();
  made->kind = Node::Kind::kDirectory;
  made->diskHolds = before != nullptr && before->diskHolds;
  made->permissions = 0777 & ~umask_;
  made->device = directory.device;
  made->inode = nextInode_++;
  made->modified = now();
  place(key, made);
  entryChanged(key, fsys::Change::kEntryAdded);
  return true;
}

// Only files are renamed by the tool; a directory or a link to be renamed is
// refused rather than guessed at.
bool DryRunView::rename(const char* from, const char* to, bool replacing) {
  std::string fromKey = keyOf(from);
  std::string toKey = keyOf(to);
  FileStatus source;
  // Its size is the moved content's.
  if (!exists(fromKey, &source, false, Detail::kEverything)) return false;
  if (!source.isRegular) {
    errno = EXDEV;
    return false;
  }
  if (fromKey == toKey) return true;
  FileStatus target;
  bool targetPresent = exists(toKey, &target, false);
  if (targetPresent && (!replacing || target.isDirectory)) {
    errno = target.isDirectory ? EISDIR : EEXIST;
    return false;
  }
  std::string toParent = parentOf(toKey);
  FileStatus toDirectory;
  if (!isDirectoryKey(toParent, &toDirectory)) {
    errno = ENOENT;
    return false;
  }
  if (!mayChangeEntriesOf(parentOf(fromKey), nameOf(fromKey)) ||
      !mayChangeEntriesOf(toParent, nameOf(toKey))) {
    return false;
  }
  bool fromOnDisk = diskHolds(fromKey, true);
  bool toOnDisk = diskHolds(toKey, targetPresent);
  std::shared_ptr<Node> moved;
  auto found = nodes_.find(fromKey);
  if (found != nodes_.end()) {
    moved = found->second;
  } else {
    moved = std::make_shared<Node>();
    moved->kind = Node::Kind::kFile;
    moved->content = std::make_shared<Content>(Content::ofDiskFile(fromKey, source.size));
    moved->permissions = source.permissions;
    moved->device = source.device;
    moved->inode = source.inode;
    moved->modified = source.modified;
  }
  // A link replaced may change where paths through its name lead.
  if (targetPresent && target.isSymbolicLink) forgetCanonical();
  removeAt(fromKey, fromOnDisk);
  moved->diskHolds = toOnDisk;
  place(toKey, moved);
  entryChanged(fromKey, fsys::Change::kEntryRemoved);
  // A name replaced keeps its place among the others: only the directory's
  // time stamps tell.
  if (targetPresent) {
    touchDirectoryOf(toKey);
  } else {
    entryChanged(toKey, fsys::Change::kEntryAdded);
  }
  return true;
}

bool DryRunView::renameNoReplace(const char* from, const char* to) {
  return rename(from, to, false);
}

bool DryRunView::renameReplacing(const char* from, const char* to) {
  return rename(from, to, true);
}

// The tool changes modes by path only to take a run back, never in a run.
bool DryRunView::changeMode(const char*, mode_t) {
  errno = EPERM;
  return false;
}

bool DryRunView::readLink(const char* path, std::string* target) {
  std::string key = keyOf(path);
  if (nodeAt(key) != nullptr || !diskReaches(key)) {
    errno = EINVAL;
    return false;
  }
  return disk_.readLink(key.c_str(), target);
}

// The tool links only to keep an undo record, which a dry run does not keep.
bool DryRunView::makeHardLink(const char*, const char*) {
  errno = EPERM;
  return false;
}

bool DryRunView::finalTarget(const char* path, char* result, size_t capacity) {
  std::string key = resolvedKey(keyOf(path));
  if (const Node* node = nodeAt(key)) {
    if (node->kind == Node::Kind::kAbsent || key.size() >= capacity) return false;
    std::memcpy(result, key.c_str(), key.size() + 1);
    return true;
  }
  return diskReaches(key) && disk_.finalTarget(key.c_str(), result, capacity);
}

void DryRunView::keepHead(const std::string& key, uint64_t size, const void* bytes,
                          uint64_t count) {
  if (heads_.size() >= kMostHeads) heads_.clear();
  Head& head = heads_[key];
  head.size = size;
  head.forgotten = disksForgotten_;
  const auto* data = static_cast<const uint8_t*>(bytes);
  head.bytes.assign(data, data + std::min<uint64_t>(count, kHeadBytes));
}

// A tune rewritten in place keeps its old bytes where they were but for a
// few near its start, which were kept when it was read: those tell whether
// it changed, without reading the disk again. False where they cannot.
bool DryRunView::sameBytesByHead(const std::string& key, const Content& content, bool* same) {
  auto known = heads_.find(key);
  if (known == heads_.end() || known->second.forgotten != disksForgotten_) return false;
  const Head& head = known->second;
  if (content.size != head.size) {
    *same = false;
    return true;
  }
  uint64_t position = 0;
  for (const Content::Extent& extent : content.extents) {
    if (extent.bytes == nullptr) {
      if (*extent.diskPath != key || extent.offset != position) return false;
    } else {
      if (position + extent.length > head.bytes.size()) return false;
      if (std::memcmp(extent.bytes->data() + extent.offset, head.bytes.data() + position,
                      extent.length) != 0) {
        *same = false;
        return true;
      }
    }
    position += extent.length;
  }
  *same = true;
  return true;
}

bool DryRunView::sameBytes(const std::string& key, const Node& node) {
  const Content& content = *node.content;
  bool same = false;
  if (sameBytesByHead(key, content, &same)) return same;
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
  // A rewritten file mostly keeps pieces of its old self, which were just
  // read.
  Reader reader(*this, std::make_shared<const Content>(content));
  reader.knowing(key, disk);
  if (reader.read(view.data(), size, &failed) != size || failed) return false;
  return disk == view;
}

std::vector<DryRunView::Change> DryRunView::changesBelow(const char* root, const char* excluded) {
  std::string prefix = keyOf(root);
  if (prefix != "/") prefix += "/";
  std::string left = excluded != nullptr && excluded[0] != '\0' ? keyOf(excluded) : "";
  std::vector<Change> changes;
  // What was learned of the disk holds if nobody changed it since the last
  // look-up; this is made sure of as at a look-up.
  if (watch_ != nullptr) watch_->takeDiskReports();
  // Comparing reads files, and reads move the window; it is put back after.
  std::unique_ptr<Window> window = std::move(lastRead_);
  for (const auto& [key, node] : nodes_) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    if (!left.empty() && key.compare(0, left.size(), left) == 0 &&
        (key.size() == left.size() || key[left.size()] == '/')) {
      continue;
    }
    FileStatus before;
    bool wasThere;
    if (node->diskKnown && holds(key, node->disk)) {
      wasThere = node->disk.found;
      before = node->disk.status;
    } else {
      wasThere = diskStatus(key, Detail::kKind, &before);
    }
    bool isThere = node->kind != Node::Kind::kAbsent;
    bool wasDirectory = wasThere && before.isDirectory;
    bool isDirectory = node->kind == Node::Kind::kDirectory;
    const char* path = key.c_str() + prefix.size();
    if (wasThere && (!isThere || wasDirectory != isDirectory)) {
      changes.push_back({'-', path, wasDirectory});
    }
    if (isThere && (!wasThere || wasDirectory != isDirectory)) {
      changes.push_back({'+', path, isDirectory});
    }
    if (wasThere && isThere && !wasDirectory && !isDirectory &&
        (!before.isRegular || before.permissions != node->permissions || !sameBytes(key, *node))) {
      changes.push_back({'M', path, false});
    }
  }
  lastRead_ = std::move(window);
  // Sorted by the text each shows, made once per change.
  std::vector<std::string> texts;
  texts.reserve(changes.size());
  for (const Change& change : changes) {
    texts.push_back(change.path + (change.isDirectory ? "/" : ""));
  }
  std::vector<size_t> order(changes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return texts[a] < texts[b]; });
  std::vector<Change> sorted;
  sorted.reserve(changes.size());
  for (size_t i : order) sorted.push_back(std::move(changes[i]));
  return sorted;
}

bool DryRunView::writtenBytes(const char* path, std::string* bytes) {
  const Node* node = nodeAt(keyOf(path));
  if (node == nullptr || node->kind != Node::Kind::kFile) return false;
  bytes->assign(node->content->size, '\0');
  Reader reader(*this, std::make_shared<const Content>(*node->content));
  bool failed = false;
  std::unique_ptr<Window> window = std::move(lastRead_);
  bool read = reader.read(bytes->data(), bytes->size(), &failed) == bytes->size() && !failed;
  lastRead_ = std::move(window);
  return read;
}

}  // namespace fsys
