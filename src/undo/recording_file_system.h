// A file system that keeps what a run needs to take itself back: every
// change is written to the run's journal before it is made, and what the
// run removes or replaces is moved into the run's record instead of being
// deleted. The journal is flushed to the device in groups (see GroupCommit).
// Reads pass straight through.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "fs/file_system.h"
#include "undo/group_commit.h"
#include "undo/undo_journal.h"

namespace fsys {

class RecordingFileSystem : public FileSystem {
 public:
  explicit RecordingFileSystem(FileSystem& inner, RunClock clock = steadyClock())
      : inner_(inner), commit_(std::move(clock)) {}
  // Ends the record as finish() does, where that was not done.
  ~RecordingFileSystem() override { finish(); }
  RecordingFileSystem(const RecordingFileSystem&) = delete;
  RecordingFileSystem& operator=(const RecordingFileSystem&) = delete;

  // Makes this run's record in `undo::kRecordDirectory` of the working
  // directory, after removing the temporary files that killed runs left.
  // Returns false when the record cannot be made; nothing is recorded then,
  // and every call passes straight through.
  bool begin();
  bool isRecording() const { return journal_ != nullptr; }
  // Writes the end of the run into the journal and flushes it, or removes a
  // record that holds no change; nothing is recorded after it.
  void finish();
  // How often the journal was flushed to the device.
  uint64_t flushes() const { return commit_.flushes(); }

  std::unique_ptr<Listing> list(const char* path) override { return inner_.list(path); }
  std::unique_ptr<Listing> listWatched(const char* path) override {
    return inner_.listWatched(path);
  }
  std::unique_ptr<OpenFile> open(const char* path, OpenMode mode) override;
  bool status(const char* path, bool followLinks, FileStatus* result) override {
    return inner_.status(path, followLinks, result);
  }
  bool stampsFollowLocalClock(const char* path) override {
    return inner_.stampsFollowLocalClock(path);
  }
  bool removeFile(const char* path) override;
  bool removeDirectory(const char* path) override;
  bool makeDirectory(const char* path) override;
  bool renameNoReplace(const char* from, const char* to) override;
  bool renameReplacing(const char* from, const char* to) override;
  bool changeMode(const char* path, mode_t permissions) override {
    return inner_.changeMode(path, permissions);
  }
  bool readLink(const char* path, std::string* target) override {
    return inner_.readLink(path, target);
  }
  bool makeHardLink(const char* existing, const char* link) override;
  bool finalTarget(const char* path, char* result, size_t capacity) override {
    return inner_.finalTarget(path, result, capacity);
  }
  bool mayReadAndWrite(const char* path) override { return inner_.mayReadAndWrite(path); }
  bool mayAccess(const char* path, int mode) override { return inner_.mayAccess(path, mode); }
  ChangeWatch* changeWatch() override { return inner_.changeWatch(); }
  std::string workingDirectory() override { return inner_.workingDirectory(); }

  enum class Durability {
    kWaits,    // goes out with the next entry that is written
    kWritten,  // handed to the system, which survives the process's end; on
               // the device with the next flush of the group
  };
  // Writes one entry, with every entry that waits; false when that fails.
  bool append(const undo::Entry& entry, Durability durability = Durability::kWritten);
  // Keeps a copy of the file at `path` in the record before the run changes
  // its bytes in place.
  bool saveBeforeRewriting(const char* path);
  // Notes what the file the run just closed looks like, so that an undo can
  // tell whether it is still the one the run left: by `content` where the
  // run wrote it whole, else by asking the system.
  void noteWritten(const char* path, const undo::Fingerprint* content);

 private:
  // Marks the change journaled last as one the system refused, so that an
  // undo does not look for what it would have left; returns false, with the
  // system's error number kept.
  bool refused();
  // Looks `path` up; false when the look-up failed for another reason than
  // a missing name, so that nothing is changed unrecorded on a guess.
  bool lookUp(const char* path, bool followLinks, FileStatus* found, bool* existing);
  // The next name under which a removed or replaced file is kept.
  std::string nextStored();
  std::string storedPath(const std::string& stored) const { return directory_ + "/" + stored; }
  // Moves `path` into the record; a copy only where the system cannot
  // rename it there.
  bool moveIntoRecord(const char* path, const std::string& stored);
  enum class Keeping {
    kLinked,      // a second name in the record holds it
    kMovedAside,  // no links here: it is moved there right before the rename
    kNothing,     // nothing a rename could replace stands at the name
    kFailed,      // it cannot be kept: the rename must not be made
  };
  // Keeps the file that a rename is about to replace at `to` in the record
  // under `stored`; `opened` tells that the run just opened `to`.
  Keeping keepReplaced(const char* to, bool opened, const std::string& stored);
  bool copyIntoRecord(const char* path, const std::string& stored);

  FileSystem& inner_;
  std::string directory_;
  std::unique_ptr<OpenFile> journal_;
  // Files this run made, under the names they have now: removing one needs
  // no record, since taking back its making finds it gone.
  std::unordered_set<std::string> made_;
  // The name the run opened last as an existing file, which only a regular
  // file opens for, until the run changes anything but its temporary files:
  // removing or replacing the name then needs no look first.
  std::string openedFile_;
  void forgetOpenedFile() { openedFile_.clear(); }
  // Whether `path` is the name opened last, and so held a file, or a link to
  // one.
  bool justOpened(const char* path) const { return !openedFile_.empty() && openedFile_ == path; }
  void forgetOpenedFileUnlessTemporary(const char* path, const char* to = nullptr);
  GroupCommit commit_;
  bool changed_ = false;
  bool lineCut_ = false;
  // Set by the first refusal of a hard link: the file system has none, and
  // none is tried again.
  bool linksRefused_ = false;
  // Lines written to the journal but marks, as an undo counts them.
  size_t changesJournaled_ = 0;
  bool endKnown_ = true;
  // The lines that wait to be written.
  std::string tail_;
  uint64_t storedCount_ = 0;
};

// Removes the tool's temporary files (see undo::isTemporaryName) within
// `directory` and the directories below it, the record's excepted, without
// following links: what a run killed before its end may have left.
void removeTemporariesWithin(FileSystem& disk, const std::string& directory);

// Whether the file at `path`, of status `status`, is still the one a
// fingerprint describes; its bytes are read where the fingerprint holds a
// hash of them.
bool matches(FileSystem& fileSystem, const std::string& path, const FileStatus& status,
             const undo::Fingerprint& fingerprint);

}  // namespace fsys
