/*
 * Rehearses an update in memory and reports where its result departs from the new collection. The
 * planned archive is laid over the old collection, the update runs on it as a dry run, and the
 * view it leaves is walked change by change while that view still exists. Each change is held
 * against the plan's sorted lists, and expected paths the run never touched are added afterwards.
 * A run that fails to start skips the comparison, so its outcome carries only errors, notes and
 * output.
 */
#include "makeupdate/update_check.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "collection/directory_cache.h"
#include "collection/file_operations.h"
#include "driver/command_line.h"
#include "driver/dry_run.h"
#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "makeupdate/unpacked_archive.h"
#include "undo/whole_files.h"

namespace makeupdate {

namespace {

// What the dry run leaves at one path.
struct Predicted {
  bool directory = false;
  uint64_t size = 0;
  Digest digest;
  mode_t permissions = 0;
};

// What `path` holds in `files`: its kind, permission bits, and for a file
// its size and digest.
bool readPredicted(fsys::FileSystem& files, const std::string& path, Predicted* predicted) {
  fsys::FileStatus status;
  if (!files.status(path.c_str(), false, &status)) return false;
  predicted->directory = status.isDirectory;
  // Masks off the file type bits, so that 0100644 is compared as 0644.
  predicted->permissions = status.permissions & 07777;
  if (predicted->directory) return true;
  std::string bytes;
  if (!fsys::readWholeFile(files, path, &bytes)) return false;
  predicted->size = bytes.size();
  predicted->digest = digestOf(bytes.data(), bytes.size());
  return true;
}

// Pads to four octal digits: a mode of decimal 420 gives "0644".
std::string octal(mode_t permissions) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(permissions));
  return text;
}

// Runs the update's dry run on `archive`, its output kept in `outcome`;
// returns the view of the collection it leaves through `predict`.
template <typename Predict>
void dryRun(UnpackedArchive& archive, CheckOutcome* outcome, Predict predict) {
  CommandLine options;
  options.dryRun = true;
  std::ostringstream printed;
  // Both streams go into one buffer, so normal and error output keep the order in which they were
  // printed. They must be restored before `printed` goes out of scope.
  std::streambuf* savedOut = std::cout.rdbuf(printed.rdbuf());
  std::streambuf* savedErr = std::cerr.rdbuf(printed.rdbuf());
  {
    // `run` outlives the inner block because `predict` still reads its view after the cache and
    // the context are gone.
    DryRun run(archive);
    {
      dircache::CachingFileSystem cache(run.view());
      RunContext context(cache, options, "zarc-update");
      context.dryRun = &run;
      int status = 0;
      if (startUp(&context, &status)) {
        runUpdate(&context);
        outcome->ran = true;
      }
      outcome->errors = context.errorCount;
      // The predicted log exists only in the dry run's view, so its bytes are taken while `run` is
      // alive.
      if (context.errorCount != 0)
        run.view().writtenBytes(context.errorLogName.text(), &outcome->log);
      outcome->notes = context.writerNotes;
    }
    releaseCopyBuffer();
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);
    outcome->output = printed.str();
    if (outcome->ran) predict(run.view());
  }
}

}  // namespace

// The archive is given a pointer to `plan.script`, so the plan has to stay unchanged until the dry
// run is over.
CheckOutcome checkUpdate(fsys::FileSystem& disk, const UpdatePlan& plan) {
  UnpackedArchive archive(disk, plan.oldRoot);
  for (const std::string& directory : plan.archiveDirectories) archive.addDirectory(directory);
  archive.addFile("update/" + plan.scriptName, &plan.script);
  for (const Shipment& shipment : plan.shipments) {
    archive.addCopy(shipment.archivePath, shipment.source);
  }
  CheckOutcome outcome;
  dryRun(archive, &outcome, [&](fsys::DryRunView& view) {
    const std::string& root = plan.oldRoot;
    // The unpacked archive lies below this directory and belongs to neither collection's
    // comparison.
    std::string excluded = root + "/update";
    std::string script = plan.oldDocuments + "/" + plan.scriptName;
    std::vector<bool> seen(plan.expected.size(), false);
    auto expectedAt = [&](const std::string& path, bool mark) -> const UpdatePlan::Expected* {
      // Relies on `plan.expected` being sorted by path. The position found doubles as the index
      // into `seen`.
      auto found = std::lower_bound(plan.expected.begin(), plan.expected.end(), path,
                                    [](const UpdatePlan::Expected& entry,
                                       const std::string& wanted) { return entry.path < wanted; });
      if (found == plan.expected.end() || found->path != path) return nullptr;
      if (mark) seen[static_cast<size_t>(found - plan.expected.begin())] = true;
      return &*found;
    };
    // `samePaths` keeps sorted hashes of the paths, not the paths, so it answers only whether a
    // path is listed.
    auto holdsAsBefore = [&](const std::string& path) {
      return std::binary_search(plan.samePaths.begin(), plan.samePaths.end(),
                                hashOf(path.data(), path.size()));
    };
    auto permissionsDiffer = [&](const std::string& path, mode_t wanted, mode_t left) {
      if (wanted == left) return;
      outcome.permissions.push_back(path + ": " + octal(wanted) + " in NEW, " + octal(left) +
                                    " after the update");
    };
    // The paths the run changed where the new collection holds what the
    // old one holds; their permission bits are told by what the run left.
    std::set<std::string> sameButTouched;
    std::vector<std::string> removed;
    bool scriptCopied = false;
    for (const fsys::DryRunView::Change& change :
         view.changesBelow(root.c_str(), excluded.c_str())) {
      std::string path = change.path;
      if (!path.empty() && path.back() == '/') path.pop_back();
      // A name whose kind changed is listed as gone and as made.
      if (change.mark == '-') {
        // Removals wait until the loop ends, since only then is `sameButTouched` complete and a
        // path removed and made again can be told from a lost one.
        removed.push_back(path);
        continue;
      }
      const UpdatePlan::Expected* expected = expectedAt(path, true);
      bool same = expected == nullptr && holdsAsBefore(path);
      if (same) sameButTouched.insert(path);
      Predicted predicted;
      if (!readPredicted(view, root + "/" + path, &predicted)) {
        // A changed path that cannot be read back gets "?", which fails the check like the other
        // marks.
        outcome.differences.push_back("? " + path);
        continue;
      }
      // The run puts its script into DOCUMENTS, unless it logs errors,
      // which say enough.
      if (path == script) {
        scriptCopied = true;
        if (outcome.errors == 0 &&
            (predicted.size != plan.script.size() ||
             predicted.digest != digestOf(plan.script.data(), plan.script.size()))) {
          outcome.differences.push_back("M " + path);
        }
        continue;
      }
      Predicted wanted;
      if (expected != nullptr) {
        // For a path in `expected` the plan holds size, digest and bits. For one that stays the
        // same it holds only a hash, so the file is read from the new collection on disk. A path
        // in neither list is one too many.
        wanted =
            Predicted{expected->directory, expected->size, expected->digest, expected->permissions};
      } else if (!same || !readPredicted(disk, plan.newRoot + "/" + path, &wanted)) {
        outcome.differences.push_back("+ " + path);
        continue;
      }
      if (predicted.directory != wanted.directory ||
          (!wanted.directory &&
           (predicted.size != wanted.size || predicted.digest != wanted.digest))) {
        outcome.differences.push_back("M " + path);
      } else if (!wanted.directory) {
        permissionsDiffer(path, wanted.permissions, predicted.permissions);
      }
    }
    for (const std::string& path : removed) {
      // What the new collection has at the path is told by what the run
      // made there, or missed below.
      if (expectedAt(path, false) != nullptr) continue;
      // A path both collections share may vanish only if the run made it again. Another path must
      // be listed in `goneFromOld`, or its removal is reported.
      if (holdsAsBefore(path)
              ? sameButTouched.count(path) == 0
              : !std::binary_search(plan.goneFromOld.begin(), plan.goneFromOld.end(),
                                    hashOf(path.data(), path.size()))) {
        outcome.differences.push_back("- " + path);
      }
    }
    for (size_t i = 0; i < plan.expected.size(); ++i) {
      // No change reached this path, so the old state stands: "- " if the old collection had
      // nothing under that name, "M " if it had something else there.
      if (seen[i]) continue;
      const UpdatePlan::Expected& missed = plan.expected[i];
      outcome.differences.push_back((missed.before == UpdatePlan::Before::kNothing ? "- " : "M ") +
                                    missed.path);
    }
    if (outcome.errors == 0 && !scriptCopied) outcome.differences.push_back("- " + script);
    for (const UpdatePlan::PermissionChange& change : plan.samePathPermissions) {
      // An untouched file keeps its old bits, so the plan's two values suffice. Touched files were
      // compared above with the bits the run left.
      if (sameButTouched.count(change.path) == 0) {
        permissionsDiffer(change.path, change.after, change.before);
      }
    }
    // Skips the two-character mark to order by path, so "M a" comes before "- b".
    std::sort(outcome.differences.begin(), outcome.differences.end(),
              [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });
    std::sort(outcome.permissions.begin(), outcome.permissions.end());
  });
  return outcome;
}

}  // namespace makeupdate
