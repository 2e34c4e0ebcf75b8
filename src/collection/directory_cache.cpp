#include "collection/directory_cache.h"

#include <strings.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collection/file_system.h"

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

unsigned char foldByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Equal for names that compare equal without regard to ASCII letter case.
uint32_t foldedHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name != '\0'; ++name) hash = (hash ^ foldByte(*name)) * 16777619u;
  return hash;
}

// One directory's entries: every name as listed, and a table that leads from
// a name in any letter case to the first entry of that name in listing order.
struct Listing {
  std::string path;
  fsys::FileStatus status;
  std::string names;            // each name followed by a NUL byte
  std::vector<uint32_t> slots;  // offset in `names` + 1; 0 marks a free slot

  size_t bytes() const {
    return path.capacity() + names.capacity() + slots.capacity() * sizeof(uint32_t) +
           kOverheadBytes;
  }

  void clear() {
    names.clear();
    slots.clear();
  }

  void add(const char* name) {
    names.append(name);
    names.push_back('\0');
  }

  // Builds the table after the last `add`. Of names equal without regard to
  // case only the first listed enters it.
  void index() {
    size_t count = 0;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) ++count;
    size_t size = 8;
    while (size < 2 * count) size *= 2;
    slots.assign(size, 0);
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
      const char* name = names.c_str() + at;
      for (size_t i = foldedHash(name) & (size - 1);; i = (i + 1) & (size - 1)) {
        if (slots[i] == 0) {
          slots[i] = static_cast<uint32_t>(at + 1);
          break;
        }
        if (strcasecmp(names.c_str() + slots[i] - 1, name) == 0) break;
      }
    }
  }

  const char* find(const char* wanted) const {
    size_t mask = slots.size() - 1;
    for (size_t i = foldedHash(wanted) & mask; slots[i] != 0; i = (i + 1) & mask) {
      const char* name = names.c_str() + slots[i] - 1;
      if (strcasecmp(name, wanted) == 0) return name;
    }
    return nullptr;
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

class Cache {
 public:
  const char* findEntry(const char* directory, const char* wanted);
  void forget(const char* directory);
  Clock setClock(Clock clock) { return std::exchange(clock_, clock); }

 private:
  using Position = std::list<Listing>::iterator;

  bool unchanged(const Listing& listing, const fsys::FileStatus& now) const;
  bool trusted(const char* directory, const fsys::FileStatus& status,
               const timespec& listedAt) const;
  void drop(Position position);
  const char* scan(const char* directory, const char* wanted);
  const char* remember(const char* wanted);

  Clock clock_ = systemClock;
  // Most recently used first.
  std::list<Listing> listings_;
  std::unordered_map<std::string, Position> byPath_;
  std::unordered_multimap<std::pair<dev_t, ino_t>, Position, IdentityHash> byIdentity_;
  size_t bytes_ = 0;
  // The listing being read, until it is kept.
  Listing fresh_;
  std::string match_;
};

// Entries come and go with a change of the modification time; the change
// time also moves with permissions, which decide whether the directory can
// be listed at all.
bool Cache::unchanged(const Listing& listing, const fsys::FileStatus& now) const {
  const fsys::FileStatus& then = listing.status;
  return now.isDirectory && now.device == then.device && now.inode == then.inode &&
         sameTime(now.modified, then.modified) && sameTime(now.changed, then.changed);
}

bool Cache::trusted(const char* directory, const fsys::FileStatus& status,
                    const timespec& listedAt) const {
  if (!status.isDirectory) return false;
  int64_t quiet =
      nanoseconds(listedAt) - std::max(nanoseconds(status.modified), nanoseconds(status.changed));
  if (quiet > kCoarseMarginNs) return true;
  // No margin is shorter than the local clock's; the file system is asked
  // only when its answer matters.
  if (quiet <= kLocalClockMarginNs) return false;
  return quiet > trustMarginNs(status, fsys::stampsFollowLocalClock(directory));
}

void Cache::drop(Position position) {
  auto range = byIdentity_.equal_range({position->status.device, position->status.inode});
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == position) {
      byIdentity_.erase(it);
      break;
    }
  }
  byPath_.erase(position->path);
  bytes_ -= position->bytes();
  listings_.erase(position);
}

const char* Cache::findEntry(const char* directory, const char* wanted) {
  // The clock is read before the status, so that every change the listing
  // may miss happens after `listedAt`.
  timespec listedAt = clock_();
  fsys::FileStatus status;
  bool found = fsys::status(directory, true, &status);
  auto known = byPath_.find(directory);
  if (known != byPath_.end()) {
    Position position = known->second;
    if (found && unchanged(*position, status)) {
      listings_.splice(listings_.begin(), listings_, position);
      return position->find(wanted);
    }
    drop(position);
  }

  if (!found || !trusted(directory, status, listedAt)) return scan(directory, wanted);
  fsys::DirectoryListing listing(directory);
  if (!listing.isOpen()) return nullptr;
  fresh_.clear();
  for (const char* name = listing.next(); name != nullptr; name = listing.next()) fresh_.add(name);
  fresh_.index();
  fresh_.path = directory;
  fresh_.status = status;
  if (listing.failed() || fresh_.bytes() > kBudgetBytes / 2) return fresh_.find(wanted);
  return remember(wanted);
}

// A listing that is not kept is read only up to the first match.
const char* Cache::scan(const char* directory, const char* wanted) {
  fsys::DirectoryListing listing(directory);
  for (const char* name = listing.next(); name != nullptr; name = listing.next()) {
    if (strcasecmp(name, wanted) == 0) {
      match_ = name;
      return match_.c_str();
    }
  }
  return nullptr;
}

const char* Cache::remember(const char* wanted) {
  listings_.push_front(std::move(fresh_));
  fresh_ = Listing();
  Position position = listings_.begin();
  byPath_[position->path] = position;
  byIdentity_.emplace(std::make_pair(position->status.device, position->status.inode), position);
  bytes_ += position->bytes();
  while (bytes_ > kBudgetBytes && std::next(listings_.begin()) != listings_.end()) {
    drop(std::prev(listings_.end()));
  }
  return position->find(wanted);
}

void Cache::forget(const char* directory) {
  fsys::FileStatus status;
  if (!fsys::status(directory, true, &status)) return;
  auto range = byIdentity_.equal_range({status.device, status.inode});
  std::vector<Position> gone;
  for (auto it = range.first; it != range.second; ++it) gone.push_back(it->second);
  for (Position position : gone) drop(position);
}

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

const char* findEntry(const char* directory, const char* wanted) {
  return cache().findEntry(directory, wanted);
}

namespace {

std::string parentOf(const char* path) {
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return ".";
  parent.resize(slash == 0 ? 1 : slash);
  return parent;
}

}  // namespace

void forgetParentOf(const char* path) {
  if (path != nullptr) cache().forget(parentOf(path).c_str());
}

void forgetParentsOf(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return;
  std::string fromParent = parentOf(from), toParent = parentOf(to);
  cache().forget(fromParent.c_str());
  // A rename within one directory, as every tune save makes, needs one look.
  if (toParent != fromParent) cache().forget(toParent.c_str());
}

void forgetDirectory(const char* path) {
  if (path != nullptr) cache().forget(path);
}

Clock setClock(Clock clock) { return cache().setClock(clock); }

int64_t trustMarginNs(const fsys::FileStatus& status, bool stampsFollowLocalClock) {
  // Whole seconds in both stamps mean a file system that keeps no finer ones
  // (ext3 with small inodes), whatever its type.
  bool finerThanSeconds = status.modified.tv_nsec != 0 || status.changed.tv_nsec != 0;
  return stampsFollowLocalClock && finerThanSeconds ? kLocalClockMarginNs : kCoarseMarginNs;
}

}  // namespace dircache
