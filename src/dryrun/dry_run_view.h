// The collection as an update would leave it, without changing the disk: a
// file system that reads through to the real one and keeps every change the
// run makes in memory, so that a dry run sees its own changes exactly as the
// real run would and can then tell what differs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/file_system.h"

namespace fsys {

class DryRunView : public FileSystem {
 public:
  // Reads from `disk`, which must outlive the view and is never changed
  // through it. Relative paths are taken from the working directory of now.
  explicit DryRunView(FileSystem& disk);
  ~DryRunView() override;
  DryRunView(const DryRunView&) = delete;
  DryRunView& operator=(const DryRunView&) = delete;

  std::unique_ptr<Listing> list(const char* path) override;
  std::unique_ptr<OpenFile> open(const char* path, OpenMode mode) override;
  bool status(const char* path, bool followLinks, FileStatus* result) override;
  bool stampsFollowLocalClock(const char* path) override;
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool makeDirectory(const char* path) override;
  bool renameNoReplace(const char* from, const char* to) override;
  bool renameReplacing(const char* from, const char* to) override;
  bool changeMode(const char* path, mode_t permissions) override;
  bool readLink(const char* path, std::string* target) override;
  bool makeHardLink(const char* existing, const char* link) override;
  bool finalTarget(const char* path, char* result, size_t capacity) override;
  bool mayReadAndWrite(const char* path) override;
  // The disk's reports about the directories the view shows from it, with
  // reports of the run's own changes, which never reach the disk; nullptr
  // when the disk reports nothing.
  ChangeWatch* changeWatch() override;

  // One path that differs between the disk and the view: `mark` is '+'
  // (only in the view), '-' (only on disk) or 'M' (no directory on either
  // side, differing in bytes, kind or permission bits). The path is relative
  // to the directory the changes were asked for, "/"-separated, with a
  // trailing "/" for a directory.
  struct Change {
    char mark;
    std::string path;
    bool isDirectory;
  };
  // The changes below the directory `root`, sorted by path, leaving out
  // everything below `excluded` (a path like root's; empty for none).
  std::vector<Change> changesBelow(const char* root, const char* excluded);

  // The bytes of `path` when the run wrote them and they stand there at the
  // end; false when the path holds what the disk holds or nothing.
  bool writtenBytes(const char* path, std::string* bytes);

  struct Content;
  struct Node;

 private:
  struct Window;
  class Reader;
  class Writer;
  class ViewListing;
  class Watch;
  struct Learned;

  // The key of a path: absolute, with directories reached through links
  // named by where they lead.
  std::string keyOf(const char* path);
  std::string freshKeyOf(const char* path);
  // Forgets where directories reached through links lead.
  void forgetCanonical();
  const std::string& canonicalDirectory(const std::string& lexical);
  // The node the run left at `key`, or nullptr when the disk decides.
  Node* nodeAt(const std::string& key);
  // False when something the run did above `key` hides what the disk holds
  // there (a directory removed or made afresh, a file in the way).
  bool diskReaches(const std::string& key);
  // Whether the disk holds an entry at `key` that the view shows or hid;
  // `present` is whether the view shows one there now.
  bool diskHolds(const std::string& key, bool present);
  // What a look-up must tell of an entry on disk: its kind, identity and
  // permission bits, which the disk's reports keep true, or its size and
  // time stamps as well, which they do not.
  enum class Detail { kKind, kEverything };
  bool exists(const std::string& key, FileStatus* status, bool followLinks,
              Detail detail = Detail::kKind, int hops = 0);
  // The disk's status of the entry at `key`, links not followed; with
  // Detail::kKind as learned before where nothing can have changed it since.
  bool diskStatus(const std::string& key, Detail detail, FileStatus* status);
  // Whether the run removed a name of the directory of `key` that differs
  // from its name in letter case alone.
  bool caseTwinRemoved(const std::string& key) const;
  // Whether the disk lists the name of `key`, spelled as it is, in its
  // directory; true also where the directory cannot be read to the end.
  bool diskListsExactly(const std::string& key);
  // Keeps what the disk answered for `key` where its reports keep it true.
  void learn(const std::string& key, bool found, const FileStatus& status, int error);
  std::unique_ptr<OpenFile> openOnDisk(const std::string& key);
  std::unique_ptr<OpenFile> readerOf(const std::string& key, std::unique_ptr<OpenFile> file,
                                     bool named);
  // Whether what the disk answered for `key` still holds.
  bool holds(const std::string& key, const Learned& known);
  // What the disk answered for `key` when that still holds, else nullptr.
  const Learned* learnedOf(const std::string& key);
  void forgetUnwatched();
  // Drops everything learned of the disk, which someone else changed.
  void forgetTheDisk();
  // `key` after following the links on disk at its end, through the view.
  std::string resolvedKey(std::string key);
  // Whether `key` is a directory in the view; `found` gets its status, of
  // which only the kind is sure to be known.
  bool isDirectoryKey(const std::string& key, FileStatus* found);
  // Whether the file at `key`, which `node` holds or the disk decides, would
  // open for reading and writing; errno tells why not.
  bool opensForWriting(const std::string& key, const Node* node);
  // Whether the run may add or remove names in the directory `key`.
  bool mayChangeEntriesOf(const std::string& directoryKey, const std::string& name);
  // Puts `node` at `key`: in the disk's place when the disk holds the name,
  // else behind the names the run added before.
  void place(const std::string& key, std::shared_ptr<Node> node);
  void removeAt(const std::string& key, bool diskHolds);
  void keep(const std::string& key, std::shared_ptr<Node> node);
  void touchDirectoryOf(const std::string& key);
  // Notes that the entry at `key` came or went: its directory's time
  // stamps move and its watch, if any, reports it.
  void entryChanged(const std::string& key, fsys::Change change);
  bool rename(const char* from, const char* to, bool replacing);
  // Whether `node` holds the bytes of the regular file at `key`.
  bool sameBytes(const std::string& key, const Node& node);
  void recordRead(std::shared_ptr<const Content> source, uint64_t offset, const void* bytes,
                  uint64_t count);

  FileSystem& disk_;
  std::string workingDirectory_;
  mode_t umask_ = 022;
  ino_t nextInode_;
  std::unordered_map<std::string, std::shared_ptr<Node>> nodes_;
  // The fewest names a key of nodes_ has had, which bounds the search for
  // nodes above a key.
  size_t shallowestNode_ = SIZE_MAX;
  // Per directory, the names the run added that the disk does not hold, in
  // the order they were made, and the disk's names the run removed.
  std::unordered_map<std::string, std::vector<std::string>> addedNames_;
  std::unordered_map<std::string, std::unordered_set<std::string>> removedNames_;
  // The directories where a name the disk holds may now be of another kind
  // than the disk lists it: a directory removed or made there, or a link
  // removed.
  std::unordered_set<std::string> kindsChangedIn_;
  std::unordered_map<std::string, timespec> changedDirectories_;
  std::unordered_map<std::string, std::string> canonical_;
  // The keys of the paths asked about last.
  static constexpr size_t kRecentKeys = 4;
  struct RecentKey {
    std::string path;
    std::string key;
  };
  RecentKey recentKeys_[kRecentKeys];
  size_t nextRecentKey_ = 0;
  // Per disk directory, the error of changing its entries; 0 when allowed.
  std::unordered_map<std::string, int> changeable_;
  std::unique_ptr<Window> lastRead_;
  std::unique_ptr<Watch> watch_;
  // What the disk answered for entries whose every change its watches
  // report: true while the watches that reported them then still stand and
  // nothing was reported.
  struct Learned {
    bool found;
    int error;
    FileStatus status;
    // Watch::started() and disksForgotten_ when it was answered.
    uint64_t at;
    uint64_t forgotten;
  };
  std::unordered_map<std::string, Learned> learned_;
  // What the disk listed in a directory, with each name's type, while that
  // holds as a Learned answer would.
  struct LearnedNames {
    Learned learned;
    // Each name followed by a NUL byte and its type.
    std::string names;
    // Where each name starts, in the order of the names.
    std::vector<uint32_t> sorted;
    void add(const char* name, EntryType type);
    void sort();
    // The type of `name`, or nullptr where it was not listed.
    const char* find(std::string_view name) const;
  };
  std::unordered_map<std::string, LearnedNames> namesLearned_;
  // The size and first bytes of disk files as read, while nothing was
  // reported of the disk since.
  struct Head {
    uint64_t size = 0;
    uint64_t forgotten = 0;
    std::vector<uint8_t> bytes;
  };
  std::unordered_map<std::string, Head> heads_;
  void keepHead(const std::string& key, uint64_t size, const void* bytes, uint64_t count);
  bool sameBytesByHead(const std::string& key, const Content& content, bool* same);
  void learnNames(const std::string& directoryKey, LearnedNames names);
  // The type the disk listed for the entry at `key`; kUnknown also where no
  // listing that still holds names it.
  EntryType learnedType(const std::string& key);
  // The listing that still holds of the directory of `key`, or nullptr.
  const LearnedNames* namesHolding(const std::string& key);
  // Whether a listing that still holds lacks the entry at `key`.
  bool learnedAbsent(const std::string& key);
  // Counts the times someone else was found to have changed the disk.
  uint64_t disksForgotten_ = 0;
  // Reused for the paths above a key, which are looked up by the thousand.
  std::string scratch_;
};

}  // namespace fsys
