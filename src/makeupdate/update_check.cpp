#include "makeupdate/update_check.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "collection/directory_cache.h"
#include "collection/file_operations.h"
#include "driver/command_line.h"
#include "driver/dry_run.h"
#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "makeupdate/unpacked_archive.h"

namespace makeupdate {

namespace {

// What the dry run leaves at one path.
struct Predicted {
  bool directory = false;
  uint64_t size = 0;
  uint64_t hash = 0;
  mode_t permissions = 0;
};

bool readPredicted(fsys::FileSystem& view, const std::string& path, Predicted* predicted) {
  fsys::FileStatus status;
  if (!view.status(path.c_str(), false, &status)) return false;
  predicted->directory = status.isDirectory;
  predicted->permissions = status.permissions & 07777;
  if (predicted->directory) return true;
  fsys::File file;
  if (!file.open(view, path.c_str(), fsys::File::Mode::kRead)) return false;
  std::vector<uint8_t> block(1 << 16);
  predicted->hash = hashOf(nullptr, 0);
  predicted->size = 0;
  for (;;) {
    uint64_t count = file.read(block.data(), block.size());
    predicted->hash = hashOf(block.data(), count, predicted->hash);
    predicted->size += count;
    if (count < block.size()) break;
  }
  bool failed = file.failed();
  file.close();
  return !failed;
}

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
  std::streambuf* savedOut = std::cout.rdbuf(printed.rdbuf());
  std::streambuf* savedErr = std::cerr.rdbuf(printed.rdbuf());
  {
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

CheckOutcome checkUpdate(fsys::FileSystem& disk, const CollectionTree& before,
                         const CollectionTree& after, const UpdatePlan& plan) {
  UnpackedArchive archive(disk, before.root());
  for (const std::string& directory : plan.archiveDirectories) archive.addDirectory(directory);
  archive.addFile("update/" + plan.scriptName, plan.script);
  for (const Shipment& shipment : plan.shipments) {
    archive.addCopy(shipment.archivePath, shipment.source);
  }
  CheckOutcome outcome;
  dryRun(archive, &outcome, [&](fsys::DryRunView& view) {
    std::string root = before.root();
    std::string excluded = root + "/update";
    // What the run changed, by path; every other path holds what the old
    // collection holds.
    std::map<std::string, Predicted> changed;
    std::map<std::string, bool> removed;
    std::map<std::string, bool> touched;
    for (const fsys::DryRunView::Change& change :
         view.changesBelow(root.c_str(), excluded.c_str())) {
      std::string path = change.path;
      if (!path.empty() && path.back() == '/') path.pop_back();
      touched[path] = true;
      if (change.mark == '-') {
        removed[path] = true;
        continue;
      }
      Predicted predicted;
      if (!readPredicted(view, root + "/" + path, &predicted)) {
        outcome.differences.push_back("? " + path);
        continue;
      }
      changed[path] = predicted;
    }
    // The run puts its script into DOCUMENTS.
    std::string script = before.documents() + "/" + plan.scriptName;
    auto scriptCopy = changed.find(script);
    // A run that logs errors leaves its script where it is; the errors say
    // enough.
    if (outcome.errors != 0) {
      if (scriptCopy != changed.end()) changed.erase(scriptCopy);
    } else if (scriptCopy == changed.end() ||
               scriptCopy->second.hash != hashOf(plan.script.data(), plan.script.size()) ||
               scriptCopy->second.size != plan.script.size()) {
      outcome.differences.push_back("- " + script);
    } else {
      changed.erase(scriptCopy);
    }
    auto heldBefore = [&](const std::string& path) -> const TreeEntry* {
      const TreeEntry* entry = before.find(keyOf(path));
      return entry != nullptr && entry->path == path && removed.count(path) == 0 ? entry : nullptr;
    };
    for (const TreeEntry& entry : after.entries()) {
      if (keyOf(entry.path) == plan.excludedNewScript) continue;
      Predicted predicted;
      auto found = changed.find(entry.path);
      if (found != changed.end()) {
        predicted = found->second;
        changed.erase(found);
      } else if (const TreeEntry* old = heldBefore(entry.path)) {
        predicted = Predicted{old->directory, old->size, old->hash, old->permissions};
      } else {
        outcome.differences.push_back("- " + entry.path);
        continue;
      }
      if (predicted.directory != entry.directory ||
          (!entry.directory && (predicted.size != entry.size || predicted.hash != entry.hash))) {
        outcome.differences.push_back("M " + entry.path);
      } else if (!entry.directory && predicted.permissions != entry.permissions) {
        outcome.permissions.push_back(entry.path + ": " + octal(entry.permissions) + " in NEW, " +
                                      octal(predicted.permissions) + " after the update");
      }
    }
    for (const auto& [path, predicted] : changed) outcome.differences.push_back("+ " + path);
    for (const TreeEntry& entry : before.entries()) {
      if (heldBefore(entry.path) == nullptr || touched.count(entry.path) > 0) continue;
      const TreeEntry* now = after.find(keyOf(entry.path));
      if (now == nullptr || now->path != entry.path)
        outcome.differences.push_back("+ " + entry.path);
    }
  });
  return outcome;
}

}  // namespace makeupdate
