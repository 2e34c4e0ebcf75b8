#include "makeupdate/update_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "makeupdate/tune_edits.h"
#include "script/update_files.h"
#include "undo/whole_files.h"

namespace makeupdate {

namespace {

// The update tool's paths are "../" and the collection path in 2048 bytes;
// a script line of 2048 bytes or more is read in pieces.
constexpr size_t kLongestPath = 2040;

// The script's text, a keyword line before each run of entries of one kind.
class ScriptText {
 public:
  explicit ScriptText(UpdatePlan* plan) : plan_(plan) {}

  void comment(const std::string& text) { plan_->script += "; " + text + "\n"; }
  // Opens a part of the script; its comment is written with its first entry.
  void section(const std::string& heading) { heading_ = heading; }

  void entry(KeywordKind kind, std::string_view first, const std::vector<std::string>& rest) {
    if (!heading_.empty()) {
      plan_->script += "\n; " + heading_ + "\n";
      heading_.clear();
      current_ = keyword::kNone;
    }
    if (kind != current_) {
      plan_->script += std::string(keywordTable[kind]) + "\n";
      current_ = kind;
    }
    plan_->script += firstLine(first) + "\n";
    for (const std::string& line : rest) plan_->script += line + "\n";
    ++plan_->entries[kind];
  }
  void entry(KeywordKind kind, std::string_view first) { entry(kind, first, {}); }
  void move(KeywordKind kind, std::string_view from, std::string_view to) {
    entry(kind, from, {std::string(to)});
  }

 private:
  // An entry's first line that would read as blank, as a comment or as a
  // keyword line is written from the main directory's own separator, which
  // the update tool passes over.
  static std::string firstLine(std::string_view path) {
    std::string clean;
    for (char c : path) {
      if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    }
    if (clean.empty() || clean[0] == ';' || clean[0] == '#' ||
        findKeyword(clean.c_str()) != keyword::kNone) {
      return "/" + std::string(path);
    }
    return std::string(path);
  }

  UpdatePlan* plan_;
  std::string heading_;
  KeywordKind current_ = keyword::kNone;
};

struct Move {
  const TreeEntry* source;
  const TreeEntry* target;
  // A file of the old collection stands at the target.
  bool replacing;
};

struct TuneChange {
  const TreeEntry* file;
  std::vector<TuneEdit> edits;
};

// The files the archive brings into one directory of the collection.
struct ShipGroup {
  std::string directory;  // the collection's, as the new tree names it
  std::vector<const TreeEntry*> files;
  bool replacing = false;
};

class Planner {
 public:
  Planner(fsys::FileSystem& system, const CollectionTree& before, const CollectionTree& after,
          UpdatePlan* plan)
      : system_(system), before_(before), after_(after), plan_(plan), text_(plan) {}

  bool plan(std::string* problem) {
    findNamesNoScriptCanHold();
    if (!sortNewEntries(problem)) return false;
    writeHeader();
    writeTuneEdits();
    writeFileDeletions();
    writeFileCaseRenames();
    writeNewDirectories();
    writeMoves();
    writeShipments(shipGroups_);
    writeDirectoryDeletions();
    text_.section("Files that take the place of a directory.");
    writeShipments(lateGroups_);
    writeDirectoryCaseRenames();
    summariseBefore();
    return true;
  }

 private:
  void summariseBefore() {
    plan_->oldRoot = before_.root();
    plan_->newRoot = after_.root();
    plan_->oldDocuments = before_.documents();
    for (const TreeEntry& entry : after_.entries()) {
      if (excluded(keyOf(entry.path))) continue;
      const TreeEntry* old = before_.find(keyOf(entry.path));
      bool there = old != nullptr && old->path == entry.path;
      bool same = there && old->directory == entry.directory &&
                  (entry.directory || (old->size == entry.size && old->digest == entry.digest));
      if (same) {
        plan_->samePaths.push_back(hashOf(entry.path.data(), entry.path.size()));
        if (old->permissions != entry.permissions && !entry.directory) {
          plan_->samePathPermissions.push_back(UpdatePlan::PermissionChange{
              std::string(entry.path), static_cast<uint16_t>(old->permissions),
              static_cast<uint16_t>(entry.permissions)});
        }
        continue;
      }
      plan_->expected.push_back(
          UpdatePlan::Expected{std::string(entry.path), entry.directory,
                               there ? UpdatePlan::Before::kOther : UpdatePlan::Before::kNothing,
                               static_cast<uint16_t>(entry.permissions), entry.size, entry.digest});
    }
    for (const TreeEntry& entry : before_.entries()) {
      const TreeEntry* now = after_.find(keyOf(entry.path));
      if (now == nullptr || now->path != entry.path) {
        plan_->goneFromOld.push_back(hashOf(entry.path.data(), entry.path.size()));
      }
    }
    auto byPath = [](const auto& a, const auto& b) { return a.path < b.path; };
    std::sort(plan_->expected.begin(), plan_->expected.end(), byPath);
    std::sort(plan_->samePathPermissions.begin(), plan_->samePathPermissions.end(), byPath);
    std::sort(plan_->samePaths.begin(), plan_->samePaths.end());
    std::sort(plan_->goneFromOld.begin(), plan_->goneFromOld.end());
    // What grew by doubling is kept through the dry run.
    plan_->expected.shrink_to_fit();
    plan_->samePaths.shrink_to_fit();
    plan_->goneFromOld.shrink_to_fit();
    plan_->script.shrink_to_fit();
    plan_->shipments.shrink_to_fit();
  }

  bool excluded(const std::string& key) const { return key == plan_->excludedNewScript; }

  bool isDirectoryIn(const CollectionTree& tree, const std::string& key) const {
    const TreeEntry* entry = tree.find(key);
    return entry != nullptr && entry->directory;
  }
  bool isFileIn(const CollectionTree& tree, const std::string& key) const {
    const TreeEntry* entry = tree.find(key);
    return entry != nullptr && !entry->directory;
  }

  void findNamesNoScriptCanHold() {
    for (const CollectionTree* tree : {&before_, &after_}) {
      for (const TreeEntry& entry : tree->entries()) {
        std::string_view path = entry.path;
        if (path.find_first_of("\\\n\r") != std::string::npos) {
          plan_->unnamable.push_back(tree->absolute(path) + ": a backslash or line end in a name");
        } else if (path.size() > kLongestPath) {
          plan_->unnamable.push_back(tree->absolute(path) + ": too long a path");
        }
      }
    }
  }

  // Sorts every entry of the new collection into what the script must do
  // for it.
  bool sortNewEntries(std::string* problem) {
    // The old files that the new collection no longer has, by their bytes:
    // those a file of the new one can be moved from.
    std::unordered_map<uint64_t, std::vector<const TreeEntry*>> movable;
    for (const TreeEntry& entry : before_.entries()) {
      if (!entry.directory && after_.find(keyOf(entry.path)) == nullptr) {
        movable[entry.digest.low ^ entry.size].push_back(&entry);
        renamable_[keyOf(nameOf(entry.path))].push_back(&entry);
      }
    }
    std::vector<const TreeEntry*> wanted;
    for (const TreeEntry& entry : after_.entries()) {
      std::string key = keyOf(entry.path);
      if (excluded(key)) continue;
      const TreeEntry* old = before_.find(key);
      if (entry.directory) {
        if (old == nullptr || !old->directory) {
          newDirectories_.push_back(&entry);
        } else if (nameOf(old->path) != nameOf(entry.path)) {
          renamedDirectories_.push_back(&entry);
        }
        continue;
      }
      plan_->newBytes += entry.size;
      if (old != nullptr && !old->directory && old->size == entry.size &&
          old->digest == entry.digest) {
        if (nameOf(old->path) != nameOf(entry.path)) renamedFiles_.push_back({old, &entry});
        continue;
      }
      wanted.push_back(&entry);
    }
    for (const TreeEntry* entry : wanted) {
      std::string key = keyOf(entry->path);
      // A destination of one name is taken for a directory of the main
      // directory, and "." is never matched.
      if (parentOf(entry->path).empty()) {
        plan_->unnamable.push_back(after_.absolute(entry->path) +
                                   ": no script can put a file directly into the main directory");
      }
      const TreeEntry* old = before_.find(key);
      bool replacing = old != nullptr && !old->directory;
      if (old != nullptr && old->directory) {
        // The directory in its place goes only after everything was moved
        // out of it.
        addShipment(&lateGroups_, entry, false);
        continue;
      }
      std::vector<const TreeEntry*>* sources = nullptr;
      auto found = movable.find(entry->digest.low ^ entry->size);
      if (found != movable.end()) sources = &found->second;
      const TreeEntry* source = takeSource(sources, *entry);
      if (source != nullptr) {
        moves_.push_back(Move{source, entry, replacing});
        movedAway_.insert(source);
        continue;
      }
      if (replacing) {
        std::vector<TuneEdit> edits;
        if (!findEdits(*old, *entry, &edits, problem)) return false;
        if (!edits.empty()) {
          tuneChanges_.push_back(TuneChange{old, std::move(edits)});
          if (nameOf(old->path) != nameOf(entry->path)) renamedFiles_.push_back({old, entry});
          continue;
        }
      }
      bool moved = false;
      if (!findEditedSource(entry, replacing, &moved, problem)) return false;
      if (!moved) addShipment(&shipGroups_, entry, replacing);
    }
    return true;
  }

  // Of the old files with the same bytes, one not taken yet, under the same
  // name where there is one, so that files of one directory can move
  // together.
  const TreeEntry* takeSource(std::vector<const TreeEntry*>* sources, const TreeEntry& target) {
    if (sources == nullptr) return nullptr;
    const TreeEntry* chosen = nullptr;
    size_t at = 0;
    for (size_t i = 0; i < sources->size(); ++i) {
      const TreeEntry* source = (*sources)[i];
      if (source->size != target.size || source->digest != target.digest ||
          movedAway_.count(source) > 0) {
        continue;
      }
      if (chosen == nullptr || (nameOf(source->path) == nameOf(target.path) &&
                                nameOf(chosen->path) != nameOf(target.path))) {
        chosen = source;
        at = i;
      }
    }
    if (chosen != nullptr) sources->erase(sources->begin() + static_cast<std::ptrdiff_t>(at));
    return chosen;
  }

  // A tune moved and edited: an old file of the same name that the new
  // collection no longer has, edited where it stands and then moved.
  bool findEditedSource(const TreeEntry* entry, bool replacing, bool* moved, std::string* problem) {
    auto found = renamable_.find(keyOf(nameOf(entry->path)));
    if (found == renamable_.end()) return true;
    for (const TreeEntry* source : found->second) {
      if (movedAway_.count(source) > 0) continue;
      std::vector<TuneEdit> edits;
      if (!findEdits(*source, *entry, &edits, problem)) return false;
      if (edits.empty()) continue;
      tuneChanges_.push_back(TuneChange{source, std::move(edits)});
      moves_.push_back(Move{source, entry, replacing});
      movedAway_.insert(source);
      *moved = true;
      return true;
    }
    return true;
  }

  bool findEdits(const TreeEntry& old, const TreeEntry& entry, std::vector<TuneEdit>* edits,
                 std::string* problem) {
    edits->clear();
    auto read = [&](const CollectionTree& tree, std::string_view path, std::string* bytes) {
      if (fsys::readWholeFile(system_, tree.absolute(path), bytes)) return true;
      *problem = tree.absolute(path) + ": cannot be read";
      return false;
    };
    std::string before, after;
    if (!read(before_, old.path, &before) || !read(after_, entry.path, &after)) return false;
    if (!findTuneEdits(before, after, before_.release(), edits)) edits->clear();
    return true;
  }

  void addShipment(std::vector<ShipGroup>* groups, const TreeEntry* entry, bool replacing) {
    std::string directory = parentOf(entry->path);
    ShipGroup* group = nullptr;
    if (groups == &lateGroups_) {
      // Files that take a directory's place go one by one.
      groups->push_back(ShipGroup{directory, {}, false});
      group = &groups->back();
    } else {
      auto [at, made] = groupByDirectory_.emplace(keyOf(directory), groups->size());
      if (made) groups->push_back(ShipGroup{directory, {}, false});
      group = &(*groups)[at->second];
    }
    group->files.push_back(entry);
    group->replacing = group->replacing || replacing;
  }

  void writeHeader() {
    char previous[16], resulting[16];
    formatVersion(before_.release(), previous, sizeof previous);
    formatVersion(after_.release(), resulting, sizeof resulting);
    text_.comment("ZARC update " + std::to_string(plan_->number) + ": release " + previous +
                  " to " + resulting + ".");
    text_.comment("Written by zarc-make-update from the collection as released and as it is");
    text_.comment("to be, and checked by this update's own dry run before it was shipped.");
    plan_->script += std::string("#PreviousVersion: ") + previous + "\n";
    plan_->script += std::string("#ResultingVersion: ") + resulting + "\n";
  }

  void writeTuneEdits() {
    text_.section("Tune information that changed.");
    for (size_t order = 0; order < kEditOrderCount; ++order) {
      for (const TuneChange& change : tuneChanges_) {
        for (const TuneEdit& edit : change.edits) {
          if (edit.kind == kEditOrder[order])
            text_.entry(edit.kind, change.file->path, edit.values);
        }
      }
    }
  }

  void writeFileDeletions() {
    text_.section("Files that are no longer part of the collection.");
    for (const TreeEntry& entry : before_.entries()) {
      if (entry.directory || movedAway_.count(&entry) > 0) continue;
      if (!isFileIn(after_, keyOf(entry.path)) || excluded(keyOf(entry.path))) {
        text_.entry(keyword::kDelete, entry.path);
      }
    }
  }

  // A name that is free in `directory` in both collections.
  std::string temporaryName(const std::string& directory) {
    for (;;) {
      std::string name = "zarc-update-" + std::to_string(plan_->number) + "-" +
                         std::to_string(++temporaries_) + ".tmp";
      std::string key = keyOf(childOf(directory, name));
      if (before_.find(key) == nullptr && after_.find(key) == nullptr) return name;
    }
  }

  // A name cannot take another letter case in place: the update tool finds
  // the old name for the new one. The file goes to a free name and back.
  void writeFileCaseRenames() {
    text_.section("Files whose names change in letter case alone.");
    for (const auto& [old, entry] : renamedFiles_) {
      std::string temporary = childOf(parentOf(old->path), temporaryName(parentOf(old->path)));
      text_.move(keyword::kMove, old->path, temporary);
      text_.move(keyword::kMove, temporary, entry->path);
    }
  }

  void writeNewDirectories() {
    text_.section("New directories.");
    for (const TreeEntry* entry : newDirectories_) text_.entry(keyword::kMkdir, entry->path);
  }

  // Moves the files of an old directory with one entry where every file
  // still in it goes to one directory under its own name.
  void writeMoves() {
    text_.section("Files that moved, and files this update brings.");
    std::map<std::string, std::vector<const Move*>> byDirectory;
    for (const Move& move : moves_) byDirectory[parentOf(move.source->path)].push_back(&move);
    // The directories whose files all go to one directory under their names,
    // by their keys.
    struct DirectoryMove {
      std::string source;
      std::string target;
      const std::vector<const Move*>* moves;
      bool replacing;
    };
    std::map<std::string, DirectoryMove> pending;
    for (const auto& [directory, moves] : byDirectory) {
      if (moves.size() < 2) continue;
      std::string target = parentOf(moves.front()->target->path);
      bool together = true;
      bool replacing = false;
      for (const Move* move : moves) {
        together = together && keyOf(parentOf(move->target->path)) == keyOf(target) &&
                   nameOf(move->source->path) == nameOf(move->target->path);
        replacing = replacing || move->replacing;
      }
      if (!together || filesStayingIn(directory) != moves.size()) continue;
      pending.emplace(keyOf(directory), DirectoryMove{directory, target, &moves, replacing});
    }
    // A directory's move takes every file in it, so one that receives a
    // directory's files must have moved its own out first. Directories that
    // would wait for each other move their files one by one.
    std::set<const Move*> done;
    for (bool progress = true; progress;) {
      progress = false;
      for (auto at = pending.begin(); at != pending.end();) {
        const DirectoryMove& move = at->second;
        if (pending.count(keyOf(move.target)) > 0) {
          ++at;
          continue;
        }
        text_.move(move.replacing ? keyword::kReplace : keyword::kMove, move.source,
                   move.target + "/");
        done.insert(move.moves->begin(), move.moves->end());
        at = pending.erase(at);
        progress = true;
      }
    }
    for (const Move& move : moves_) {
      if (done.count(&move) > 0) continue;
      text_.move(move.replacing ? keyword::kReplace : keyword::kMove, move.source->path,
                 move.target->path);
    }
  }

  // How many files of the old directory are still there when the moves
  // begin: all but those deleted before.
  size_t filesStayingIn(const std::string& directory) {
    if (staying_.empty()) {
      for (const TreeEntry& entry : before_.entries()) {
        if (entry.directory) continue;
        if (movedAway_.count(&entry) > 0 || isFileIn(after_, keyOf(entry.path))) {
          ++staying_[parentOf(entry.path)];
        }
      }
    }
    auto found = staying_.find(directory);
    return found == staying_.end() ? 0 : found->second;
  }

  std::string archiveDirectory() const {
    std::string name = plan_->scriptName;
    return "update/" + name.substr(0, name.size() - 4);
  }

  void writeShipments(const std::vector<ShipGroup>& groups) {
    if (groups.empty()) return;
    if (shipGroupsWritten_ == 0) plan_->archiveDirectories.push_back(archiveDirectory());
    for (const ShipGroup& group : groups) {
      char number[16];
      std::snprintf(number, sizeof number, "%03d", ++shipGroupsWritten_);
      std::string directory = archiveDirectory() + "/" + number;
      plan_->archiveDirectories.push_back(directory);
      for (const TreeEntry* file : group.files) {
        plan_->shipments.push_back(Shipment{directory + "/" + nameOf(file->path),
                                            after_.absolute(file->path), file->size});
        plan_->shippedBytes += file->size;
      }
      KeywordKind kind = group.replacing ? keyword::kReplace : keyword::kMove;
      if (group.files.size() == 1) {
        text_.move(kind, directory + "/" + nameOf(group.files[0]->path), group.files[0]->path);
      } else {
        text_.move(kind, directory, group.directory + "/");
      }
    }
  }

  void writeDirectoryDeletions() {
    text_.section("Directories that are no longer part of the collection.");
    const std::vector<TreeEntry>& entries = before_.entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (entry->directory && !isDirectoryIn(after_, keyOf(entry->path))) {
        text_.entry(keyword::kDelete, entry->path);
      }
    }
  }

  // A directory whose name changes in letter case alone is emptied into a
  // free name beside it, with all its subdirectories, and made anew.
  void writeDirectoryCaseRenames() {
    text_.section("Directories whose names change in letter case alone.");
    std::vector<std::string> done;
    for (const TreeEntry* renamed : renamedDirectories_) {
      std::string key = keyOf(renamed->path);
      bool inner = false;
      for (const std::string& outer : done) {
        inner = inner || key.compare(0, outer.size() + 1, outer + "/") == 0;
      }
      if (inner) continue;
      done.push_back(key);
      // The directory and those below it, parents first, relative to it,
      // and whether files stand in each.
      std::vector<std::string> below = {""};
      std::set<std::string> withFiles;
      for (const TreeEntry& entry : after_.entries()) {
        std::string entryKey = keyOf(entry.path);
        if (entryKey.compare(0, key.size() + 1, key + "/") != 0 || excluded(entryKey)) continue;
        std::string relative(entry.path.substr(renamed->path.size() + 1));
        if (entry.directory) {
          below.push_back(relative);
        } else {
          withFiles.insert(parentOf(relative));
        }
      }
      std::string parent = parentOf(renamed->path);
      std::string temporary = childOf(parent, temporaryName(parent));
      auto at = [](const std::string& top, const std::string& relative) {
        return relative.empty() ? top : top + "/" + relative;
      };
      std::string path(renamed->path);
      rebuild(below, withFiles, path, temporary, at);
      rebuild(below, withFiles, temporary, path, at);
    }
  }

  template <typename At>
  void rebuild(const std::vector<std::string>& below, const std::set<std::string>& withFiles,
               const std::string& from, const std::string& to, At at) {
    // Written from the names the directory has now to the temporary one,
    // and back under the new collection's names.
    for (const std::string& relative : below) text_.entry(keyword::kMkdir, at(to, relative));
    for (const std::string& relative : below) {
      if (withFiles.count(relative) > 0) {
        text_.move(keyword::kMove, at(from, relative), at(to, relative) + "/");
      }
    }
    for (auto relative = below.rbegin(); relative != below.rend(); ++relative) {
      text_.entry(keyword::kDelete, at(from, *relative));
    }
  }

  fsys::FileSystem& system_;
  const CollectionTree& before_;
  const CollectionTree& after_;
  UpdatePlan* plan_;
  ScriptText text_;

  std::vector<const TreeEntry*> newDirectories_;
  std::vector<const TreeEntry*> renamedDirectories_;
  std::vector<std::pair<const TreeEntry*, const TreeEntry*>> renamedFiles_;
  std::vector<Move> moves_;
  std::set<const TreeEntry*> movedAway_;
  // The old files that the new collection no longer has, by their names.
  std::unordered_map<std::string, std::vector<const TreeEntry*>> renamable_;
  std::vector<TuneChange> tuneChanges_;
  std::vector<ShipGroup> shipGroups_;
  std::vector<ShipGroup> lateGroups_;
  std::unordered_map<std::string, size_t> groupByDirectory_;
  std::unordered_map<std::string, size_t> staying_;
  int shipGroupsWritten_ = 0;
  int temporaries_ = 0;
};

}  // namespace

bool planUpdate(fsys::FileSystem& system, const CollectionTree& before, const CollectionTree& after,
                int number, UpdatePlan* plan, std::string* problem) {
  plan->number = number;
  plan->scriptName = updateScriptName(number);
  plan->excludedNewScript = keyOf(after.documents() + "/" + plan->scriptName);
  plan->archiveDirectories = {"update"};
  return Planner(system, before, after, plan).plan(problem);
}

}  // namespace makeupdate
