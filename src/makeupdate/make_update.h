// zarc-make-update: writes the update that turns one release of the
// collection (OLD) into the next (NEW). It compares the two trees, chooses
// the least script that does the job, checks it by the update's own dry run
// on OLD with the archive over it (in memory, never touching OLD), and only
// then writes the archive: update/UpdateNN.zrc and the files the update
// brings, under OUT.
#pragma once

#include <ostream>
#include <string>

#include "fs/file_system.h"

namespace makeupdate {

// Exit statuses.
constexpr int kMade = 0;
// The update was made but its dry run does not predict NEW: nothing written.
constexpr int kNotEqual = 1;
// A command line or an input that cannot be used: nothing written.
constexpr int kBadInput = 2;

struct MakeOptions {
  std::string oldRoot;
  std::string newRoot;
  std::string outPath;
  // The zarc-update program to copy into OUT's update directory; empty for
  // none.
  std::string toolPath;
};

// Makes the update from options.oldRoot and options.newRoot into
// options.outPath, all reached through `system`. The report goes to `out`,
// problems to `err`. Returns one of the statuses above.
int makeUpdate(fsys::FileSystem& system, const MakeOptions& options, std::ostream& out,
               std::ostream& err);

// The whole program: reads the command line (argv[0] is the program's own
// path) and makes the update. `programDirectory` is where an installed
// zarc-update stands beside this program (for --with-tool).
int runMakeUpdate(int argc, char** argv, fsys::FileSystem& system,
                  const std::string& programDirectory, std::ostream& out, std::ostream& err);

}  // namespace makeupdate
