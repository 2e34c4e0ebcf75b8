/*
 * Builds the collection that hand-written tests take as OLD, and edits copies of it into NEW.
 * smallCollection lists the files first and derives the directories from their paths, so that
 * every file has its parents in the tree. moveWithin keeps that rule for the target of a move.
 */
#include "makeupdate/small_collection.h"

#include <set>
#include <utility>
#include <vector>

#include "support/tune_builder.h"

namespace makeupdatetest {

std::string smallTune(const std::string& title) {
  testsupport::TuneFields fields;
  fields.name = title;
  fields.author = "Someone";
  fields.released = "1987 Crew";
  // The title's bytes serve as the music data too, so tunes of different titles differ in their
  // data and not only in their texts.
  fields.data.assign(title.begin(), title.end());
  std::vector<uint8_t> bytes = testsupport::buildTune(fields);
  return {bytes.begin(), bytes.end()};
}

Tree smallCollection() {
  Tree tree;
  tree.files["DOCUMENTS/ZARC.txt"] = {"ZARC - the collection\nRelease 5.0\n"};
  tree.files[kPreviousScript] = {"; update 47\n"};
  for (const char* path :
       {"GAMES/Arcade/Blaster.sid", "GAMES/Arcade/Meteor_Storm.sid",
        "DEMOS/Demo_Crew/Party_Opener.sid", "DEMOS/Demo_Crew/Scroller.sid",
        "MUSICIANS/A/Adams_Bob/Space_Theme.sid", "MUSICIANS/A/Adams_Bob/Intro.sid"}) {
    std::string name = path;
    name = name.substr(name.rfind('/') + 1);
    // Drops the four characters of ".sid": Meteor_Storm.sid gets the title "Meteor_Storm".
    tree.files[path] = {smallTune(name.substr(0, name.size() - 4))};
  }
  // Every directory above each file, and the sentinel directory.
  auto above = [&](const std::string& path) {
    // Cuts at each slash, so "GAMES/Arcade/Blaster.sid" adds "GAMES" and "GAMES/Arcade" but never
    // the file's own path.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      tree.directories.insert(path.substr(0, slash));
  };
  for (const auto& file : tree.files) above(file.first);
  // The added slash makes the sentinel itself count as a directory; without it only the
  // directories above it would be added.
  above(std::string(kSentinel) + "/");
  return tree;
}

void moveWithin(Tree& tree, const std::string& from, const std::string& to) {
  Tree moved;
  for (const std::string& directory : tree.directories) {
    // The part after `from` is kept: moving A/B to C turns A/B/x into C/x.
    moved.directories.insert(within(directory, from) ? to + directory.substr(from.size())
                                                     : directory);
  }
  for (const auto& [path, file] : tree.files) {
    moved.files[within(path, from) ? to + path.substr(from.size()) : path] = file;
  }
  for (size_t slash = to.find('/'); slash != std::string::npos; slash = to.find('/', slash + 1))
    moved.directories.insert(to.substr(0, slash));
  // The result is built aside and put in place last, because both loops still read the old tree.
  tree = std::move(moved);
}

}  // namespace makeupdatetest
