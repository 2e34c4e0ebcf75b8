// Updates made from random pairs of releases (random_pair.h) and applied as
// a user applies them: the archive unpacked over OLD, the tool run for real,
// all in this process on a disk in memory. The collection must then be NEW
// in every name and byte, and --undo must take it back to OLD.
//
// ZARC_MAKE_UPDATE_PAIRS=N runs N pairs instead of the usual number, for a
// longer search; ZARC_MAKE_UPDATE_SEED=S runs the pair of seed S alone, as a
// failure names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "faults/in_process_tool.h"
#include "makeupdate/make_update.h"
#include "makeupdate/random_pair.h"
#include "makeupdate/trial.h"

namespace makeupdatetest {
namespace {

constexpr uint32_t kSeed = 0x3A4E0000;
// Fewer under the sanitizers (see kCallStride), which run the tool ten
// times slower.
constexpr int kPairs = 300 / static_cast<int>(inprocess::kCallStride);

int pairCount() {
  const char* wanted = std::getenv("ZARC_MAKE_UPDATE_PAIRS");
  if (wanted == nullptr || *wanted == '\0') return kPairs;
  return std::atoi(wanted);
}

std::string changesOf(const CollectionPair& pair) {
  std::string text = "OLD at release " + pair.oldRelease + "\n";
  for (const std::string& change : pair.changes) text += change + "\n";
  return text;
}

// Every way in which the update made from the pair of `seed` missed; empty
// when it held.
std::string roundTripMisses(uint32_t seed) {
  CollectionPair pair = randomPair(seed);
  // A pair the generator should not have made says so, not the update.
  std::string flaws = pairFlaws(pair);
  if (!flaws.empty()) return section("the generator made a pair outside its bounds", flaws);
  Trial trial(pair.oldTree, pair.newTree);
  int status = trial.make();
  std::string misses;
  if (status != makeupdate::kMade) {
    misses += "makeUpdate ended with status " + std::to_string(status) + "\n" +
              section("its output", trial.out()) + section("its errors", trial.err());
  } else {
    // Making the update reads both releases and changes neither.
    Trial untouched(pair.oldTree, pair.newTree);
    for (const char* root : {kOld, kNew}) {
      std::string changed =
          inprocess::differences(untouched.disk().entries(root), trial.disk().entries(root));
      if (!changed.empty()) misses += section(std::string("changed in ") + root, changed);
    }
    misses += trial.applyMisses();
  }
  if (misses.empty()) return "";
  return section("what the pair changes", changesOf(pair)) + misses +
         section("the script", trial.script());
}

TEST(MakeUpdateRoundTrip, UpdatesFromRandomPairsTurnOldIntoNewAndBack) {
  const char* single = std::getenv("ZARC_MAKE_UPDATE_SEED");
  if (single != nullptr && *single != '\0') {
    uint32_t seed = static_cast<uint32_t>(std::strtoul(single, nullptr, 0));
    std::string misses = roundTripMisses(seed);
    if (!misses.empty()) ADD_FAILURE() << "pair of seed " << seed << "\n" << misses;
    return;
  }
  int pairs = pairCount();
  int failing = 0;
  std::string seeds;
  for (int index = 0; index < pairs; ++index) {
    uint32_t seed = kSeed + static_cast<uint32_t>(index);
    std::string misses = roundTripMisses(seed);
    if (misses.empty()) continue;
    seeds += " " + std::to_string(seed);
    // The first few in full; a fault that misses everywhere would bury
    // the output otherwise.
    if (++failing <= 3) ADD_FAILURE() << "pair of seed " << seed << "\n" << misses;
  }
  EXPECT_EQ(failing, 0) << "of " << pairs << " pairs; seeds:" << seeds;
}

}  // namespace
}  // namespace makeupdatetest
