// The tune commands that turn one tune file into another: the header fields
// the script language can edit, found by comparing the two tunes and kept
// only when loading, editing and saving as the update run does gives the
// second file byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/keyword_table.h"
#include "script/version.h"

namespace makeupdate {

struct TuneEdit {
  KeywordKind kind;
  // The entry's value lines, as the script holds them.
  std::vector<std::string> values;
};

// The keywords of tune edits in the order a script applies them: each entry
// loads and saves the tune afresh, so the song count is set before the
// speeds, and the load address before the entry points.
extern const KeywordKind kEditOrder[];
extern const size_t kEditOrderCount;

// Sets `edits` to the entries, in kEditOrder (as they are found), that make the tune file
// `before` into exactly `after` in a collection of release `release`.
// Returns false when no such entries were found: either is no tune that
// loads, a field differs that no entry sets, or a value cannot be written as
// a script line.
bool findTuneEdits(const std::string& before, const std::string& after, Version release,
                   std::vector<TuneEdit>* edits);

// `image` after the entries, each loaded, applied and saved as the update
// run does; false when an entry fails.
bool applyTuneEdits(std::string* image, const std::vector<TuneEdit>& edits, Version release);

}  // namespace makeupdate
