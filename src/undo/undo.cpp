#include "undo/undo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/lexical_path.h"
#include "undo/recording_file_system.h"
#include "undo/undo_journal.h"
#include "undo/whole_files.h"

namespace {

using fsys::FileStatus;
using fsys::FileSystem;
using undo::Entry;
using Kind = undo::Entry::Kind;

std::string joined(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

// `path`, relative to `working`, as a path relative to the collection's main
// directory, the parent of the directory the tool runs in: "." for the main
// directory itself. Every path the undo names is given so.
std::string relativeToCollection(const std::string& working, const std::string& path) {
  std::string normal = lexicallyAbsolute(working, path.c_str());
  std::string main = working.substr(0, working.rfind('/'));
  if (normal == main) return ".";
  if (normal.compare(0, main.size() + 1, main + "/") == 0) return normal.substr(main.size() + 1);
  return normal;
}

std::string collectionPath(FileSystem& disk, const std::string& path) {
  return relativeToCollection(disk.workingDirectory(), path);
}

// Takes back one recorded run, its changes last to first. Every step first
// looks whether the path is still what the run left there; one that is not
// is kept and named, and the record stays.
class RunUndo {
 public:
  RunUndo(FileSystem& disk, std::string record, const fsys::RunClock& clock)
      : disk_(disk),
        record_(std::move(record)),
        commit_(clock),
        workingDirectory_(disk.workingDirectory()) {}

  // Returns false when a path had to be kept. Every change taken back is
  // marked in the journal at once, so that an undo run again after a kill
  // or a kept path goes on where this one stopped.
  bool run(std::vector<Entry> entries) {
    std::set<size_t> undone;
    std::vector<Entry> changes;
    for (const Entry& entry : entries) {
      if (entry.kind == Kind::kUndone) {
        undone.insert(std::strtoull(entry.path.c_str(), nullptr, 10));
      } else {
        changes.push_back(entry);
      }
    }
    entries.swap(changes);
    journal_ = disk_.open(joined(record_, undo::kJournalName).c_str(), fsys::OpenMode::kReadWrite);
    uint64_t size = 0;
    if (journal_ == nullptr || !journal_->size(&size) || !journal_->seek(size)) journal_.reset();
    attachFingerprints(&entries, undone);
    traceHistories(entries);
    // A rename onto a file the run kept replaced it: taking it back restores
    // that file rather than removing a new one.
    for (size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].kind == Kind::kRename && entries[i - 1].kind == Kind::kKeep &&
          entries[i - 1].path == entries[i].target) {
        replacing_.insert(i);
      }
    }
    std::set<std::string> blocked;
    for (size_t i = entries.size(); i-- > 0;) {
      if (undone.count(i) != 0) continue;
      const Entry& entry = entries[i];
      // Earlier changes of a path that had to be kept wait for the next
      // undo, which first takes back the later ones.
      if (blocked.count(entry.path) != 0 || blocked.count(entry.target) != 0) {
        blocked.insert(entry.path);
        if (!entry.target.empty()) blocked.insert(entry.target);
        continue;
      }
      int keepsBefore = keeps_;
      std::string keptStored = replacing_.count(i) != 0 ? entries[i - 1].stored : "";
      takeBack(entry, keptStored);
      if (keeps_ != keepsBefore) {
        blocked.insert(entry.path);
        if (!entry.target.empty()) blocked.insert(entry.target);
        continue;
      }
      // Without its marks a later undo could not tell what was taken back.
      if (!markUndone(i)) {
        std::cerr << "zarc-update: cannot write the journal of ``" << collectionPath(record_)
                  << "''\n";
        keeps_++;
        kept_.push_back(record_);
        break;
      }
    }
    if (journal_ != nullptr) {
      commit_.flush(*journal_);
      journal_->close();
    }
    journal_.reset();
    return kept_.empty();
  }

  // Removes the second names in the record that no line of the journal
  // names: a run killed between linking a file into the record and writing
  // the line leaves one, and it keeps nothing that its other name does not.
  // Asked before the undo, whose renames may take that other name away.
  void dropUnnamedSecondNames(const std::vector<Entry>& entries) {
    for (const std::string& name : unnamedInRecord(entries)) {
      std::string path = joined(record_, name);
      FileStatus found;
      if (disk_.status(path.c_str(), false, &found) && found.isRegular && found.links > 1) {
        disk_.removeFile(path.c_str());
      }
    }
  }

  // Names every file of the record that no line of the journal names: an
  // old version whose line a power failure cut from the journal. Returns
  // false when there is one; it stays where it is.
  bool accountForRecord(const std::vector<Entry>& entries) {
    bool failed = false;
    std::vector<std::string> unnamed = unnamedInRecord(entries, &failed);
    for (const std::string& name : unnamed) {
      std::cerr << "an old version that the journal does not name, kept: "
                << collectionPath(joined(record_, name)) << '\n';
    }
    return unnamed.empty() && !failed;
  }

  // Removes what is left of the record: the journal, and the record's
  // directory when nothing else is in it.
  void dropRecord() {
    std::unique_ptr<fsys::Listing> listing = disk_.list(record_.c_str());
    std::vector<std::string> names;
    bool failed = false;
    for (const char* name = listing != nullptr ? listing->next(&failed) : nullptr; name != nullptr;
         name = listing->next(&failed)) {
      std::string entry = name;
      if (entry != "." && entry != "..") names.push_back(entry);
    }
    listing.reset();
    for (const std::string& name : names) disk_.removeFile(joined(record_, name).c_str());
    disk_.removeDirectory(record_.c_str());
  }

  // Counts paths, not steps: a path that was there before the run is
  // restored however often the run changed it, and one the run added is
  // removed. Temporary files and paths the run made and removed again were
  // never seen by anyone.
  void report() const {
    int restored[2] = {}, removed[2] = {};
    for (const auto& [path, directory] : takenBack_) {
      if (undo::isTemporaryName(path)) continue;
      auto history = histories_.find(path);
      if (history == histories_.end()) continue;
      bool isDirectory = directory || history->second.directory;
      if (history->second.before) {
        ++restored[isDirectory];
      } else if (history->second.after) {
        ++removed[isDirectory];
      }
    }
    std::cout << "Took back the last recorded update run: restored "
              << counted(restored[0], "file", "files") << " and "
              << counted(restored[1], "directory", "directories") << ", removed "
              << counted(removed[0], "file", "files") << " and "
              << counted(removed[1], "directory", "directories") << ".\n";
  }

 private:
  // The names in the record but the journal's that no line names, in order.
  std::vector<std::string> unnamedInRecord(const std::vector<Entry>& entries,
                                           bool* failed = nullptr) {
    std::set<std::string> named = {undo::kJournalName};
    for (const Entry& entry : entries) {
      if (!entry.stored.empty()) named.insert(entry.stored);
    }
    std::vector<std::string> unnamed;
    std::unique_ptr<fsys::Listing> listing = disk_.list(record_.c_str());
    bool listingFailed = listing == nullptr;
    for (const char* name = listing != nullptr ? listing->next(&listingFailed) : nullptr;
         name != nullptr; name = listing->next(&listingFailed)) {
      std::string entry = name;
      if (entry != "." && entry != ".." && named.count(entry) == 0) unnamed.push_back(entry);
    }
    if (failed != nullptr) *failed = listingFailed;
    std::sort(unnamed.begin(), unnamed.end());
    return unnamed;
  }

  static std::string counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  }

  // What the run found at each path it changed, and what it left there.
  struct History {
    bool before = false;
    bool after = false;
    bool directory = false;
  };

  void traceHistories(const std::vector<Entry>& entries) {
    auto touch = [this](const std::string& path, bool stoodBefore, bool standsAfter,
                        bool directory) {
      auto [history, first] = histories_.try_emplace(path);
      if (first) history->second.before = stoodBefore;
      history->second.after = standsAfter;
      history->second.directory = history->second.directory || directory;
    };
    for (const Entry& entry : entries) {
      switch (entry.kind) {
        case Kind::kCreate:
          touch(entry.path, false, true, false);
          break;
        case Kind::kMakeDirectory:
          touch(entry.path, false, true, true);
          break;
        case Kind::kMove:
          touch(entry.path, true, false, false);
          break;
        case Kind::kRename:
          touch(entry.path, true, false, false);
          touch(entry.target, false, true, false);
          break;
        case Kind::kKeep:
        case Kind::kSave:
          touch(entry.path, true, true, false);
          break;
        case Kind::kRemoveDirectory:
          touch(entry.path, true, false, true);
          break;
        default:
          break;
      }
    }
  }

  // Whether `path` is the directory the tool runs in or one that holds it:
  // a run cannot have made what holds its own record.
  bool holdsTheRecord(const std::string& path) const {
    std::string normal = lexicallyAbsolute(workingDirectory_, path.c_str());
    return workingDirectory_.compare(0, normal.size(), normal) == 0 &&
           (normal.size() == workingDirectory_.size() || normal == "/" ||
            workingDirectory_[normal.size()] == '/');
  }

  void tookBack(const std::string& path, bool directory) {
    auto [taken, first] = takenBack_.try_emplace(path, directory);
    if (!first) taken->second = taken->second || directory;
  }

  // Gives every change the fingerprint of what it left: a new file and a
  // rewritten one as closed, a renamed one as it was before the rename.
  // A change the system refused during the run, or that an undo took back
  // already, passes nothing on.
  static void attachFingerprints(std::vector<Entry>* entries, const std::set<size_t>& undone) {
    std::map<std::string, undo::Fingerprint> current;
    std::map<std::string, size_t> awaiting;
    for (size_t i = 0; i < entries->size(); ++i) {
      if (undone.count(i) != 0) continue;
      Entry& entry = (*entries)[i];
      switch (entry.kind) {
        case Kind::kCreate:
        case Kind::kSave:
        case Kind::kMakeDirectory:
          current.erase(entry.path);
          awaiting[entry.path] = i;
          break;
        case Kind::kWrote: {
          current[entry.path] = entry.fingerprint;
          auto waiting = awaiting.find(entry.path);
          if (waiting != awaiting.end()) {
            (*entries)[waiting->second].fingerprint = entry.fingerprint;
            awaiting.erase(waiting);
          }
          break;
        }
        case Kind::kRename: {
          auto found = current.find(entry.path);
          if (found != current.end()) {
            entry.fingerprint = found->second;
            current[entry.target] = found->second;
            current.erase(entry.path);
          }
          break;
        }
        case Kind::kMove:
          current.erase(entry.path);
          break;
        default:
          break;
      }
    }
  }

  bool markUndone(size_t index) {
    if (journal_ == nullptr) return false;
    Entry mark;
    mark.kind = Kind::kUndone;
    mark.path = std::to_string(index);
    std::string line = undo::encode(mark);
    if (journal_->write(line.data(), line.size()) && commit_.written(*journal_)) return true;
    journal_.reset();
    return false;
  }

  // Whether something stands at `path`. A look-up that fails for another
  // reason than a missing name counts as present, so that nothing is done
  // on a guess: the step is then kept for a later undo.
  bool present(const std::string& path, FileStatus* status) {
    errno = 0;
    if (disk_.status(path.c_str(), false, status)) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    *status = FileStatus();
    status->inode = 0;
    unknown_ = true;
    return true;
  }

  void keep(const std::string& path) {
    ++keeps_;
    if (std::find(kept_.begin(), kept_.end(), path) != kept_.end()) return;
    kept_.push_back(path);
    std::cerr << "changed since the update, kept: " << collectionPath(path) << '\n';
  }

  std::string collectionPath(const std::string& path) const {
    return relativeToCollection(workingDirectory_, path);
  }

  void takeBack(const Entry& entry, const std::string& keptStored) {
    unknown_ = false;
    int keepsBefore = keeps_;
    takeBackStep(entry, keptStored);
    // A look-up that failed leaves the step for a later undo.
    if (unknown_ && keeps_ == keepsBefore) keep(entry.path);
  }

  // Whether a journaled rename was never made: the file it would have
  // moved is still at its old name, or the file it would have replaced
  // still stands, the same as the record's copy of it.
  bool renameNotMade(const Entry& entry, const std::string& keptStored) {
    FileStatus source, kept, target;
    if (present(entry.path, &source) && entry.fingerprint.known &&
        fsys::matches(disk_, entry.path, source, entry.fingerprint)) {
      return true;
    }
    if (keptStored.empty() || !present(entry.target, &target)) return false;
    // Where the file system has no links, the replaced file goes into the
    // record right before the rename: where it never arrived there, it
    // still stands at its name.
    if (!present(joined(record_, keptStored), &kept)) return true;
    return kept.inode == target.inode && kept.device == target.device;
  }

  void takeBackStep(const Entry& entry, const std::string& keptStored) {
    FileStatus found, stored;
    std::string storedPath = joined(record_, entry.stored);
    switch (entry.kind) {
      case Kind::kRename: {
        if (!present(entry.target, &found)) return;
        // What this undo put back from the record stands as the run left it,
        // even where the record could keep it only as a copy, which only its
        // bytes tell from another file: a rename that was never made leaves
        // other bytes there.
        bool changed = entry.fingerprint.known &&
                       (entry.fingerprint.byContent || restored_.count(entry.target) == 0) &&
                       !fsys::matches(disk_, entry.target, found, entry.fingerprint);
        if (changed && renameNotMade(entry, keptStored)) return;
        if (changed || !disk_.renameNoReplace(entry.target.c_str(), entry.path.c_str())) {
          keep(entry.target);
          return;
        }
        tookBack(entry.target, false);
        return;
      }
      case Kind::kKeep:
        if (!present(storedPath, &stored)) return;
        if (!present(entry.path, &found)) {
          if (disk_.renameNoReplace(storedPath.c_str(), entry.path.c_str())) {
            tookBack(entry.path, false);
            restored_.insert(entry.path);
          } else {
            keep(entry.path);
          }
        } else if (found.inode == stored.inode && found.device == stored.device) {
          // The replacement never happened.
          disk_.removeFile(storedPath.c_str());
        } else {
          keep(entry.path);
        }
        return;
      case Kind::kMove:
        if (!present(storedPath, &stored)) return;
        if (present(entry.path, &found) ||
            !disk_.renameNoReplace(storedPath.c_str(), entry.path.c_str())) {
          keep(entry.path);
          return;
        }
        tookBack(entry.path, stored.isDirectory);
        return;
      case Kind::kSave:
        restoreSaved(entry, storedPath);
        return;
      case Kind::kCreate:
        if (!present(entry.path, &found)) return;
        if (found.isDirectory ||
            (entry.fingerprint.known &&
             !fsys::matches(disk_, entry.path, found, entry.fingerprint)) ||
            !disk_.removeFile(entry.path.c_str())) {
          keep(entry.path);
          return;
        }
        tookBack(entry.path, false);
        return;
      case Kind::kRemoveDirectory:
        if (present(entry.path, &found)) {
          if (!found.isDirectory) keep(entry.path);
          return;
        }
        if (!disk_.makeDirectory(entry.path.c_str()) ||
            !disk_.changeMode(entry.path.c_str(), entry.permissions)) {
          keep(entry.path);
          return;
        }
        // Made anew, it stands for the one the run made there before.
        restored_.insert(entry.path);
        tookBack(entry.path, true);
        return;
      case Kind::kMakeDirectory:
        // A directory that holds the record stood before the run: the
        // system refused to make it, whether or not the journal says so.
        if (holdsTheRecord(entry.path) || !present(entry.path, &found)) return;
        if (!found.isDirectory ||
            (entry.fingerprint.known && found.inode != entry.fingerprint.inode &&
             restored_.count(entry.path) == 0) ||
            !disk_.removeDirectory(entry.path.c_str())) {
          keep(entry.path);
          return;
        }
        tookBack(entry.path, true);
        return;
      default:
        return;
    }
  }

  // A file rewritten in place gets its old bytes and mode back, in place.
  void restoreSaved(const Entry& entry, const std::string& storedPath) {
    FileStatus found, stored;
    std::string bytes;
    if (!present(storedPath, &stored)) return;
    if (!fsys::readWholeFile(disk_, storedPath, &bytes)) {
      keep(entry.path);
      return;
    }
    if (present(entry.path, &found)) {
      std::string now;
      bool runsOwn =
          !entry.fingerprint.known || fsys::matches(disk_, entry.path, found, entry.fingerprint);
      // Run again after a kill, the file may hold its old bytes already.
      // Run again after a kill or a failed write, the file may hold its old
      // bytes already, or the first part of them.
      if (!runsOwn && !(fsys::readWholeFile(disk_, entry.path, &now) &&
                        bytes.compare(0, now.size(), now) == 0)) {
        keep(entry.path);
        return;
      }
      if (!fsys::rewriteWholeFile(disk_, entry.path, bytes)) {
        keep(entry.path);
        return;
      }
    } else if (!disk_.renameNoReplace(storedPath.c_str(), entry.path.c_str())) {
      keep(entry.path);
      return;
    }
    std::unique_ptr<fsys::OpenFile> file = disk_.open(entry.path.c_str(), fsys::OpenMode::kRead);
    if (file != nullptr) file->setPermissions(entry.permissions);
    disk_.removeFile(storedPath.c_str());
    tookBack(entry.path, false);
  }

  FileSystem& disk_;
  std::string record_;
  fsys::GroupCommit commit_;
  std::string workingDirectory_;
  std::vector<std::string> kept_;
  int keeps_ = 0;
  bool unknown_ = false;
  std::set<std::string> restored_;
  std::set<size_t> replacing_;
  std::unique_ptr<fsys::OpenFile> journal_;
  std::map<std::string, History> histories_;
  // The paths this undo took a change of back, and whether any was a
  // directory.
  std::map<std::string, bool> takenBack_;
};

bool hasChanges(const std::vector<Entry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const Entry& entry) {
    return entry.kind != Kind::kWrote && entry.kind != Kind::kEnd && entry.kind != Kind::kUndone;
  });
}

}  // namespace

int undoLastRun(FileSystem& disk, const fsys::RunClock& clock) {
  std::vector<std::pair<unsigned long, std::string>> runs;
  errno = 0;
  std::unique_ptr<fsys::Listing> listing = disk.list(undo::kRecordDirectory);
  bool failed = false;
  if (listing == nullptr && errno != ENOENT && errno != ENOTDIR) failed = true;
  for (const char* name = listing != nullptr ? listing->next(&failed) : nullptr; name != nullptr;
       name = listing->next(&failed)) {
    unsigned long number = 0;
    if (std::sscanf(name, "run-%lu", &number) == 1) {
      runs.emplace_back(number, joined(undo::kRecordDirectory, name));
    }
  }
  listing.reset();
  // A record that cannot be read must not pass for none, nor let an older
  // run be taken back in its place.
  if (failed) {
    std::cerr << "zarc-update: cannot read the undo record ``"
              << collectionPath(disk, undo::kRecordDirectory) << "''\n";
    return -1;
  }
  std::sort(runs.rbegin(), runs.rend());
  for (const auto& [number, record] : runs) {
    std::string journal;
    errno = 0;
    if (!fsys::readWholeFile(disk, joined(record, undo::kJournalName), &journal)) {
      // A run killed before its journal was made changed nothing.
      if (errno == ENOENT) {
        disk.removeDirectory(record.c_str());
        continue;
      }
      std::cerr << "zarc-update: cannot read the journal of ``" << collectionPath(disk, record)
                << "''\n";
      return -1;
    }
    std::vector<Entry> entries = undo::decode(journal);
    bool ended = std::any_of(entries.begin(), entries.end(),
                             [](const Entry& entry) { return entry.kind == Kind::kEnd; });
    // A run killed just after making a temporary file had not journaled it
    // yet, and a directory the run made may hold it; so may one whose
    // journal holds no change yet.
    if (!ended) fsys::removeTemporariesWithin(disk, undo::kCollectionDirectory);
    RunUndo undo(disk, record, clock);
    undo.dropUnnamedSecondNames(entries);
    bool changed = hasChanges(entries);
    bool takenBack = !changed || undo.run(entries);
    bool accounted = undo.accountForRecord(entries);
    if (!takenBack || !accounted) {
      std::cerr << "The rest of the run was taken back; its record stays in ``"
                << collectionPath(disk, record) << "''.\n";
      return -1;
    }
    undo.dropRecord();
    // A run that changed nothing is passed over.
    if (!changed) continue;
    disk.removeDirectory(undo::kRecordDirectory);
    undo.report();
    return 0;
  }
  disk.removeDirectory(undo::kRecordDirectory);
  std::cout << "Nothing to undo.\n";
  return 0;
}
