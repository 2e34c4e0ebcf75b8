#include "collection/directory_cache.h"

#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fs/file_system.h"
#include "fs/lexical_path.h"

namespace dircache {
namespace {

// A directory that changed within the margin of its time stamps (see
// trustMarginNs) is listed afresh each time until it has been quiet for so
// long.
constexpr int64_t kLocalClockMarginNs = 50'000'000;
constexpr int64_t kCoarseMarginNs = 2'000'000'000;

// Bounds what the remembered listings take, names and tables together; the
// least recently used go first.
constexpr size_t kBudgetBytes = size_t{4} << 20;
// Rough cost of one remembered directory beyond its names and table.
constexpr size_t kOverheadBytes = 160;

int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Equal for names that compare equal without regard to ASCII letter case:
// FNV-1a of the name with every capital made small.
uint32_t foldedHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (const char* c = name; *c != '\0'; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

// Marks a slot whose name has gone; a look-up passes over it.
constexpr uint32_t kVacatedSlot = UINT32_MAX;

// One directory's entries: every name as listed, and a table that leads from
// a name in any letter case to the first entry of that name in listing order.
struct Listing {
  std::string path;
  // The directory's status just before it was read, which tells whether a
  // listing kept by its time stamps is still true; a watched listing needs
  // none and may have none.
  fsys::FileStatus status;
  // The change watch that keeps this listing true, or -1 when its time
  // stamps decide whether it still is.
  int watch = -1;
  // How many kept listings lie below this one's path.
  size_t keptBelow = 0;
  std::string names;            // each name followed by a NUL byte and its type
  std::vector<uint32_t> slots;  // offset in `names` + 1; 0 marks a free slot
  std::vector<uint8_t> alike;   // per slot: names that fold alike, at most 2
  size_t taken = 0;             // slots used or vacated
  size_t goneBytes = 0;         // what the names that went take in `names`

  size_t bytes() const {
    return path.capacity() + names.capacity() + slots.capacity() * sizeof(uint32_t) +
           alike.capacity() + kOverheadBytes;
  }

  void clear() {
    names.clear();
    slots.clear();
    alike.clear();
    taken = 0;
    goneBytes = 0;
  }

  void add(const char* name, fsys::EntryType type) {
    names.append(name);
    names.push_back('\0');
    names.push_back(static_cast<char>(type));
  }

  // The type stored behind a name that find() gave.
  static fsys::EntryType typeOf(const char* listed) {
    return static_cast<fsys::EntryType>(listed[std::strlen(listed) + 1]);
  }
  static size_t stored(const char* name) { return std::strlen(name) + 2; }

  // Builds the table after the last `add`. Of names equal without regard to
  // case only the first listed enters it. Names that went are dropped here.
  void index() {
    size_t count = 0;
    if (goneBytes > 0) {
      std::string kept;
      for (size_t at = 0; at < names.size(); at += stored(names.c_str() + at)) {
        // A name that went carries a slash, which no entry's name can.
        if (names[at] == '/') continue;
        kept.append(names.c_str() + at, stored(names.c_str() + at));
      }
      names.swap(kept);
      goneBytes = 0;
    }
    for (size_t at = 0; at < names.size(); at += stored(names.c_str() + at)) ++count;
    size_t size = 8;
    while (size < 2 * count) size *= 2;
    slots.assign(size, 0);
    alike.assign(size, 0);
    taken = 0;
    for (size_t at = 0; at < names.size(); at += stored(names.c_str() + at)) place(at);
  }

  void place(size_t at) {
    const char* name = names.c_str() + at;
    size_t mask = slots.size() - 1;
    for (size_t i = foldedHash(name) & mask;; i = (i + 1) & mask) {
      if (slots[i] == 0) {
        slots[i] = static_cast<uint32_t>(at + 1);
        alike[i] = 1;
        ++taken;
        return;
      }
      if (slots[i] != kVacatedSlot && strcasecmp(names.c_str() + slots[i] - 1, name) == 0) {
        alike[i] = 2;
        return;
      }
    }
  }

  // The slot of the first name that folds like `wanted`, or -1.
  ptrdiff_t slotOf(const char* wanted) const {
    size_t mask = slots.size() - 1;
    for (size_t i = foldedHash(wanted) & mask; slots[i] != 0; i = (i + 1) & mask) {
      if (slots[i] != kVacatedSlot && strcasecmp(names.c_str() + slots[i] - 1, wanted) == 0) {
        return static_cast<ptrdiff_t>(i);
      }
    }
    return -1;
  }

  const char* find(const char* wanted) const {
    ptrdiff_t slot = slotOf(wanted);
    return slot < 0 ? nullptr : names.c_str() + slots[static_cast<size_t>(slot)] - 1;
  }

  // Takes in a name that came after the listing was read. Where it stands
  // in the listing order is not known, which only matters when another
  // name folds like it: then the listing must be read afresh (false).
  bool patchAdded(const char* name, fsys::EntryType type) {
    ptrdiff_t slot = slotOf(name);
    if (slot >= 0) {
      auto i = static_cast<size_t>(slot);
      // The very name, alone of its kind, already listed: a report that
      // crossed the reading of the listing, or a rename onto the name,
      // which may have brought another type.
      size_t at = slots[i] - 1;
      if (alike[i] != 1 || std::strcmp(names.c_str() + at, name) != 0) return false;
      names[at + std::strlen(name) + 1] = static_cast<char>(type);
      return true;
    }
    size_t at = names.size();
    add(name, type);
    // Names that come and go (a temporary file beside a tune, say) take the
    // slots they left; what they leave in `names` goes at the next index.
    if (2 * (taken + 1) > slots.size() || (goneBytes > 256 && goneBytes > names.size() / 2)) {
      index();
    } else if (!placeInVacated(at)) {
      place(at);
    }
    return true;
  }

  // Puts a name that no slot holds in any letter case into the first slot
  // vacated on its way, if there is one.
  bool placeInVacated(size_t at) {
    size_t mask = slots.size() - 1;
    for (size_t i = foldedHash(names.c_str() + at) & mask; slots[i] != 0; i = (i + 1) & mask) {
      if (slots[i] == kVacatedSlot) {
        slots[i] = static_cast<uint32_t>(at + 1);
        alike[i] = 1;
        return true;
      }
    }
    return false;
  }

  // Strikes out a name that went. When another name folds like it, which
  // of them comes next in the listing order is not known (false).
  bool patchRemoved(const char* name) {
    ptrdiff_t slot = slotOf(name);
    if (slot < 0) return false;
    auto i = static_cast<size_t>(slot);
    size_t at = slots[i] - 1;
    if (alike[i] != 1 || std::strcmp(names.c_str() + at, name) != 0) return false;
    goneBytes += stored(names.c_str() + at);
    names[at] = '/';
    slots[i] = kVacatedSlot;
    alike[i] = 0;
    return true;
  }
};

timespec systemClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

struct IdentityHash {
  size_t operator()(const std::pair<dev_t, ino_t>& id) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(id.first) * 1000003u ^
                                 static_cast<uint64_t>(id.second));
  }
};

std::string parentOf(const std::string& path) {
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = lastSlash(parent);
  if (slash == std::string::npos) return ".";
  parent.resize(slash == 0 ? 1 : slash);
  return parent;
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a space, tab, newline or backslash in a path of its
// table of mounts as a backslash and three octal digits.
std::string unescaped(const std::string& text, size_t from, size_t to) {
  std::string result;
  for (size_t at = from; at < to; ++at) {
    if (text[at] == '\\' && to - at > 3 && isOctalDigit(text[at + 1]) &&
        isOctalDigit(text[at + 2]) && isOctalDigit(text[at + 3])) {
      result.push_back(static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 +
                                         (text[at + 3] - '0')));
      at += 3;
    } else {
      result.push_back(text[at]);
    }
  }
  return result;
}

// Listings are kept true in one of two ways. Where the file system reports
// its changes, a listing is watched: every report about it patches it or
// drops it, so a look-up needs no call to the system beyond collecting the
// reports once. A watched listing answers for the directory its path leads
// to only while that path leads there: it is made only below a watched
// listing of its parent (or for the working directory and its parent, whose
// own watch tells when they move), and any report about its name in the
// parent drops it with everything listed below it. Everywhere else the
// directory's time stamps are compared at each look-up.
}  // namespace

class CachingFileSystem::Cache {
 public:
  Cache(fsys::FileSystem& system, Clock clock)
      : clock_(clock != nullptr ? clock : systemClock), system_(system) {}
  ~Cache() { reset(); }
  const char* findEntry(const char* directory, const char* wanted);
  const char* lookUp(const char* directory, const char* wanted);
  fsys::EntryType knownType(const char* directory, const char* name) const;
  bool keptWatched(const char* directory) const;
  void forget(const char* directory);
  // Whether any listing is kept by its time stamps, the only ones that
  // forget() drops.
  bool keepsStamped() const { return !byIdentity_.empty(); }

 private:
  using Position = std::list<Listing>::iterator;

  bool unchanged(const Listing& listing, const fsys::FileStatus& now) const;
  bool trusted(const char* directory, const fsys::FileStatus& status, const timespec& listedAt);
  void drop(Position position);
  void countBelowAncestors(const std::string& path, bool kept);
  std::vector<Position> keptWithin(const std::string& path) const;
  void dropWithEverythingBelow(const std::string& path);
  void dropAll();
  void reset();
  void useWatch();
  void collect();
  void take(const fsys::ChangeReport& report);
  void apply(const fsys::ChangeReport& report, Position position);
  bool vouchedFor(const std::string& directory);
  bool onParentsFileSystem(const std::string& directory);
  void readMounts();
  bool watchable(const fsys::FileStatus& status, const char* directory);
  const char* listWatched(const char* directory, const char* wanted);
  const char* listStamped(const char* directory, const char* wanted);
  const char* readAndKeep(const char* directory, const fsys::FileStatus& status, int watch,
                          const char* wanted);
  const char* remember(const char* wanted);

  Clock clock_;
  // Most recently used first.
  std::list<Listing> listings_;
  std::unordered_map<std::string, Position> byPath_;
  // The same paths in order, so that everything listed below a directory
  // lies together.
  std::set<std::string> pathsInOrder_;
  std::unordered_multimap<std::pair<dev_t, ino_t>, Position, IdentityHash> byIdentity_;
  std::unordered_multimap<int, Position> byWatch_;
  size_t bytes_ = 0;
  // The listing being read, until it is kept.
  Listing fresh_;
  std::string match_;
  // fsys::callsMade() when the last look-up ended, and the path of the
  // entry it found; empty when it found none.
  uint64_t callsAtLookUp_ = UINT64_MAX;
  std::string foundPath_;
  // The text of the path looked up last, kept so that looking up takes no
  // allocation.
  mutable std::string key_;
  const std::string& keyText(const char* text, size_t length) const {
    key_.assign(text, length);
    return key_;
  }
  const std::string& keyText(const char* text) const { return keyText(text, std::strlen(text)); }

  // The file system below, whose listings are kept.
  fsys::FileSystem& system_;
  bool watchAsked_ = false;
  // The watch in use; nullptr where listings are kept by time stamps only.
  fsys::ChangeWatch* watch_ = nullptr;
  // The working directory's own watch: while it has not moved, "." and ".."
  // lead where they did.
  int workingWatch_ = -1;
  // Whether each device's file system stamps with the local clock.
  std::unordered_map<dev_t, bool> watchableDevices_;
  // The mount points and the working directory's path, both absolute, as
  // they were at the first need after a reset; `mountsKnown_` is false when
  // they could not be read.
  bool mountsRead_ = false;
  bool mountsKnown_ = false;
  std::string workingPath_;
  std::unordered_set<std::string> mountPoints_;
};

// Entries come and go with a change of the modification time; the change
// time also moves with permissions, which decide whether the directory can
// be listed at all.
bool CachingFileSystem::Cache::unchanged(const Listing& listing,
                                         const fsys::FileStatus& now) const {
  const fsys::FileStatus& then = listing.status;
  return now.isDirectory && now.device == then.device && now.inode == then.inode &&
         sameTime(now.modified, then.modified) && sameTime(now.changed, then.changed);
}

bool CachingFileSystem::Cache::trusted(const char* directory, const fsys::FileStatus& status,
                                       const timespec& listedAt) {
  if (!status.isDirectory) return false;
  int64_t quiet =
      nanoseconds(listedAt) - std::max(nanoseconds(status.modified), nanoseconds(status.changed));
  if (quiet > kCoarseMarginNs) return true;
  // No margin is shorter than the local clock's; the file system is asked
  // only when its answer matters, once for each device: on FUSE every
  // question is a round trip.
  if (quiet <= kLocalClockMarginNs) return false;
  return quiet > trustMarginNs(status, watchable(status, directory));
}

// Removes the one pair of `index` under `key` that leads to `position`.
template <typename Index, typename Key, typename Position>
void unindex(Index& index, const Key& key, Position position) {
  auto range = index.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == position) {
      index.erase(it);
      return;
    }
  }
}

void CachingFileSystem::Cache::drop(Position position) {
  if (position->watch >= 0) {
    unindex(byWatch_, position->watch, position);
  } else {
    unindex(byIdentity_, std::make_pair(position->status.device, position->status.inode), position);
  }
  countBelowAncestors(position->path, false);
  pathsInOrder_.erase(position->path);
  byPath_.erase(position->path);
  bytes_ -= position->bytes();
  listings_.erase(position);
}

// Tells the kept listings of the directories that lead to `path` that a
// listing below them came or went.
void CachingFileSystem::Cache::countBelowAncestors(const std::string& path, bool kept) {
  for (size_t slash = lastSlash(path); slash != std::string::npos && slash > 0;
       slash = lastSlash(path, slash)) {
    auto ancestor = byPath_.find(keyText(path.data(), slash));
    if (ancestor == byPath_.end()) continue;
    if (kept) {
      ++ancestor->second->keptBelow;
    } else {
      --ancestor->second->keptBelow;
    }
  }
}

// The kept listings of `path` and of the directories below it.
std::vector<CachingFileSystem::Cache::Position> CachingFileSystem::Cache::keptWithin(
    const std::string& path) const {
  std::vector<Position> within;
  for (auto it = pathsInOrder_.lower_bound(path); it != pathsInOrder_.end(); ++it) {
    const std::string& key = *it;
    if (key.compare(0, path.size(), path) != 0) break;
    if (key.size() == path.size() || key[path.size()] == '/') within.push_back(byPath_.at(key));
  }
  return within;
}

// A watched listing below `path` answers only while `path` leads where it
// did, so the listings below go with it.
void CachingFileSystem::Cache::dropWithEverythingBelow(const std::string& path) {
  for (Position position : keptWithin(path)) drop(position);
}

void CachingFileSystem::Cache::dropAll() {
  while (!listings_.empty()) drop(listings_.begin());
}

// The watch is asked for at the first need, as a dry run's view makes its
// own then.
void CachingFileSystem::Cache::useWatch() {
  if (watchAsked_) return;
  watchAsked_ = true;
  watch_ = system_.changeWatch();
  if (watch_ == nullptr) return;
  fsys::FileStatus working;
  if (fsys::status(system_, ".", true, &working) && watchable(working, ".")) {
    workingWatch_ = watch_->watch(".");
  }
  // Without it nothing vouches for the paths that all others start from.
  if (workingWatch_ < 0) watch_ = nullptr;
}

void CachingFileSystem::Cache::reset() {
  dropAll();
  if (watch_ != nullptr && workingWatch_ >= 0) watch_->unwatch(workingWatch_);
  watchAsked_ = false;
  watch_ = nullptr;
  workingWatch_ = -1;
  watchableDevices_.clear();
  mountsRead_ = mountsKnown_ = false;
  mountPoints_.clear();
}

void CachingFileSystem::Cache::collect() {
  watch_->collect([](const fsys::ChangeReport& report,
                     void* context) { static_cast<Cache*>(context)->take(report); },
                  this);
}

void CachingFileSystem::Cache::take(const fsys::ChangeReport& report) {
  if (report.change == fsys::Change::kLost) {
    dropAll();
    return;
  }
  // The working directory moved or went: "." and ".." may lead elsewhere
  // now, and its watch is to be made again.
  if (report.watch == workingWatch_ && report.change == fsys::Change::kDirectoryGone) {
    reset();
    return;
  }
  auto range = byWatch_.equal_range(report.watch);
  if (range.first == range.second) return;
  // Most watches keep one listing, which is patched where it stands.
  if (std::next(range.first) == range.second) {
    apply(report, range.first->second);
    return;
  }
  // Dropping one listing may take others with it, so each is found anew.
  std::vector<std::string> listed;
  for (auto it = range.first; it != range.second; ++it) listed.push_back(it->second->path);
  for (const std::string& path : listed) {
    auto known = byPath_.find(path);
    if (known != byPath_.end()) apply(report, known->second);
  }
}

void CachingFileSystem::Cache::apply(const fsys::ChangeReport& report, Position position) {
  if (report.change == fsys::Change::kDirectoryGone ||
      report.change == fsys::Change::kDirectoryAttributes) {
    dropWithEverythingBelow(std::string(position->path));
    return;
  }
  // Most listings have none below them, which saves building the name.
  if (position->keptBelow > 0) dropWithEverythingBelow(position->path + "/" + report.name);
  bool patched = true;
  size_t before = position->bytes();
  if (report.change == fsys::Change::kEntryAdded) {
    // A report tells a directory from anything else, not a file from a link.
    patched = position->patchAdded(
        report.name, report.isDirectory ? fsys::EntryType::kDirectory : fsys::EntryType::kUnknown);
  }
  if (report.change == fsys::Change::kEntryRemoved) {
    patched = position->patchRemoved(report.name);
  }
  bytes_ = bytes_ - before + position->bytes();
  if (!patched) dropWithEverythingBelow(std::string(position->path));
}

// Whether the path of a directory about to be listed is known to lead
// where it will for as long as the listing is kept.
bool CachingFileSystem::Cache::vouchedFor(const std::string& directory) {
  if (directory == "." || directory == "..") return true;
  std::string parent = parentOf(directory);
  auto known = byPath_.find(parent);
  if (known == byPath_.end() || known->second->watch < 0) return false;
  std::string name = directory.substr(parent.size() + (parent == "/" ? 0 : 1));
  const char* listed = known->second->find(name.c_str());
  return listed != nullptr && name == listed;
}

// Whether `directory`, vouched for below a watched listing of its parent,
// lies on the parent's file system, which was found watchable when the
// parent was: it does unless it is a mount point. The mounts are those of
// the first need: a file system mounted later onto a directory is taken for
// the parent's, as a watched listing does not see a mount over itself
// either.
bool CachingFileSystem::Cache::onParentsFileSystem(const std::string& directory) {
  size_t slash = lastSlash(directory);
  const char* name = directory.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  // ".." leads up, and out of a mount at its root.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (!mountsRead_) readMounts();
  // Every directory on the way is a real one, watched without following
  // links, so that the path's text alone tells where it leads.
  return mountsKnown_ &&
         mountPoints_.count(lexicallyAbsolute(workingPath_, directory.c_str())) == 0;
}

void CachingFileSystem::Cache::readMounts() {
  mountsRead_ = true;
  std::string working = system_.workingDirectory();
  if (working.empty() || working[0] != '/') return;
  // Made up by the system as it is read: its size says nothing.
  fsys::File file;
  if (!file.open(system_, "/proc/self/mountinfo", fsys::File::Mode::kRead)) return;
  std::string table;
  constexpr size_t kPiece = 65536;
  for (uint64_t got = kPiece; got == kPiece;) {
    size_t at = table.size();
    table.resize(at + kPiece);
    got = file.read(&table[at], kPiece);
    table.resize(at + got);
  }
  if (file.failed()) return;
  std::vector<std::string> points = mountPointsIn(table);
  mountPoints_.insert(points.begin(), points.end());
  workingPath_ = working;
  mountsKnown_ = true;
}

bool CachingFileSystem::Cache::watchable(const fsys::FileStatus& status, const char* directory) {
  auto known = watchableDevices_.find(status.device);
  if (known != watchableDevices_.end()) return known->second;
  bool local = fsys::stampsFollowLocalClock(system_, directory);
  watchableDevices_.emplace(status.device, local);
  return local;
}

// Reads the whole of `directory` and keeps it, kept true by `watch` or,
// without one, by `status`. A listing that broke off, or that is too large
// to keep, answers this once.
const char* CachingFileSystem::Cache::readAndKeep(const char* directory,
                                                  const fsys::FileStatus& status, int watch,
                                                  const char* wanted) {
  fsys::DirectoryListing listing(system_, directory, watch >= 0);
  if (!listing.isOpen()) {
    // Something else was put in place of the directory since it was
    // watched, such as a symbolic link: the path leads elsewhere now.
    if (watch >= 0 && (errno == ENOTDIR || errno == ELOOP)) return listStamped(directory, wanted);
    return nullptr;
  }
  fresh_.clear();
  for (const char* name = listing.next(); name != nullptr; name = listing.next()) {
    fresh_.add(name, listing.type());
  }
  fresh_.index();
  fresh_.path = directory;
  fresh_.status = status;
  fresh_.watch = watch;
  if (listing.failed() || fresh_.bytes() > kBudgetBytes / 2) return fresh_.find(wanted);
  return remember(wanted);
}

const char* CachingFileSystem::Cache::listWatched(const char* directory, const char* wanted) {
  // A link to a directory leads elsewhere when it is changed, which is
  // reported to the link's directory, not the one it led to: such a path is
  // kept true by its time stamps. The watch refuses links; where the file
  // system may not be the parent's, its device is asked for, which tells of
  // a link too.
  fsys::FileStatus status;
  if (!onParentsFileSystem(directory)) {
    if (!fsys::status(system_, directory, false, &status)) return nullptr;
    if (!status.isDirectory || !watchable(status, directory)) {
      return listStamped(directory, wanted);
    }
  }
  // Watched before it is read: a change while it is read is reported too.
  int watch = watch_->watch(directory);
  if (watch < 0) return listStamped(directory, wanted);
  return readAndKeep(directory, status, watch, wanted);
}

const char* CachingFileSystem::Cache::listStamped(const char* directory, const char* wanted) {
  // The clock is read before the status, so that every change the listing
  // may miss happens after `listedAt`.
  timespec listedAt = clock_();
  fsys::FileStatus status;
  bool found = fsys::status(system_, directory, true, &status);
  // A listing that is not kept is read only up to the first match, as the
  // file system below finds it.
  if (!found || !trusted(directory, status, listedAt)) return system_.findEntry(directory, wanted);
  return readAndKeep(directory, status, -1, wanted);
}

// The look-ups of one path, each in the entry the one before found, with
// no call of the tool between them, share the reports collected by the
// first: they answer as if made at that moment.
const char* CachingFileSystem::Cache::findEntry(const char* directory, const char* wanted) {
  useWatch();
  bool continuesPath =
      fsys::callsMade() == callsAtLookUp_ && !foundPath_.empty() && foundPath_ == directory;
  if (watch_ != nullptr && !continuesPath) collect();
  const char* found = lookUp(directory, wanted);
  callsAtLookUp_ = fsys::callsMade();
  foundPath_.clear();
  if (found != nullptr) foundPath_.append(directory).append("/").append(found);
  return found;
}

const char* CachingFileSystem::Cache::lookUp(const char* directory, const char* wanted) {
  auto known = byPath_.find(keyText(directory));
  if (known != byPath_.end()) {
    Position position = known->second;
    if (position->watch >= 0) {
      listings_.splice(listings_.begin(), listings_, position);
      return position->find(wanted);
    }
    fsys::FileStatus status;
    if (fsys::status(system_, directory, true, &status) && unchanged(*position, status)) {
      listings_.splice(listings_.begin(), listings_, position);
      return position->find(wanted);
    }
    drop(position);
  }
  if (watch_ != nullptr && vouchedFor(directory)) return listWatched(directory, wanted);
  return listStamped(directory, wanted);
}

const char* CachingFileSystem::Cache::remember(const char* wanted) {
  listings_.push_front(std::move(fresh_));
  fresh_ = Listing();
  Position position = listings_.begin();
  byPath_[position->path] = position;
  pathsInOrder_.insert(position->path);
  // What lies below was kept before this listing was; the listing itself is
  // within its own path too.
  position->keptBelow = keptWithin(position->path).size() - 1;
  countBelowAncestors(position->path, true);
  if (position->watch >= 0) {
    byWatch_.emplace(position->watch, position);
  } else {
    byIdentity_.emplace(std::make_pair(position->status.device, position->status.inode), position);
  }
  bytes_ += position->bytes();
  // The answer is taken first: making room may drop the new listing too,
  // when it lies below the oldest.
  const char* found = position->find(wanted);
  match_ = found != nullptr ? found : "";
  while (bytes_ > kBudgetBytes && std::next(listings_.begin()) != listings_.end()) {
    Position oldest = std::prev(listings_.end());
    int watch = oldest->watch;
    dropWithEverythingBelow(oldest->path);
    // A watch that nothing uses any more is given back: the system allows
    // each user only so many.
    if (watch >= 0 && watch != workingWatch_ && byWatch_.count(watch) == 0) {
      watch_->unwatch(watch);
    }
  }
  return found != nullptr ? match_.c_str() : nullptr;
}

// Watched listings learn of the tool's own changes from the reports; only
// those kept by their time stamps need to be told.
void CachingFileSystem::Cache::forget(const char* directory) {
  if (byIdentity_.empty()) return;
  fsys::FileStatus status;
  if (!fsys::status(system_, directory, true, &status)) return;
  auto range = byIdentity_.equal_range({status.device, status.inode});
  std::vector<Position> gone;
  for (auto it = range.first; it != range.second; ++it) gone.push_back(it->second);
  for (Position position : gone) drop(position);
}

fsys::EntryType CachingFileSystem::Cache::knownType(const char* directory, const char* name) const {
  auto known = byPath_.find(keyText(directory));
  if (known == byPath_.end() || known->second->watch < 0) return fsys::EntryType::kUnknown;
  const char* listed = known->second->find(name);
  if (listed == nullptr || std::strcmp(listed, name) != 0) return fsys::EntryType::kUnknown;
  return Listing::typeOf(listed);
}

bool CachingFileSystem::Cache::keptWatched(const char* directory) const {
  auto known = byPath_.find(keyText(directory));
  return known != byPath_.end() && known->second->watch >= 0;
}

CachingFileSystem::CachingFileSystem(fsys::FileSystem& inner, Clock clock)
    : inner_(inner), cache_(std::make_unique<Cache>(inner, clock)) {}

CachingFileSystem::~CachingFileSystem() = default;

void CachingFileSystem::forgetParentOf(const char* path) {
  ++changes_;
  if (cache_->keepsStamped()) cache_->forget(parentOf(path).c_str());
}

void CachingFileSystem::forgetParentsOf(const char* from, const char* to) {
  ++changes_;
  if (!cache_->keepsStamped()) return;
  std::string fromParent = parentOf(from), toParent = parentOf(to);
  cache_->forget(fromParent.c_str());
  // A rename within one directory, as every tune save makes, needs one look.
  if (toParent != fromParent) cache_->forget(toParent.c_str());
}

std::unique_ptr<fsys::OpenFile> CachingFileSystem::open(const char* path, fsys::OpenMode mode) {
  std::unique_ptr<fsys::OpenFile> file = inner_.open(path, mode);
  // The tool's own changes must be seen by the next path it resolves,
  // whatever the directories' time stamps say.
  bool creates = mode == fsys::OpenMode::kCreateNew || mode == fsys::OpenMode::kCreateOrTruncate;
  if (file != nullptr && creates) forgetParentOf(path);
  return file;
}

bool CachingFileSystem::removeFile(const char* path) {
  if (!inner_.removeFile(path)) return false;
  forgetParentOf(path);
  return true;
}

bool CachingFileSystem::removeDirectory(const char* path) {
  ++changes_;
  cache_->forget(path);
  if (!inner_.removeDirectory(path)) return false;
  forgetParentOf(path);
  return true;
}

bool CachingFileSystem::makeDirectory(const char* path) {
  if (!inner_.makeDirectory(path)) return false;
  forgetParentOf(path);
  return true;
}

bool CachingFileSystem::renameNoReplace(const char* from, const char* to) {
  if (!inner_.renameNoReplace(from, to)) return false;
  forgetParentsOf(from, to);
  return true;
}

bool CachingFileSystem::renameReplacing(const char* from, const char* to) {
  if (!inner_.renameReplacing(from, to)) return false;
  forgetParentsOf(from, to);
  return true;
}

bool CachingFileSystem::makeHardLink(const char* existing, const char* link) {
  if (!inner_.makeHardLink(existing, link)) return false;
  forgetParentOf(link);
  return true;
}

const char* CachingFileSystem::findEntry(const char* directory, const char* wanted) {
  return cache_->findEntry(directory, wanted);
}

fsys::EntryType CachingFileSystem::knownType(const char* directory, const char* name) {
  return cache_->knownType(directory, name);
}

bool CachingFileSystem::keptWatched(const char* directory) {
  return cache_->keptWatched(directory);
}

bool CachingFileSystem::changesMade(uint64_t* count) {
  *count = changes_;
  return true;
}

std::vector<std::string> mountPointsIn(const std::string& mountinfo) {
  std::vector<std::string> points;
  for (size_t line = 0; line < mountinfo.size();) {
    size_t end = std::min(mountinfo.find('\n', line), mountinfo.size());
    // The fifth field, behind the mount's number, its parent's, the device
    // and the root within the device.
    size_t field = line;
    for (int skipped = 0; skipped < 4 && field < end; ++skipped) {
      field = std::min(mountinfo.find(' ', field), end);
      if (field < end) ++field;
    }
    size_t fieldEnd = std::min(mountinfo.find(' ', field), end);
    if (fieldEnd > field) points.push_back(unescaped(mountinfo, field, fieldEnd));
    line = end + 1;
  }
  return points;
}

int64_t trustMarginNs(const fsys::FileStatus& status, bool stampsFollowLocalClock) {
  // Whole seconds in both stamps mean a file system that keeps no finer ones
  // (ext3 with small inodes), whatever its type.
  bool finerThanSeconds = status.modified.tv_nsec != 0 || status.changed.tv_nsec != 0;
  return stampsFollowLocalClock && finerThanSeconds ? kLocalClockMarginNs : kCoarseMarginNs;
}

}  // namespace dircache
