// Pairs that differ by one change each: the update must say that change in
// the fewest lines the script language has for it, bring no file of its own
// for it, and still turn OLD into NEW.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "makeupdate/make_update.h"
#include "makeupdate/small_collection.h"
#include "makeupdate/trial.h"
#include "script/keyword_table.h"

namespace makeupdatetest {
namespace {

struct LeastCase {
  const char* name;
  std::function<void(Tree&)> change;
  std::vector<std::string> commands;
  // The same lines in another spelling that means the same, where there is
  // one.
  std::vector<std::string> alsoRight = {};
};

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const std::vector<LeastCase> kLeastCases = {
    {"file moved to another directory",
     [](Tree& tree) {
       moveWithin(tree, "MUSICIANS/A/Adams_Bob/Intro.sid", "GAMES/Arcade/Intro.sid");
     },
     {"MOVE", "MUSICIANS/A/Adams_Bob/Intro.sid", "GAMES/Arcade/Intro.sid"}},
    {"file renamed in its directory",
     [](Tree& tree) {
       moveWithin(tree, "GAMES/Arcade/Blaster.sid", "GAMES/Arcade/Blaster_Remix.sid");
     },
     {"MOVE", "GAMES/Arcade/Blaster.sid", "GAMES/Arcade/Blaster_Remix.sid"}},
    // A MOVE of a directory moves its files only: the new directory is made
    // first and the emptied one removed after.
    // The destination exists by then, so a separator behind it changes nothing.
    {"directory of files moved",
     [](Tree& tree) { moveWithin(tree, "DEMOS/Demo_Crew", "GAMES/Demo_Crew"); },
     {"MKDIR", "GAMES/Demo_Crew", "MOVE", "DEMOS/Demo_Crew", "GAMES/Demo_Crew", "DELETE",
      "DEMOS/Demo_Crew"},
     {"MKDIR", "GAMES/Demo_Crew", "MOVE", "DEMOS/Demo_Crew", "GAMES/Demo_Crew/", "DELETE",
      "DEMOS/Demo_Crew"}},
    {"title edited",
     [](Tree& tree) {
       std::string& bytes = tree.files["MUSICIANS/A/Adams_Bob/Space_Theme.sid"].bytes;
       bytes = editedTune(bytes, "5.0", keyword::kTitle, {"New Title"});
     },
     {"TITLE", "MUSICIANS/A/Adams_Bob/Space_Theme.sid", "New Title"}},
    {"file removed",
     [](Tree& tree) { tree.files.erase("GAMES/Arcade/Meteor_Storm.sid"); },
     {"DELETE", "GAMES/Arcade/Meteor_Storm.sid"}},
    {"empty directory added",
     [](Tree& tree) { tree.directories.insert("GAMES/Sports"); },
     {"MKDIR", "GAMES/Sports"}},
    {"nothing changed", [](Tree&) {}, {}},
};

TEST(MakeUpdateLeastScript, SaysOneChangeInItsFewestLines) {
  for (const LeastCase& least : kLeastCases) {
    SCOPED_TRACE(least.name);
    Tree oldTree = smallCollection();
    Tree newTree = oldTree;
    least.change(newTree);
    ASSERT_NE(oldTree.files == newTree.files && oldTree.directories == newTree.directories,
              !least.commands.empty())
        << "the case must change what it says it changes";
    Trial trial(oldTree, newTree);
    ASSERT_EQ(trial.make(), makeupdate::kMade) << trial.err();
    std::string commands = joinedLines(commandLines(trial.script()));
    if (least.alsoRight.empty() || commands != joinedLines(least.alsoRight)) {
      EXPECT_EQ(commands, joinedLines(least.commands)) << trial.script();
    }
    // None of these changes needs a file of the update's own.
    std::string brought;
    for (const auto& entry : trial.disk().entries(kOut)) {
      if (within(entry.first, "/out/update/Update48")) brought += entry.first + "\n";
    }
    EXPECT_EQ(brought, "");
    EXPECT_EQ(trial.applyMisses(), "");
  }
}

// The tune of the title case is saved by the run in the form it has, so that
// the edit alone makes NEW's bytes.
TEST(MakeUpdateLeastScript, SmallTunesAreInTheFormARunSaves) {
  std::string tune = smallTune("Space_Theme");
  EXPECT_EQ(editedTune(tune, "5.0", keyword::kTitle, {"Space_Theme"}), tune);
}

}  // namespace
}  // namespace makeupdatetest
