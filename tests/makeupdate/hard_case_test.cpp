// Pairs built by hand around the changes that a script cannot say in one
// step: names that change only in letter case (a MOVE onto a name in another
// case is refused), names that pass from a file to a directory and back,
// places that swap, files that turn up twice, and names a script line could
// take for a keyword or a comment. Each update must still turn OLD into NEW
// and back.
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

// A pair told as changes to trees and not as a script: before shapes OLD, and change turns a copy
// of that into NEW.
struct HardCase {
  const char* name;
  // Changes OLD (the small collection) before NEW is made from it; may be
  // left empty.
  std::function<void(Tree&)> before;
  // Must be set, unlike before: the test calls it without asking, and an empty std::function
  // throws when called.
  std::function<void(Tree&)> change;
};

// Goes by way of a third name, so that neither entry has to land on the other. PARKED must be
// unused in the tree, and neither path may lie inside the other.
void swapPlaces(Tree& tree, const std::string& first, const std::string& second) {
  moveWithin(tree, first, "PARKED");
  moveWithin(tree, second, first);
  moveWithin(tree, "PARKED", second);
}

// Takes out the entry at path as well as everything below it, which leaves the name free for
// something else.
void removeBelow(Tree& tree, const std::string& path) {
  for (auto it = tree.directories.begin(); it != tree.directories.end();) {
    it = within(*it, path) ? tree.directories.erase(it) : std::next(it);
  }
  for (auto it = tree.files.begin(); it != tree.files.end();) {
    it = within(it->first, path) ? tree.files.erase(it) : std::next(it);
  }
}

const std::vector<HardCase> kHardCases = {
    {"file renamed in letter case", nullptr,
     [](Tree& tree) { moveWithin(tree, "GAMES/Arcade/Blaster.sid", "GAMES/Arcade/BLASTER.SID"); }},
    {"directory renamed in letter case", nullptr,
     [](Tree& tree) { moveWithin(tree, "DEMOS/Demo_Crew", "DEMOS/DEMO_CREW"); }},
    {"top directory renamed in letter case", nullptr,
     [](Tree& tree) { moveWithin(tree, "GAMES", "Games"); }},
    {"directory and a file in it renamed in letter case", nullptr,
     [](Tree& tree) {
       moveWithin(tree, "DEMOS/Demo_Crew", "DEMOS/demo_crew");
       // The directory is spelled in its new letter case already, since the move above has renamed
       // it.
       moveWithin(tree, "DEMOS/demo_crew/Scroller.sid", "DEMOS/demo_crew/scroller.sid");
     }},
    {"file becomes a directory of its name", nullptr,
     [](Tree& tree) {
       // A name cannot be a file and a directory at once, so the update has to clear the file away
       // before it makes the directory, and the way back needs the reverse order.
       tree.files.erase("GAMES/Arcade/Blaster.sid");
       tree.files["GAMES/Arcade/Blaster.sid/Tune.sid"] = {smallTune("Blaster Tune")};
       tree.directories.insert("GAMES/Arcade/Blaster.sid");
     }},
    {"file becomes a directory of its name, in a directory renamed in letter case", nullptr,
     [](Tree& tree) {
       tree.files.erase("GAMES/Arcade/Blaster.sid");
       tree.files["GAMES/Arcade/Blaster.sid/Tune.sid"] = {smallTune("Blaster Tune")};
       tree.directories.insert("GAMES/Arcade/Blaster.sid");
       // The renaming comes last, so the lines above can still use the old spelling of the
       // directory.
       moveWithin(tree, "GAMES/Arcade", "GAMES/ARCADE");
     }},
    {"file becomes a directory that holds the file", nullptr,
     [](Tree& tree) {
       // The goal lies below the file's own name: the file has to leave that name before a
       // directory can take its place and receive it.
       moveWithin(tree, "GAMES/Arcade/Blaster.sid", "GAMES/Arcade/Blaster.sid/Blaster.sid");
     }},
    {"directory becomes a file of its name", nullptr,
     [](Tree& tree) {
       removeBelow(tree, "DEMOS/Demo_Crew");
       tree.files["DEMOS/Demo_Crew"] = {smallTune("Crew")};
     }},
    {"directory becomes one of its files", nullptr,
     [](Tree& tree) {
       // The tune is brought out first, because removeBelow would delete it with its directory;
       // after that the directory's name is free for it.
       moveWithin(tree, "DEMOS/Demo_Crew/Scroller.sid", "DEMOS/Scroller.sid");
       removeBelow(tree, "DEMOS/Demo_Crew");
       moveWithin(tree, "DEMOS/Scroller.sid", "DEMOS/Demo_Crew");
     }},
    {"two files swap names", nullptr,
     [](Tree& tree) {
       swapPlaces(tree, "GAMES/Arcade/Blaster.sid", "GAMES/Arcade/Meteor_Storm.sid");
     }},
    {"three files rotate", nullptr,
     [](Tree& tree) {
       // Blaster ends in Intro's place, Scroller in Blaster's and Intro in Scroller's. No goal is
       // free until one of the three is parked.
       moveWithin(tree, "GAMES/Arcade/Blaster.sid", "PARKED");
       moveWithin(tree, "DEMOS/Demo_Crew/Scroller.sid", "GAMES/Arcade/Blaster.sid");
       moveWithin(tree, "MUSICIANS/A/Adams_Bob/Intro.sid", "DEMOS/Demo_Crew/Scroller.sid");
       moveWithin(tree, "PARKED", "MUSICIANS/A/Adams_Bob/Intro.sid");
     }},
    {"two directories swap places", nullptr,
     [](Tree& tree) { swapPlaces(tree, "DEMOS/Demo_Crew", "MUSICIANS/A/Adams_Bob"); }},
    {"a top directory and a deeper one swap places", nullptr,
     [](Tree& tree) { swapPlaces(tree, "DEMOS", "MUSICIANS/A"); }},
    {"directory moves below a directory that moves away", nullptr,
     [](Tree& tree) {
       // Parent and child change places: Arcade leaves GAMES for the main directory, and then
       // GAMES goes below it.
       moveWithin(tree, "GAMES/Arcade", "Arcade");
       moveWithin(tree, "GAMES", "Arcade/GAMES");
     }},
    {"file removed and another takes its name in another case", nullptr,
     [](Tree& tree) {
       // The new name differs from the removed one in letter case only, so the removal has to be
       // done before the move.
       tree.files.erase("GAMES/Arcade/Blaster.sid");
       moveWithin(tree, "MUSICIANS/A/Adams_Bob/Intro.sid", "GAMES/Arcade/BLASTER.sid");
     }},
    {"file stands in two places", nullptr,
     [](Tree& tree) {
       // The first place keeps its file, so a move alone cannot give NEW, and on the way back one
       // of the two has to go.
       tree.files["DEMOS/Demo_Crew/Blaster.sid"] = tree.files["GAMES/Arcade/Blaster.sid"];
     }},
    {"file moved and its title edited", nullptr,
     [](Tree& tree) {
       moveWithin(tree, "GAMES/Arcade/Blaster.sid", "DEMOS/Demo_Crew/Blaster.sid");
       std::string& bytes = tree.files["DEMOS/Demo_Crew/Blaster.sid"].bytes;
       // The edit is made on the bytes at the new place, so NEW differs from OLD by the move and
       // the title together.
       bytes = editedTune(bytes, "5.0", keyword::kTitle, {"Blaster (Demo)"});
     }},
    {"directories named as keywords and comments",
     [](Tree& tree) {
       // MOVE and TITLE are directories without files, so a script line that names one of them
       // looks exactly like a command.
       tree.directories.insert("MOVE");
       tree.directories.insert("TITLE");
       tree.files["; Comments/Tune.sid"] = {smallTune("Commented")};
       tree.directories.insert("; Comments");
       tree.files["#Tagged/Tune.sid"] = {smallTune("Tagged")};
       tree.directories.insert("#Tagged");
     },
     [](Tree& tree) {
       tree.directories.erase("MOVE");
       moveWithin(tree, "TITLE", "DELETE");
       // The two tunes trade directories under another name, so both paths of each move begin with
       // a sign that could open a comment.
       moveWithin(tree, "; Comments/Tune.sid", "#Tagged/Other.sid");
       moveWithin(tree, "#Tagged/Tune.sid", "; Comments/Other.sid");
       tree.directories.insert("MKDIR");
     }},
    {"names with blanks at either end",
     [](Tree& tree) {
       // The blanks belong to the names; a reader that trims its lines would look for another
       // file.
       tree.files["GAMES/ Lead/Tune.sid "] = {smallTune("Blanks")};
       tree.directories.insert("GAMES/ Lead");
     },
     [](Tree& tree) {
       // The blanks change ends: "Tune.sid " becomes " Tune.sid", and below " Lead" becomes "Lead
       // ".
       moveWithin(tree, "GAMES/ Lead/Tune.sid ", "GAMES/ Lead/ Tune.sid");
       moveWithin(tree, "GAMES/ Lead", "GAMES/Lead ");
     }},
    {"file moved along a path of the longest names",
     [](Tree& tree) {
       std::string path = "GAMES";
       // Seven directories of 250 letters below GAMES make 5 + 7 * 251 = 1762 bytes, and the
       // file's slash and 204 bytes bring the path to 1967.
       for (char c : std::string("abcdefg")) path += "/" + std::string(250, c);
       tree.files[path + "/" + std::string(200, 'z') + ".sid"] = {smallTune("Long")};
       for (size_t slash = path.find('/'); slash != std::string::npos;
            slash = path.find('/', slash + 1))
         tree.directories.insert(path.substr(0, slash));
       // The loop enters what stands before each slash, from GAMES on; the whole path has no slash
       // behind it and is entered here.
       tree.directories.insert(path);
     },
     [](Tree& tree) {
       std::string path = "GAMES";
       for (char c : std::string("abcdefg")) path += "/" + std::string(250, c);
       std::string file = path + "/" + std::string(200, 'z') + ".sid";
       // The file goes first, while its path still has the small letters; the next line changes
       // the first long directory, and with it the path of everything below.
       moveWithin(tree, file, path + "/" + std::string(200, 'Z') + ".sid");
       moveWithin(tree, "GAMES/" + std::string(250, 'a'), "GAMES/" + std::string(250, 'A'));
     }},
};

TEST(MakeUpdateHardCases, TurnOldIntoNewAndBack) {
  for (const HardCase& hard : kHardCases) {
    SCOPED_TRACE(hard.name);
    Tree oldTree = smallCollection();
    if (hard.before) hard.before(oldTree);
    // Copied after before has run, so what that adds is in both trees and is no change of its own.
    Tree newTree = oldTree;
    hard.change(newTree);
    Trial trial(oldTree, newTree);
    int status = trial.make();
    EXPECT_EQ(status, makeupdate::kMade) << trial.out() << trial.err();
    // Without an update there is nothing to apply, but the cases that follow are still tried.
    if (status != makeupdate::kMade) continue;
    EXPECT_EQ(trial.applyMisses(), "") << trial.script();
  }
}

}  // namespace
}  // namespace makeupdatetest
