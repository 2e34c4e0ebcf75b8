// One use of zarc-make-update in this process, on a disk in memory: OLD at
// /old, NEW at /new, the update made into /out; and then the update as a
// user applies it: a collection at /c made of OLD with the archive unpacked
// over it, run for real by the tool, and taken back with --undo.
#pragma once

#include <string>
#include <vector>

#include "makeupdate/random_pair.h"
#include "support/mem_file_system.h"

namespace makeupdatetest {

constexpr const char* kOld = "/old";
constexpr const char* kNew = "/new";
constexpr const char* kOut = "/out";
constexpr const char* kMadeScript = "/out/update/Update48.zrc";

class Trial {
 public:
  // Puts both trees on the disk; makes nothing yet.
  Trial(const Tree& oldTree, const Tree& newTree);

  // Runs makeUpdate from /old and /new into /out; keeps what it printed.
  int make();

  // Unpacks /out over a copy of /old at /c, runs the update there and takes
  // it back. Returns every way in which the outcome missed: the run's
  // status and output, the collection against NEW after the run and against
  // OLD after the undo; empty when all held.
  std::string applyMisses();

  // The script as made; empty when there is none.
  std::string script() const { return disk_.exists(kMadeScript) ? disk_.bytesOf(kMadeScript) : ""; }

  testsupport::MemFileSystem& disk() { return disk_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  testsupport::MemFileSystem disk_{"/c/update"};
  std::string out_;
  std::string err_;
};

// The lines of a script that say what to do: all but blank lines and
// comment lines (their clean form, blanks left out, starts with ';' or '#').
std::vector<std::string> commandLines(const std::string& script);

std::string section(const std::string& title, const std::string& text);

}  // namespace makeupdatetest
