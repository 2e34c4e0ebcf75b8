// A small collection of release 5.0, before update 48, for the tests that
// build their NEW by hand: every tune is of its own, so that a file that
// moves can be told apart from one that is removed and another added.
#pragma once

#include <string>

#include "makeupdate/random_pair.h"

namespace makeupdatetest {

// The tune with this title, in the form a save of the update's run writes.
std::string smallTune(const std::string& title);

Tree smallCollection();

// Moves `from` (a file, or a directory with all it holds) to `to`, making
// the directories above `to`.
void moveWithin(Tree& tree, const std::string& from, const std::string& to);

}  // namespace makeupdatetest
