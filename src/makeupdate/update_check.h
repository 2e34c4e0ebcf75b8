// The check of an update before it ships: the update's own dry run on the
// old collection with the archive over it, in memory, and the comparison of
// the tree it predicts with the new collection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "makeupdate/collection_tree.h"
#include "makeupdate/update_plan.h"

namespace makeupdate {

struct CheckOutcome {
  // Whether the dry run got past its start-up checks and ran the script.
  bool ran = false;
  int32_t errors = 0;
  // The notes the dry run has for the script's writer.
  std::vector<std::string> notes;
  // The error log the dry run predicts, when it logs errors.
  std::string log;
  // What the dry run printed, for telling why it did not run.
  std::string output;
  // The predicted tree against the new one: "- path" where the prediction
  // lacks a path of the new collection, "+ path" where it has one more, "M
  // path" where the bytes or the kind differ.
  std::vector<std::string> differences;
  // Files whose permission bits in the new collection differ from those the
  // update leaves: "path: 0755 in NEW, 0644 after the update".
  std::vector<std::string> permissions;

  bool passed() const { return ran && errors == 0 && notes.empty() && differences.empty(); }
};

// Needs of the two collections only what the plan keeps of them.
CheckOutcome checkUpdate(fsys::FileSystem& disk, const UpdatePlan& plan);

}  // namespace makeupdate
