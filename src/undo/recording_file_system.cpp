#include "undo/recording_file_system.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "undo/whole_files.h"

namespace fsys {

namespace {

using undo::Entry;
using Kind = undo::Entry::Kind;

constexpr const char* kRunPrefix = "run-";

// A file the run writes: its fingerprint goes into the journal when it is
// closed, and a file that was there before is kept in the record before its
// first byte changes.
class RecordedFile : public OpenFile {
 public:
  RecordedFile(RecordingFileSystem& recorder, std::unique_ptr<OpenFile> inner, const char* path,
               bool saveBeforeWriting)
      : recorder_(recorder),
        inner_(std::move(inner)),
        path_(path),
        saveBeforeWriting_(saveBeforeWriting),
        // A new or emptied file is the run's from its first moment on; one
        // opened to be changed, once it is written.
        written_(!saveBeforeWriting),
        wholeFromStart_(!saveBeforeWriting) {}
  ~RecordedFile() override { close(); }

  bool size(uint64_t* size) override { return inner_->size(size); }
  bool seek(uint64_t offset) override {
    wholeFromStart_ = false;
    return inner_->seek(offset);
  }
  uint64_t read(void* buffer, uint64_t count, bool* failed) override {
    wholeFromStart_ = false;
    return inner_->read(buffer, count, failed);
  }
  bool write(const void* buffer, uint64_t count) override {
    return aboutToWrite() && wrote(inner_->write(buffer, count), buffer, count);
  }
  bool sync() override { return inner_->sync(); }
  bool setPermissions(mode_t permissions) override {
    written_ = true;
    return inner_->setPermissions(permissions);
  }
  bool close() override {
    if (closed_) return true;
    closed_ = true;
    bool closed = inner_->close();
    if (!written_) return closed;
    if (wholeFromStart_) {
      undo::Fingerprint content;
      content.known = true;
      content.byContent = true;
      content.size = length_;
      content.hash = hash_.value();
      recorder_.noteWritten(path_.c_str(), &content);
    } else {
      recorder_.noteWritten(path_.c_str(), nullptr);
    }
    return closed;
  }

 private:
  bool aboutToWrite() {
    if (saveBeforeWriting_) {
      if (!recorder_.saveBeforeRewriting(path_.c_str())) return false;
      saveBeforeWriting_ = false;
    }
    written_ = true;
    return true;
  }
  // Bytes written one after the other from the start of a new file describe
  // it whole, with no need to ask the system about it after closing.
  bool wrote(bool written, const void* buffer, uint64_t count) {
    if (!written) wholeFromStart_ = false;
    if (wholeFromStart_) {
      hash_.add(buffer, count);
      length_ += count;
    }
    return written;
  }

  RecordingFileSystem& recorder_;
  std::unique_ptr<OpenFile> inner_;
  std::string path_;
  bool saveBeforeWriting_;
  bool written_;
  bool wholeFromStart_;
  undo::ContentHash hash_;
  uint64_t length_ = 0;
  bool closed_ = false;
};

// Errors of a file system that cannot link at all, or not there; any other
// failure refuses the change rather than keep a copy that loses the file's
// other names.
bool linksUnsupported(int error) {
  return error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EMLINK || error == ENOSYS;
}

Entry entryOf(Kind kind, const char* path) {
  Entry entry;
  entry.kind = kind;
  entry.path = path;
  return entry;
}

}  // namespace

void removeTemporariesWithin(FileSystem& disk, const std::string& directory) {
  std::unique_ptr<Listing> listing = disk.list(directory.c_str());
  if (listing == nullptr) return;
  std::vector<std::pair<std::string, EntryType>> names;
  bool failed = false;
  for (const char* name = listing->next(&failed); name != nullptr; name = listing->next(&failed)) {
    std::string text = name;
    if (text != "." && text != ".." && text != undo::kRecordDirectory) {
      names.emplace_back(std::move(text), listing->type());
    }
  }
  listing.reset();
  for (const auto& [name, type] : names) {
    std::string path = directory + "/" + name;
    bool temporary = undo::isTemporaryName(path);
    if (!temporary && type != EntryType::kDirectory && type != EntryType::kUnknown) continue;
    // Links are not followed: what lies behind one is not the collection's.
    FileStatus found;
    if (!disk.status(path.c_str(), false, &found)) continue;
    if (found.isDirectory) {
      removeTemporariesWithin(disk, path);
    } else if (temporary && found.isRegular) {
      disk.removeFile(path.c_str());
    }
  }
}

namespace {

// The temporary files that runs killed before their end left behind: made
// by the run, and not renamed or removed by it since.
void removeStrays(FileSystem& disk, const std::string& recordDirectory) {
  std::unique_ptr<Listing> runs = disk.list(recordDirectory.c_str());
  if (runs == nullptr) return;
  std::vector<std::string> journals;
  bool failed = false;
  for (const char* name = runs->next(&failed); name != nullptr; name = runs->next(&failed)) {
    if (std::string(name).rfind(kRunPrefix, 0) == 0) {
      journals.push_back(recordDirectory + "/" + name + "/" + undo::kJournalName);
    }
  }
  runs.reset();
  bool unended = false;
  for (const std::string& journal : journals) {
    std::string text;
    if (!readWholeFile(disk, journal, &text)) continue;
    std::vector<Entry> entries = undo::decode(text);
    // A temporary file whose rename was journaled may still stand under
    // its name, where the run was killed before the rename: then it is still
    // the file the run wrote.
    struct Made {
      undo::Fingerprint fingerprint;
      bool renamed = false;
    };
    std::map<std::string, Made> made;
    bool ended = false;
    for (const Entry& entry : entries) {
      if (entry.kind == Kind::kCreate && undo::isTemporaryName(entry.path)) made[entry.path] = {};
      auto file = made.find(entry.path);
      if (entry.kind == Kind::kWrote && file != made.end())
        file->second.fingerprint = entry.fingerprint;
      if (entry.kind == Kind::kRename && file != made.end()) file->second.renamed = true;
      if (entry.kind == Kind::kMove) made.erase(entry.path);
      if (entry.kind == Kind::kEnd) ended = true;
    }
    if (ended) continue;
    // A temporary file is journaled with the change that renames it, so one
    // made just before the run was killed is found by its name only.
    unended = true;
    for (const auto& [path, file] : made) {
      const undo::Fingerprint& fingerprint = file.fingerprint;
      FileStatus found;
      bool known = fingerprint.known || !file.renamed;
      if (known && disk.status(path.c_str(), false, &found) && found.isRegular &&
          (!fingerprint.known || matches(disk, path, found, fingerprint))) {
        disk.removeFile(path.c_str());
      }
    }
  }
  if (unended) removeTemporariesWithin(disk, undo::kCollectionDirectory);
}

}  // namespace

bool matches(FileSystem& fileSystem, const std::string& path, const FileStatus& status,
             const undo::Fingerprint& fingerprint) {
  if (fingerprint.byContent) {
    if (!status.isRegular || status.size != fingerprint.size) return false;
    uint64_t hash = 0;
    return hashFile(fileSystem, path, &hash) && hash == fingerprint.hash;
  }
  return status.inode == fingerprint.inode && status.size == fingerprint.size &&
         status.modified.tv_sec == fingerprint.modified.tv_sec &&
         status.modified.tv_nsec == fingerprint.modified.tv_nsec;
}

bool RecordingFileSystem::lookUp(const char* path, bool followLinks, FileStatus* found,
                                 bool* existing) {
  errno = 0;
  *existing = inner_.status(path, followLinks, found);
  // Only a missing name is known to hold nothing the record must keep.
  return *existing || errno == ENOENT || errno == ENOTDIR;
}

void RecordingFileSystem::finish() {
  if (journal_ == nullptr) return;
  if (changed_) {
    append(entryOf(Kind::kEnd, ""));
    commit_.flush(*journal_);
    journal_->close();
    journal_.reset();
    return;
  }
  // A run that changed nothing has nothing to take back.
  journal_->close();
  journal_.reset();
  inner_.removeFile((directory_ + "/" + undo::kJournalName).c_str());
  inner_.removeDirectory(directory_.c_str());
  inner_.removeDirectory(undo::kRecordDirectory);
}

bool RecordingFileSystem::begin() {
  FileStatus found;
  if (!inner_.status(undo::kRecordDirectory, false, &found)) {
    if (!inner_.makeDirectory(undo::kRecordDirectory)) return false;
  } else if (!found.isDirectory) {
    errno = ENOTDIR;
    return false;
  }
  removeStrays(inner_, undo::kRecordDirectory);
  unsigned long highest = 0;
  std::unique_ptr<Listing> runs = inner_.list(undo::kRecordDirectory);
  if (runs == nullptr) return false;
  bool failed = false;
  for (const char* name = runs->next(&failed); name != nullptr; name = runs->next(&failed)) {
    unsigned long number = 0;
    if (std::sscanf(name, "run-%lu", &number) == 1 && number > highest) highest = number;
  }
  runs.reset();
  char name[32];
  std::snprintf(name, sizeof name, "%s%06lu", kRunPrefix, highest + 1);
  directory_ = std::string(undo::kRecordDirectory) + "/" + name;
  if (!inner_.makeDirectory(directory_.c_str())) return false;
  journal_ = inner_.open((directory_ + "/" + undo::kJournalName).c_str(), OpenMode::kCreateNew);
  if (journal_ == nullptr || !commit_.flush(*journal_)) {
    journal_.reset();
    inner_.removeFile((directory_ + "/" + undo::kJournalName).c_str());
    inner_.removeDirectory(directory_.c_str());
    return false;
  }
  return true;
}

bool RecordingFileSystem::refused() {
  int error = errno;
  // Marks count the changes before them; after a failed write of the
  // journal they can no longer be counted.
  if (journal_ != nullptr && endKnown_ && changesJournaled_ > 0) {
    Entry mark = entryOf(Kind::kUndone, std::to_string(changesJournaled_ - 1).c_str());
    append(mark, Durability::kWritten);
  }
  errno = error;
  return false;
}

bool RecordingFileSystem::append(const Entry& entry, Durability durability) {
  if (journal_ == nullptr) return true;
  if (entry.kind != Kind::kUndone) ++changesJournaled_;
  if (entry.kind != Kind::kWrote && entry.kind != Kind::kEnd) changed_ = true;
  // Lines that need not be written yet wait for the next that must be, so
  // that one write carries them all.
  undo::encodeInto(entry, &tail_);
  if (durability == Durability::kWaits) return true;
  // A line cut short by a failed write is ended first, so that it cannot
  // run into these.
  if (lineCut_) tail_.insert(0, 1, '\n');
  bool written = journal_->write(tail_.data(), tail_.size());
  tail_.clear();
  // A failed write may have left part of its lines, and from then on the
  // changes before a mark can no longer be counted.
  lineCut_ = !written;
  if (!written) {
    endKnown_ = false;
    return false;
  }
  // A device that fails to flush is failing: the change is not made.
  return commit_.written(*journal_);
}

std::string RecordingFileSystem::nextStored() {
  char name[32];
  std::snprintf(name, sizeof name, "%06llu", static_cast<unsigned long long>(++storedCount_));
  return name;
}

// A copy keeps the bytes and the permission bits; only the identity, and
// with it any other name of the file, is lost.
bool RecordingFileSystem::copyIntoRecord(const char* path, const std::string& stored) {
  FileStatus found;
  return inner_.status(path, true, &found) && copyWholeFile(inner_, path, storedPath(stored)) &&
         inner_.changeMode(storedPath(stored).c_str(), found.permissions);
}

// The stored name is new in the run's own directory, so nothing there can
// be replaced.
bool RecordingFileSystem::moveIntoRecord(const char* path, const std::string& stored) {
  if (inner_.renameReplacing(path, storedPath(stored).c_str())) return true;
  if (errno != EXDEV) return false;
  return copyIntoRecord(path, stored) && inner_.removeFile(path);
}

bool RecordingFileSystem::saveBeforeRewriting(const char* path) {
  FileStatus found;
  if (!inner_.status(path, true, &found)) return false;
  Entry entry = entryOf(Kind::kSave, path);
  entry.stored = nextStored();
  entry.permissions = found.permissions;
  return copyIntoRecord(path, entry.stored) && append(entry);
}

void RecordingFileSystem::noteWritten(const char* path, const undo::Fingerprint* content) {
  if (journal_ == nullptr) return;
  Entry entry = entryOf(Kind::kWrote, path);
  if (content != nullptr) {
    entry.fingerprint = *content;
  } else {
    FileStatus found;
    if (!inner_.status(path, false, &found)) return;
    entry.fingerprint.known = true;
    entry.fingerprint.inode = found.inode;
    entry.fingerprint.size = found.size;
    entry.fingerprint.modified = found.modified;
  }
  // Made durable with the next change; a crash before it loses only the
  // check that the file is still the one the run left.
  append(entry, Durability::kWaits);
}

void RecordingFileSystem::forgetOpenedFileUnlessTemporary(const char* path, const char* to) {
  if (!undo::isTemporaryName(path) || (to != nullptr && openedFile_ == to)) forgetOpenedFile();
}

std::unique_ptr<OpenFile> RecordingFileSystem::open(const char* path, OpenMode mode) {
  if (journal_ == nullptr) return inner_.open(path, mode);
  if (mode == OpenMode::kRead || mode == OpenMode::kReadAskingWrite) {
    std::unique_ptr<OpenFile> file = inner_.open(path, mode);
    if (file != nullptr) openedFile_ = path;
    return file;
  }
  bool saveBeforeWriting = mode == OpenMode::kReadWrite;
  if (!saveBeforeWriting) forgetOpenedFileUnlessTemporary(path);
  bool making = false;
  FileStatus found;
  bool existing = false;
  if (mode == OpenMode::kCreateOrTruncate && !lookUp(path, true, &found, &existing)) return nullptr;
  if (existing) {
    // Anything but a file fails to open anyway.
    if (found.isRegular && !saveBeforeRewriting(path)) return nullptr;
  } else if (mode != OpenMode::kReadWrite) {
    // A temporary file is renamed or removed before the entry ends, by
    // calls that write the journal first: its line goes out with theirs.
    // One left by a run killed before is found by its name (see
    // removeTemporariesWithin).
    Durability durability = undo::isTemporaryName(path) ? Durability::kWaits : Durability::kWritten;
    if (!append(entryOf(Kind::kCreate, path), durability)) return nullptr;
    making = true;
  }
  std::unique_ptr<OpenFile> file = inner_.open(path, mode);
  if (file == nullptr) {
    if (making) refused();
    return nullptr;
  }
  if (making) made_.insert(path);
  if (saveBeforeWriting) openedFile_ = path;
  return std::make_unique<RecordedFile>(*this, std::move(file), path, saveBeforeWriting);
}

bool RecordingFileSystem::removeFile(const char* path) {
  if (journal_ == nullptr) return inner_.removeFile(path);
  bool opened = justOpened(path);
  forgetOpenedFileUnlessTemporary(path);
  if (made_.count(path) != 0) {
    if (!inner_.removeFile(path)) return false;
    made_.erase(path);
    return true;
  }
  FileStatus found;
  if (!opened) {
    if (!inner_.status(path, false, &found)) return false;
    if (found.isDirectory) {
      errno = EISDIR;
      return false;
    }
  }
  Entry entry = entryOf(Kind::kMove, path);
  entry.stored = nextStored();
  return append(entry) && (moveIntoRecord(path, entry.stored) || refused());
}

bool RecordingFileSystem::removeDirectory(const char* path) {
  if (journal_ == nullptr) return inner_.removeDirectory(path);
  forgetOpenedFile();
  // As the system's own removal: a link to a directory is no directory.
  FileStatus found;
  if (!inner_.status(path, false, &found)) return false;
  if (!found.isDirectory) {
    errno = ENOTDIR;
    return false;
  }
  std::unique_ptr<Listing> listing = inner_.list(path);
  if (listing == nullptr) return false;
  bool failed = false;
  for (const char* name = listing->next(&failed); name != nullptr; name = listing->next(&failed)) {
    if (std::string(name) != "." && std::string(name) != "..") {
      errno = ENOTEMPTY;
      return false;
    }
  }
  listing.reset();
  if (failed) return false;
  // An empty directory is made again by an undo, with its permissions:
  // moving it into the record would need leave to write into it.
  Entry entry = entryOf(Kind::kRemoveDirectory, path);
  entry.permissions = found.permissions;
  return append(entry) && (inner_.removeDirectory(path) || refused());
}

bool RecordingFileSystem::makeDirectory(const char* path) {
  forgetOpenedFile();
  if (!append(entryOf(Kind::kMakeDirectory, path))) return false;
  if (!inner_.makeDirectory(path)) return refused();
  // Its identity lets an undo tell it from a directory the run did not make.
  noteWritten(path, nullptr);
  return true;
}

bool RecordingFileSystem::renameNoReplace(const char* from, const char* to) {
  forgetOpenedFileUnlessTemporary(from, to);
  Entry entry = entryOf(Kind::kRename, from);
  entry.target = to;
  if (!append(entry)) return false;
  if (!inner_.renameNoReplace(from, to)) return refused();
  if (made_.erase(from) != 0) made_.insert(to);
  return true;
}

RecordingFileSystem::Keeping RecordingFileSystem::keepReplaced(const char* to, bool opened,
                                                               const std::string& stored) {
  // The link is tried first where links were not refused before: it keeps
  // the file at its name until the rename replaces it, and the name's
  // status is needed only when it fails.
  bool linkRefused = true;
  if (!linksRefused_) {
    if (inner_.makeHardLink(to, storedPath(stored).c_str())) return Keeping::kLinked;
    linksRefused_ = linksUnsupported(errno);
    linkRefused = linksRefused_;
  }
  // A name just opened held a file, or a link to one.
  if (opened && linkRefused) return Keeping::kMovedAside;
  FileStatus found;
  bool existing = false;
  if (!lookUp(to, false, &found, &existing)) return Keeping::kFailed;
  // Nothing to keep, or a directory, which the rename refuses.
  if (!existing || found.isDirectory) return Keeping::kNothing;
  // Any other failure of the link refuses the change rather than lose
  // what the file held.
  return linkRefused ? Keeping::kMovedAside : Keeping::kFailed;
}

bool RecordingFileSystem::renameReplacing(const char* from, const char* to) {
  if (journal_ == nullptr) return inner_.renameReplacing(from, to);
  bool opened = justOpened(to);
  forgetOpenedFileUnlessTemporary(from, to);
  // The file about to be replaced stays in the record under a second name.
  Entry keep = entryOf(Kind::kKeep, to);
  keep.stored = nextStored();
  Keeping keeping = keepReplaced(to, opened, keep.stored);
  if (keeping == Keeping::kFailed) return false;
  // Written with the rename's own line, before the rename.
  if (keeping != Keeping::kNothing) append(keep, Durability::kWaits);
  Entry entry = entryOf(Kind::kRename, from);
  entry.target = to;
  if (!append(entry)) return false;
  // Without links the file goes into the record by a rename, right before
  // the new one takes its name.
  bool movedAside = keeping == Keeping::kMovedAside;
  if (movedAside && !moveIntoRecord(to, keep.stored)) return refused();
  if (!inner_.renameReplacing(from, to)) {
    int error = errno;
    // The kept file goes back to its name: the run goes on as though the
    // rename had never been tried.
    if (movedAside) inner_.renameNoReplace(storedPath(keep.stored).c_str(), to);
    errno = error;
    return refused();
  }
  if (made_.erase(from) != 0) made_.insert(to);
  return true;
}

bool RecordingFileSystem::makeHardLink(const char* existing, const char* link) {
  forgetOpenedFile();
  return append(entryOf(Kind::kCreate, link)) && (inner_.makeHardLink(existing, link) || refused());
}

}  // namespace fsys
