/*
 * Turns the command line into an update archive. runMakeUpdate() parses the arguments, and
 * UpdateMaker::make() then reads both trees, plans the update, has its dry run checked and only
 * after a pass writes the archive. Problems with the input, and failed writes, end in kBadInput; a
 * check that does not give NEW ends in kNotEqual. The archive is built under a temporary name
 * beside OUT and renamed as the last step, so a failure on the way leaves no OUT behind.
 */
#include "makeupdate/make_update.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/tool.h"
#include "fs/lexical_path.h"
#include "makeupdate/collection_tree.h"
#include "makeupdate/update_check.h"
#include "makeupdate/update_plan.h"
#include "undo/whole_files.h"

namespace makeupdate {

namespace {

constexpr char kUsageText[] =
    "Usage: zarc-make-update [OPTION]... OLD NEW OUT\n"
    "Writes the ZARC update that turns the collection OLD into NEW: the script\n"
    "update/UpdateNN.zrc and the files it brings, under OUT, which must not exist.\n"
    "The update is checked by its own dry run on OLD before anything is written.\n"
    "\n"
    "      --with-tool  copy the zarc-update installed beside this program into\n"
    "                   OUT/update\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when the update was written, 1 when its dry run does not give\n"
    "NEW (nothing is written), 2 when the command line or a tree cannot be used.\n";

// Follows a command-line error on the error stream; the full text is printed only on request.
constexpr char kUsageHint[] =
    "Usage: zarc-make-update [OPTION]... OLD NEW OUT\n"
    "Try 'zarc-make-update --help'.\n";

// Differing paths shown when the check fails; the rest are counted.
constexpr size_t kMostDifferencesShown = 100;

// Reads errno, so it must be called before anything else that may change it. An errno of 0 is
// shown as EIO rather than as success.
std::string systemError() { return std::strerror(errno != 0 ? errno : EIO); }

// Works from the right, so that an insertion does not shift the places still to come: 1234567
// becomes 1234,567 and then 1,234,567.
std::string grouped(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string versionText(Version version) {
  char text[16];
  formatVersion(version, text, sizeof text);
  return text;
}

// Removes what a failed write left of the archive, deepest first.
void removeTree(fsys::FileSystem& system, const std::string& path) {
  fsys::FileStatus status;
  // Links are not followed: a symbolic link is removed itself, and what it points to stays.
  if (!fsys::status(system, path.c_str(), false, &status)) return;
  if (!status.isDirectory) {
    fsys::removeFile(system, path.c_str());
    return;
  }
  // The names are gathered and the listing closed before anything is removed, so the directory
  // does not change while it is being read. Results are ignored, as the caller already reports the
  // failure that led here.
  std::vector<std::string> names;
  {
    fsys::DirectoryListing listing(system, path.c_str());
    while (const char* name = listing.next()) {
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
    }
  }
  for (const std::string& name : names) removeTree(system, path + "/" + name);
  fsys::removeDirectory(system, path.c_str());
}

// Writes `count` bytes into the new file `path`.
bool writeNewFile(fsys::FileSystem& system, const std::string& path, const void* bytes,
                  uint64_t count, mode_t permissions) {
  std::unique_ptr<fsys::OpenFile> file = system.open(path.c_str(), fsys::OpenMode::kCreateNew);
  if (file == nullptr) return false;
  // Permissions are set on the open file before its bytes go in, rather than left to how it was
  // created.
  bool written = file->setPermissions(permissions) && file->write(bytes, count);
  // close() stands first so that it runs even after a failed write, and its own failure counts
  // too, as a write error may show only there.
  return file->close() && written;
}

// Flushes a file written before. Flushed after all were written, most find
// their data already on the device.
bool flushFile(fsys::FileSystem& system, const std::string& path) {
  std::unique_ptr<fsys::OpenFile> file = system.open(path.c_str(), fsys::OpenMode::kRead);
  if (file == nullptr) return false;
  bool flushed = file->sync();
  return file->close() && flushed;
}

// Holds the whole file in memory while copying. An `expectedSize` of UINT64_MAX means that no size
// is known and any will do.
bool copyNewFile(fsys::FileSystem& system, const std::string& from, const std::string& to,
                 uint64_t expectedSize, mode_t permissions) {
  std::string bytes;
  if (!fsys::readWholeFile(system, from, &bytes)) return false;
  // A file that changed since it was compared would ship unchecked bytes.
  if (expectedSize != UINT64_MAX && bytes.size() != expectedSize) {
    // No system call failed here, so errno is set by hand for the message that write() makes from
    // it.
    errno = ESTALE;
    return false;
  }
  return writeNewFile(system, to, bytes.data(), bytes.size(), permissions);
}

// One run, from the options to the exit status. make() is meant to be called once per object, as
// the trees and the plan are filled on the way and not reset. The options are held by reference
// and must outlive it.
class UpdateMaker {
 public:
  UpdateMaker(fsys::FileSystem& system, const MakeOptions& options, std::ostream& out,
              std::ostream& err)
      : system_(system), options_(options), out_(out), err_(err) {}

  // The steps run from cheap to costly: OUT is checked before the trees are read, and nothing is
  // written until the dry run has passed.
  int make() {
    fsys::FileStatus status;
    // Looked up without following links, so even a symbolic link that leads nowhere counts as
    // existing.
    if (fsys::status(system_, options_.outPath.c_str(), false, &status)) {
      return refuse(options_.outPath +
                    ": exists already; the update is written only to a new "
                    "path");
    }
    std::string out = absolute(options_.outPath);
    for (const std::string& tree : {options_.oldRoot, options_.newRoot}) {
      std::string root = absolute(tree);
      // The slash is part of the comparison, so that /data/newer does not count as inside
      // /data/new, while /data/new/out does.
      if (out.compare(0, root.size() + 1, root + "/") == 0) {
        return refuse(options_.outPath + ": lies inside " + tree +
                      ", which the update must leave as it is");
      }
    }
    std::string problem;
    // The chain stops at the first failure, whose text is then in `problem`. Only OLD must hold an
    // update script, since the new update's number follows from it.
    if (!before_.read(system_, absolute(options_.oldRoot), &problem) ||
        !before_.readDocuments(system_, true, &problem) ||
        !after_.read(system_, absolute(options_.newRoot), &problem) ||
        !after_.readDocuments(system_, false, &problem)) {
      return refuse(problem);
    }
    // Links are followed here, so the installed tool may be a symbolic link to the program.
    if (!options_.toolPath.empty() &&
        !(fsys::status(system_, options_.toolPath.c_str(), true, &status) && status.isRegular)) {
      return refuse(options_.toolPath + ": no zarc-update to copy with --with-tool");
    }
    // With Update12 the newest in OLD, this plans number 13. readDocuments() has refused a tree
    // already at the highest number, so the sum stays in range.
    if (!planUpdate(system_, before_, after_, before_.newestUpdate() + 1, &plan_, &problem)) {
      return refuse(problem);
    }
    // The check needs only what the plan keeps of the two collections, and
    // the dry run the room.
    oldRelease_ = before_.release();
    newRelease_ = after_.release();
    // The entries' paths are views into the trees' text, so nothing below may use an entry or a
    // path taken from one.
    before_.clear();
    after_.clear();
    CheckOutcome check = checkUpdate(system_, plan_);
    // Printed before the verdict, so the figures also appear when the check fails.
    report(check);
    if (!check.passed()) return failed(check);
    if (!write(&problem)) return refuse(problem);
    out_ << "Written: " << options_.outPath << "\n";
    return kMade;
  }

 private:
  std::string absolute(const std::string& path) {
    return lexicallyAbsolute(system_.workingDirectory(), path.c_str());
  }

  // Returns the exit status, so that a caller can report and leave in one statement.
  int refuse(const std::string& problem) {
    err_ << "zarc-make-update: " << problem << "\n";
    return kBadInput;
  }

  void report(const CheckOutcome& check) {
    out_ << "Update " << plan_.number << " takes the collection from release "
         << versionText(oldRelease_) << " to " << versionText(newRelease_) << ".\n";
    uint64_t total = 0;
    for (uint64_t count : plan_.entries) total += count;
    out_ << "Script update/" << plan_.scriptName << ": " << grouped(total)
         << (total == 1 ? " entry" : " entries") << "\n";
    // `entries` and `keywordTable` share one index, the kind of script entry; kinds the script
    // does not use are left out.
    for (int kind = 0; kind < kKeywordCount; ++kind) {
      if (plan_.entries[kind] == 0) continue;
      char line[64];
      std::snprintf(line, sizeof line, "  %-10s %8s\n", keywordTable[kind],
                    grouped(plan_.entries[kind]).c_str());
      out_ << line;
    }
    if (plan_.empty()) out_ << "The update is empty: OLD and NEW hold the same files.\n";
    char share[32];
    // A NEW without any bytes would divide by zero and shows 0.0%. The factor 100.0 comes first to
    // make the division one of doubles: 250 of 1000 bytes gives 25.0%.
    std::snprintf(share, sizeof share, "%.1f%%",
                  plan_.newBytes == 0 ? 0.0 : 100.0 * plan_.shippedBytes / plan_.newBytes);
    out_ << "Files shipped: " << grouped(plan_.shipments.size()) << ", "
         << grouped(plan_.shippedBytes) << " bytes of the " << grouped(plan_.newBytes)
         << " bytes NEW holds (" << share << ").\n";
    // Told for information only: the lines do not by themselves change the exit status.
    if (!check.permissions.empty()) {
      out_ << "Permission bits, which no script can carry (" << check.permissions.size()
           << (check.permissions.size() == 1 ? " file" : " files") << "):\n";
      for (const std::string& line : check.permissions) out_ << "  " << line << "\n";
    }
    if (check.passed()) {
      out_ << "Checked: the update's dry run on OLD gives NEW, with 0 errors.\n";
    }
  }

  int failed(const CheckOutcome& check) {
    err_ << "zarc-make-update: the update's dry run on OLD does not give NEW; nothing was "
            "written.\n";
    // A dry run that never got going has no result to compare, so its own output is all there is
    // to show.
    if (!check.ran) {
      err_ << "The dry run stopped at its start-up checks:\n" << check.output;
      return kNotEqual;
    }
    for (const std::string& path : plan_.unnamable) {
      err_ << "  Not expressible: " << path << "\n";
    }
    if (check.errors != 0) {
      err_ << "  The dry run logs " << check.errors << (check.errors == 1 ? " error" : " errors")
           << ":\n"
           << check.log;
    }
    for (const std::string& note : check.notes) err_ << "  Note: " << note << "\n";
    if (!check.differences.empty()) {
      err_ << "Paths where the dry run's result (+) and NEW (-) differ, M for bytes:\n";
    }
    for (size_t i = 0; i < check.differences.size() && i < kMostDifferencesShown; ++i) {
      err_ << "  " << check.differences[i] << "\n";
    }
    // With 130 differences, 100 are listed and this line says "and 30 more".
    if (check.differences.size() > kMostDifferencesShown) {
      err_ << "  and " << check.differences.size() - kMostDifferencesShown << " more\n";
    }
    return kNotEqual;
  }

  // Writes the archive beside OUT and gives it OUT's name at the end, so
  // that OUT never stands half-written.
  bool write(std::string* problem) {
    std::string out = absolute(options_.outPath);
    // For /data/out and process 4711 this is /data/.out.partial-4711. Standing in OUT's own
    // directory, it can take the final name by a rename, and the process number keeps two runs at
    // once apart.
    std::string partial = parentOf(out) + "/." + nameOf(out) + ".partial-" +
                          std::to_string(static_cast<long>(getpid()));
    // Returns without removing anything: a directory already there under this name was not made by
    // this run.
    if (!fsys::makeDirectory(system_, partial.c_str())) {
      *problem = partial + ": cannot be made: " + systemError();
      return false;
    }
    // Each step is taken only while all before it succeeded.
    std::string failedAt;
    std::vector<std::string> written;
    // Runs `make` unless an earlier step failed, and notes the first path that did. As later steps
    // are then skipped, errno still holds that failure's reason when the message is made. Only
    // files go on the list to be flushed.
    auto step = [&](const std::string& path, bool isFile, auto make) {
      if (!failedAt.empty()) return;
      if (!make()) {
        failedAt = path;
      } else if (isFile) {
        written.push_back(path);
      }
    };
    // Directories come before the files that go into them; the plan's list must include update,
    // where the script is written.
    for (const std::string& directory : plan_.archiveDirectories) {
      std::string path = partial + "/" + directory;
      step(path, false, [&] { return fsys::makeDirectory(system_, path.c_str()); });
    }
    std::string script = partial + "/update/" + plan_.scriptName;
    step(script, true, [&] {
      return writeNewFile(system_, script, plan_.script.data(), plan_.script.size(), 0644);
    });
    // Each file ships with mode 0644 whatever its source has, and only while it still has the size
    // the plan recorded.
    for (const Shipment& shipment : plan_.shipments) {
      std::string path = partial + "/" + shipment.archivePath;
      step(path, true,
           [&] { return copyNewFile(system_, shipment.source, path, shipment.size, 0644); });
    }
    // The tool gets mode 0755 so that it can be run from the archive. The plan holds no size for
    // it, hence UINT64_MAX.
    if (!options_.toolPath.empty()) {
      std::string path = partial + "/update/zarc-update";
      step(path, true,
           [&] { return copyNewFile(system_, options_.toolPath, path, UINT64_MAX, 0755); });
    }
    // A power failure must not leave an archive whose names stand but whose
    // bytes never reached the device.
    for (const std::string& path : written) {
      if (failedAt.empty() && !flushFile(system_, path)) failedAt = path;
    }
    // Comes after the flushes, so the final name never stands for bytes not yet flushed. An OUT
    // that has appeared since the check in make() makes the rename fail instead of being replaced.
    if (failedAt.empty() && !fsys::renameNoReplace(system_, partial.c_str(), out.c_str())) {
      failedAt = out;
    }
    if (failedAt.empty()) return true;
    *problem = failedAt + ": cannot be written: " + systemError();
    // The message is made before this, as the removal may change errno.
    removeTree(system_, partial);
    return false;
  }

  fsys::FileSystem& system_;
  const MakeOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  CollectionTree before_;
  CollectionTree after_;
  Version oldRelease_ = 0;
  Version newRelease_ = 0;
  UpdatePlan plan_;
};

}  // namespace

int makeUpdate(fsys::FileSystem& system, const MakeOptions& options, std::ostream& out,
               std::ostream& err) {
  return UpdateMaker(system, options, out, err).make();
}

// Arguments are taken from left to right, and the first that settles the run ends it: --help after
// an unknown option is not reached. Options may stand between the operands.
int runMakeUpdate(int argc, char** argv, fsys::FileSystem& system,
                  const std::string& programDirectory, std::ostream& out, std::ostream& err) {
  std::vector<std::string> operands;
  bool withTool = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A lone "-" counts as an operand, and so does everything after "--", which lets a path begin
    // with a dash.
    if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
      operands.emplace_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
    } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      out << kUsageText;
      return 0;
    } else if (std::strcmp(argument, "-V") == 0 || std::strcmp(argument, "--version") == 0) {
      out << "zarc-make-update " << kToolVersion << "\n";
      return 0;
    } else if (std::strcmp(argument, "--with-tool") == 0) {
      withTool = true;
    } else {
      err << "zarc-make-update: unknown option: " << argument << "\n" << kUsageHint;
      return kBadInput;
    }
  }
  if (operands.size() != 3) {
    err << "zarc-make-update: " << (operands.size() < 3 ? "missing" : "too many")
        << " operands: OLD, NEW and OUT are needed\n"
        << kUsageHint;
    return kBadInput;
  }
  // An empty tool path means that no tool is copied; make() and write() both test for it.
  MakeOptions options{operands[0], operands[1], operands[2], ""};
  if (withTool) options.toolPath = programDirectory + "/zarc-update";
  return makeUpdate(system, options, out, err);
}

}  // namespace makeupdate
