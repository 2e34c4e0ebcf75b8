// The pairs of random_pair.h hold to what the update's tools may be given,
// and between them show every change they are meant to, so that the round
// trip cannot pass on pairs narrower than intended.
#include "makeupdate/random_pair.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/random_collection.h"
#include "script/version.h"
#include "sidtune/my_sid_tune.h"

namespace makeupdatetest {
namespace {

// Both loops below run over consecutive seeds from here, 0x3A4E0000 to 0x3A4E012B (299 steps on).
// Changing the start or the count changes which pairs are checked, and so which kinds of change
// the coverage test can find.
constexpr uint32_t kFirstSeed = 0x3A4E0000;
constexpr int kPairs = 300;

TEST(RandomPairs, KeepToWhatACollectionMayHold) {
  for (int index = 0; index < kPairs; ++index) {
    uint32_t seed = kFirstSeed + static_cast<uint32_t>(index);
    CollectionPair pair = randomPair(seed);
    // An expectation rather than an assertion, so one bad pair does not hide the later ones; the
    // seed in the message is enough to build that pair again.
    EXPECT_EQ(pairFlaws(pair), "") << "seed " << seed;
  }
}

TEST(RandomPairs, AreTheSameForTheSameSeed) {
  // Two separate calls in one process: state carried over from the first call into the second
  // would show up as a difference.
  CollectionPair first = randomPair(kFirstSeed + 7);
  CollectionPair second = randomPair(kFirstSeed + 7);
  EXPECT_EQ(first.changes, second.changes);
  EXPECT_EQ(first.newTree.directories, second.newTree.directories);
  EXPECT_EQ(first.newTree.files.size(), second.newTree.files.size());
}

// Over the seeds of the round trip, every kind of change turns up, every
// editable field is edited, and tunes of every kind stand in OLD.
TEST(RandomPairs, CoverEveryKindOfChange) {
  // Counts by kind, summed over all pairs, so a kind has to turn up only somewhere in the 300 and
  // not in each pair.
  std::map<std::string, int> seen;
  for (int index = 0; index < kPairs; ++index) {
    CollectionPair pair = randomPair(kFirstSeed + static_cast<uint32_t>(index));
    for (const std::string& change : pair.changes) {
      // The kind is the first word of the change line, or the whole line if it has no space.
      std::string kind = change.substr(0, change.find(' '));
      // Edits are told apart by their keyword. For "edit TITLE ..." the second space is at 10, so
      // substr(4, 6) adds " TITLE" and the key is "edit TITLE". With no second space, substr runs
      // to the end of the line.
      if (kind == "edit") kind += change.substr(4, change.find(' ', 5) - 4);
      ++seen[kind];
    }
    // Taken from the releases themselves, not from the change lines.
    if (pair.newRelease != pair.oldRelease) ++seen["new release"];
    Version release = parseVersion(pair.oldRelease.c_str());
    for (const auto& [path, file] : pair.oldTree.files) {
      mySidTune tune(reinterpret_cast<const uint8_t*>(file.bytes.data()), file.bytes.size(),
                     release);
      // Files that do not load as tunes count for nothing here.
      if (!tune.ok()) continue;
      // The header as written; the reader counts version 1 as 2.
      const std::vector<uint8_t>& image = tune.fileImage();
      // The version is two bytes, high byte first: 0 and 3 give "header version 3".
      ++seen["header version " + std::to_string(image.at(4) << 8 | image.at(5))];
      if (tune.info().compatibility >= 2) ++seen["RSID"];
      // Looks at the bytes as stored in the tree, not at the tune's image. One tune can raise
      // several counts, such as its header version and "packed".
      if (file.bytes.compare(0, 4, "PP20") == 0) ++seen["packed"];
    }
  }
  for (const char* kind : {"swap",
                           "copy",
                           "file-to-directory",
                           "directory-to-file",
                           "reuse-name",
                           "move-file",
                           "move-directory",
                           "case-file",
                           "case-directory",
                           "new-file",
                           "new-data",
                           "removed-file",
                           "removed-directory",
                           "new-empty-directory",
                           "deep-path",
                           "long-file-name",
                           "long-directory-name",
                           "long-path",
                           "new release",
                           "edit TITLE",
                           "edit AUTHOR",
                           "edit RELEASED",
                           "edit SPEED",
                           "edit SONGS",
                           "edit CREDITS",
                           "edit FIXLOAD",
                           "edit INITPLAY",
                           "edit MUSPLAYER",
                           "edit PLAYSID",
                           "edit CLOCK",
                           "edit SIDMODEL",
                           "edit FREEPAGES",
                           "edit FLAGS",
                           "header version 1",
                           "header version 2",
                           "header version 3",
                           "header version 4",
                           "RSID",
                           "packed"}) {
    // A kind never seen is inserted here with a count of 0, so it fails under its own name.
    EXPECT_GT(seen[kind], 0) << kind;
  }
}

}  // namespace
}  // namespace makeupdatetest
