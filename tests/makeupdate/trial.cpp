/*
 * Plays the maker and the user of an update on one disk in memory. make writes the update into
 * /out, and applyMisses lays OLD and then /out into /c, runs the tool there and runs it again to
 * undo, so make has to come first. Misses are gathered as text instead of ending at the first, so
 * that one report shows how far the run and the undo went wrong.
 */
#include "makeupdate/trial.h"

#include <cctype>
#include <sstream>

#include "faults/in_process_tool.h"
#include "makeupdate/make_update.h"

namespace makeupdatetest {

using inprocess::differences;
using inprocess::Entries;

namespace {

constexpr const char* kCollection = "/c";

// Copies every entry below `from` to the same place below `to`, over what
// stands there.
void copyBelow(testsupport::MemFileSystem& disk, const std::string& from, const std::string& to) {
  for (const auto& [path, held] : disk.entries(from)) {
    // Takes only what lies below `from`: the root itself is passed over, and so is a path such as
    // /old2 that merely begins alike.
    if (path.compare(0, from.size() + 1, from + "/") != 0) continue;
    std::string target = to + path.substr(from.size());
    if (held == "/") {
      disk.putDirectory(target);
      continue;
    }
    // A file's entry is its mode in octal, a blank and its bytes. "644 a b" gives mode 0644 and "a
    // b", as only the first blank divides them.
    size_t blank = held.find(' ');
    disk.put(target, held.substr(blank + 1),
             static_cast<mode_t>(std::stoul(held.substr(0, blank), nullptr, 8)));
  }
}

// The update directory does not belong to a collection, and the script stands in
// DOCUMENTS only because the run puts it there.
bool outsideComparison(const std::string& relative) {
  return within(relative, "update") || relative == kScript;
}

// Unlike after the run, the script in DOCUMENTS counts here: the undo has to leave DOCUMENTS as
// OLD had it.
bool outsideUpdate(const std::string& relative) { return within(relative, "update"); }

}  // namespace

Trial::Trial(const Tree& oldTree, const Tree& newTree) {
  putTree(disk_, kOld, oldTree);
  putTree(disk_, kNew, newTree);
}

// The output is kept whatever the status, so that a failed make can be explained; a second call
// replaces it.
int Trial::make() {
  std::ostringstream out, err;
  int status = makeupdate::makeUpdate(disk_, {kOld, kNew, kOut, ""}, out, err);
  out_ = out.str();
  err_ = err.str();
  return status;
}

std::string Trial::applyMisses() {
  std::string misses;
  copyBelow(disk_, kOld, kCollection);
  // Has to follow the copy of OLD, so that files of the update replace those of the same name.
  copyBelow(disk_, kOut, kCollection);

  inprocess::Outcome run = inprocess::runTool(disk_, inprocess::stoppedClock());
  if (run.status != 0) {
    misses += "the update's run ended with status " + std::to_string(run.status) + "\n" +
              section("its output", run.out) + section("its errors", run.err);
    const std::string log = "/c/update/Errors48.zrc";
    if (disk_.exists(log)) misses += section("its error log", disk_.bytesOf(log));
  }
  const Entries all = disk_.entries("/");
  Entries wanted = contentBelow(all, kNew, false, outsideComparison);
  Entries got = contentBelow(all, kCollection, false, outsideComparison);
  if (got != wanted) {
    misses += section("NEW (-) against the collection after the run (+)", differences(wanted, got));
  }
  std::string copied = disk_.bytesOf(std::string(kCollection) + "/" + kScript);
  // The comparison with NEW leaves this script out, so its bytes are checked here. After a failed
  // run they are not, as that failure is already noted.
  if (run.status == 0 && copied != script()) {
    misses += section("the script in DOCUMENTS after the run", copied);
  }

  // Runs even when the update failed: OLD has to come back from a run that ended early as well.
  inprocess::Outcome undo = inprocess::runTool(disk_, inprocess::stoppedClock(), {"--undo"});
  if (undo.status != 0) {
    misses += "--undo ended with status " + std::to_string(undo.status) + "\n" +
              section("its errors", undo.err);
  }
  const Entries undone = disk_.entries("/");
  Entries old = contentBelow(undone, kOld, true, outsideUpdate);
  Entries back = contentBelow(undone, kCollection, true, outsideUpdate);
  if (back != old) {
    misses += section("OLD (-) against the collection after --undo (+)", differences(old, back));
  }
  return misses;
}

std::vector<std::string> commandLines(const std::string& script) {
  std::vector<std::string> lines;
  std::string line;
  auto finish = [&] {
    std::string clean;
    for (char c : line) {
      if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    }
    // The clean form only decides; the line is kept with its blanks. "  ; note" is dropped, since
    // its clean form starts with ';'.
    if (!clean.empty() && clean[0] != ';' && clean[0] != '#') lines.push_back(line);
    line.clear();
  };
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    if (c == '\r' || c == '\n') {
      finish();
      // Steps over the LF of a CR LF pair, which would otherwise end a second, empty line.
      if (c == '\r' && i + 1 < script.size() && script[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A last line without a terminator counts too.
  if (!line.empty()) finish();
  return lines;
}

std::string section(const std::string& title, const std::string& text) {
  return "--- " + title + " ---\n" + text + (text.empty() || text.back() == '\n' ? "" : "\n");
}

}  // namespace makeupdatetest
