/*
 * Builds a pair of collection trees out of random draws from one seed, and offers the helpers to
 * put a tree on an in-memory disk, to look for flaws in a pair and to edit the header of one tune.
 * A PairMaker fills OLD, copies it to NEW and then applies weighted random changes to NEW alone,
 * keeping notes that tell a reader of a failed test what was done. The trees are plain sets and
 * maps of relative paths, so a change is an edit of path strings, and the maker itself has to keep
 * directories, name clashes and length limits in order. The flaw check works on the finished trees
 * and relies on none of the maker's steps.
 */
#include "makeupdate/random_pair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#include "e2e/random_collection.h"
#include "script/keyword_table.h"
#include "script/version.h"
#include "sidtune/edit_fields.h"
#include "sidtune/my_sid_tune.h"
#include "support/powerpacker_packer.h"
#include "support/tune_builder.h"

namespace makeupdatetest {

using e2e::lowered;
using e2e::Random;
using testsupport::buildTune;
using testsupport::TuneFields;

namespace {

// A path without a slash stands in the main directory, which is written as the empty string
// throughout: "GAMES/Arcade" gives "GAMES", and "GAMES" gives "".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so a top name comes back whole.
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Undoes parentOf and nameOf. In the main directory no slash goes in front, since the paths of a
// tree are relative.
std::string childOf(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

std::string asText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Small digits without prefix or leading zeros, so 416 gives "1a0". Eight digits and the closing
// zero are the most a 32-bit value needs.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// What the generator never changes: the documentation it reads the release
// from, the previous update's script, the sentinel directory with the
// directories above it, and the update directory, which both trees may hold
// but which does not belong to the collection.
bool fixedPath(const std::string& path) {
  // MUSICIANS and MUSICIANS/V are compared as whole paths, so other entries inside them may still
  // change; for update, everything below it is fixed too.
  return path == "DOCUMENTS" || path == "DOCUMENTS/ZARC.txt" || path == kPreviousScript ||
         path == "MUSICIANS" || path == "MUSICIANS/V" || path == kSentinel ||
         within(path, "update");
}

// Chosen to get in each other's way and in the way of a script: Tune.sid and Tune.SID differ in
// letter case only, some names have blanks at an end, and others read like a keyword or a comment.
const std::vector<std::string> kFileNames = {"Tune.sid",
                                             "Intro.sid",
                                             "Space_Theme.sid",
                                             "Ending.sid",
                                             "Hiscore.sid",
                                             "Readme.txt",
                                             "x",
                                             "sub",
                                             "\xC3\x84rger.sid",
                                             "Title Music.sid",
                                             "Loader (1).sid",
                                             "Tune.SID",
                                             "intro.sid",
                                             "Song_With-Dash.sid",
                                             "Note .txt ",
                                             " Lead.sid",
                                             "a.b.c",
                                             "MOVE",
                                             "; not a comment.sid",
                                             "#hash.sid"};

// A few also occur among the file names, such as x, so that a file and a directory compete for one
// name.
const std::vector<std::string> kDirectoryNames = {
    "GAMES", "Arcade",     "Puzzle",     "DEMOS",      "A-F",      "Demo_Crew", "A",
    "B",     "Adams_Bob",  "Baker_Carl", "Sub",        "Extra",    "New",       "old",
    "TITLE", "; Comments", "#Tagged",    "With Blank", "\xC3\x84", "Deep",      "x"};

// Texts for the tunes' headers. One fills exactly 32 characters, and others could be mistaken in a
// script for a keyword, a comment or the lone * that editValues uses.
const std::vector<std::string> kTexts = {"Space Theme",
                                         "Rainy Day",
                                         "Ice Hockey (Level 2)",
                                         "Thirty-Two Characters, Exactly!!",
                                         "  Leading blanks",
                                         "Ends in a blank ",
                                         "<?>",
                                         "\xC3\x84rger",
                                         "*Star",
                                         "; semicolon first",
                                         "TITLE",
                                         "MOVE",
                                         "1987 Crew",
                                         "Bob Adams",
                                         "<Unknown>",
                                         "x"};

// The tunes' and files' changes, with what each needs to be drawn.
enum class Change {
  kMoveFile,
  kRenameFile,
  kMoveDirectory,
  kFileCase,
  kDirectoryCase,
  kEditTune,
  // The path stays and the contents are drawn anew, so a tune may turn into a note or the other
  // way round.
  kChangeData,
  kAddFile,
  kRemoveFile,
  kRemoveDirectory,
  kAddEmptyDirectory,
  kAddDeepPath,
  // In three of ten draws this builds a whole path of long names instead of one long name.
  kAddLongName,
  kChangeMode,
  kSwap,
  kCopyFile,
  kFileToDirectory,
  kDirectoryToFile,
  kReuseName,
};

// The weight is a share of the sum of all weights, not a percentage.
struct Weighted {
  Change change;
  unsigned weight;
};

// The weights add up to 105, so kEditTune comes up in 16 of 105 draws. A kind that is missing here
// would not be drawn by weight at all.
const std::vector<Weighted> kChanges = {
    {Change::kMoveFile, 12},       {Change::kRenameFile, 5},        {Change::kMoveDirectory, 8},
    {Change::kFileCase, 6},        {Change::kDirectoryCase, 5},     {Change::kEditTune, 16},
    {Change::kChangeData, 6},      {Change::kAddFile, 8},           {Change::kRemoveFile, 7},
    {Change::kRemoveDirectory, 4}, {Change::kAddEmptyDirectory, 4}, {Change::kAddDeepPath, 3},
    {Change::kAddLongName, 3},     {Change::kChangeMode, 3},        {Change::kSwap, 4},
    {Change::kCopyFile, 3},        {Change::kFileToDirectory, 2},   {Change::kDirectoryToFile, 2},
    {Change::kReuseName, 4},
};

// Holds the generator and the pair while it grows. An object is good for one call of make, which
// adds to pair_ without clearing it first.
class PairMaker {
 public:
  explicit PairMaker(uint32_t seed) : random_(seed) {}

  // The order matters: makeOld writes the chosen release into the documentation, NEW is copied
  // once OLD is complete, and finishNew comes last because it looks for OLD's release in the
  // copied text.
  CollectionPair make() {
    pair_.oldRelease = random_.pick(std::vector<std::string>{"5.0", "5.0", "5.1", "3.8"});
    makeOld();
    pair_.newTree = pair_.oldTree;
    // Gives 0 to 15 changes; with 0, NEW differs from OLD only by what finishNew does.
    size_t count = random_.below(16);
    for (size_t i = 0; i < count; ++i) {
      // A draw that finds nothing to change is drawn anew, a few times.
      for (int attempt = 0; attempt < 8 && !change(drawChange()); ++attempt) {
      }
    }
    finishNew();
    return pair_;
  }

 private:
  // ---------------------------------------------------------------------
  // Trees.

  static bool holds(const Tree& tree, const std::string& path) {
    // Files and directories share their names, so a path is taken if either collection has it.
    return tree.directories.count(path) > 0 || tree.files.count(path) > 0;
  }

  // The names in `directory`.
  static std::vector<std::string> namesIn(const Tree& tree, const std::string& directory) {
    // Searches the whole tree for entries directly in the directory, files and directories alike;
    // an empty directory string lists the main directory.
    std::vector<std::string> names;
    auto add = [&](const std::string& path) {
      // parentOf gives the empty path itself as its parent, so without the first test it would
      // count as a nameless entry of the main directory.
      if (!path.empty() && parentOf(path) == directory) names.push_back(nameOf(path));
    };
    for (const std::string& path : tree.directories) add(path);
    for (const auto& file : tree.files) add(file.first);
    return names;
  }

  // Whether `name` may stand in `directory` without a name there that
  // differs from it in letter case only, or equals it; the entry at
  // `leaving` is about to go and does not count.
  static bool free(const Tree& tree, const std::string& directory, const std::string& name,
                   const std::string& leaving = "") {
    for (const std::string& present : namesIn(tree, directory)) {
      // The leaving entry is compared by its exact path. Tune.sid can therefore become TUNE.sid in
      // its own directory, while a second file spelled tune.sid still stands in the way.
      if (lowered(present) == lowered(name) && childOf(directory, present) != leaving) return false;
    }
    return true;
  }

  // Enters the path and each directory above it, so "A/B/C" gives A/B/C, A/B and A. The main
  // directory is not entered, and a directory that is there already does no harm.
  static void addDirectories(Tree& tree, const std::string& path) {
    for (std::string at = path; !at.empty(); at = parentOf(at)) tree.directories.insert(at);
  }

  // `name` in `directory`, or a variant of it when that is taken.
  std::string unusedName(const Tree& tree, const std::string& directory, const std::string& name) {
    if (free(tree, directory, name)) return name;
    // Counts upward until a candidate is free, which must happen since a tree holds a limited
    // number of names.
    for (int number = 2;; ++number) {
      std::string candidate = name + "_" + std::to_string(number);
      if (random_.chance(50)) {
        // Half of the time the number goes before the last dot, so Tune.sid becomes Tune_2.sid and
        // not Tune.sid_2. A dot at the very start does not count as the start of an ending.
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) {
          candidate = name.substr(0, dot) + "_" + std::to_string(number) + name.substr(dot);
        }
      }
      // A long name gives up its end for the number.
      if (candidate.size() > kLongestName) {
        // The cut makes room for the tag alone: with "_12" the name keeps at most kLongestName - 3
        // bytes. An ending such as .sid is lost here.
        std::string tag = "_" + std::to_string(number);
        candidate = name.substr(0, kLongestName - tag.size()) + tag;
      }
      if (free(tree, directory, candidate)) return candidate;
    }
  }

  // A directory qualifies only if nothing fixed stands at its path or below, because whatever
  // happens to it happens to its contents too. DOCUMENTS and MUSICIANS are ruled out in this way.
  std::vector<std::string> movableDirectories(const Tree& tree) const {
    std::vector<std::string> result;
    for (const std::string& directory : tree.directories) {
      bool holdsFixed = false;
      for (const std::string& path : tree.directories) {
        if (fixedPath(path) && within(path, directory)) holdsFixed = true;
      }
      for (const auto& file : tree.files) {
        if (fixedPath(file.first) && within(file.first, directory)) holdsFixed = true;
      }
      if (!holdsFixed) result.push_back(directory);
    }
    return result;
  }

  // Only the file's own path counts, as a file takes nothing else along when it moves or goes.
  std::vector<std::string> movableFiles(const Tree& tree) const {
    std::vector<std::string> result;
    for (const auto& file : tree.files) {
      if (!fixedPath(file.first)) result.push_back(file.first);
    }
    return result;
  }

  // Directories a file or directory may go into: any but the update
  // directory; the main directory only for directories.
  std::vector<std::string> targets(const Tree& tree, bool forDirectory) const {
    std::vector<std::string> result;
    // The empty string is the main directory. Files are kept out of it, and treeFlaws reports one
    // that stands there.
    if (forDirectory) result.push_back("");
    for (const std::string& directory : tree.directories) {
      if (!within(directory, "update")) result.push_back(directory);
    }
    return result;
  }

  // The longest path below `path` when it stands at `place`.
  static size_t longestAt(const Tree& tree, const std::string& path, const std::string& place) {
    // Begins with the place itself, which is the answer for a file or an empty directory. Each
    // entry below swaps one prefix for the other: with path "A/B" and place "C", the 12 bytes of
    // "A/B/Tune.sid" become 1 + 12 - 3 = 10.
    size_t longest = place.size();
    auto measure = [&](const std::string& below) {
      if (within(below, path))
        longest = std::max(longest, place.size() + below.size() - path.size());
    };
    for (const std::string& directory : tree.directories) measure(directory);
    for (const auto& file : tree.files) measure(file.first);
    return longest;
  }

  // Moves `from` (a file or a directory with all it holds) to `to`.
  static void relocate(Tree& tree, const std::string& from, const std::string& to) {
    // Builds a second tree, since the keys of a set or map cannot be changed in place. The caller
    // has to see that the new place is free and that its parent exists: a file already there would
    // be overwritten, and missing directories are not added.
    Tree moved;
    for (const std::string& directory : tree.directories) {
      moved.directories.insert(within(directory, from) ? to + directory.substr(from.size())
                                                       : directory);
    }
    for (const auto& [path, file] : tree.files) {
      moved.files[within(path, from) ? to + path.substr(from.size()) : path] = file;
    }
    tree = std::move(moved);
  }

  // The entry at path goes as well, whether it is a file or a directory; the directories above it
  // stay, even if they are left empty.
  static void removeBelow(Tree& tree, const std::string& path) {
    for (auto it = tree.directories.begin(); it != tree.directories.end();) {
      it = within(*it, path) ? tree.directories.erase(it) : std::next(it);
    }
    for (auto it = tree.files.begin(); it != tree.files.end();) {
      it = within(it->first, path) ? tree.files.erase(it) : std::next(it);
    }
  }

  // ---------------------------------------------------------------------
  // Contents.

  std::string randomText() {
    // An empty text comes up in 4 of 100 draws, so blank header fields are covered too.
    if (random_.chance(4)) return "";
    return random_.pick(kTexts);
  }

  std::vector<uint8_t> randomData() {
    // Gives 3 to 122 bytes, or in one case of five 3 to 2002.
    std::vector<uint8_t> data(3 + random_.below(random_.chance(20) ? 2000 : 120));
    uint8_t value = static_cast<uint8_t>(random_.below(256));
    for (uint8_t& byte : data) {
      // Runs, so that packing finds matches.
      if (random_.chance(30)) value = static_cast<uint8_t>(random_.below(256));
      byte = value;
    }
    return data;
  }

  std::string randomTune() {
    // One tune in five is a ready variant from the end-to-end tests; the rest are put together
    // below.
    if (random_.chance(20)) {
      std::string variant = random_.pick(e2e::kTuneVariants);
      return e2e::tuneBytes(variant);
    }
    bool rsid = random_.chance(15);
    TuneFields fields = rsid ? testsupport::rsidFields() : TuneFields();
    fields.name = randomText();
    fields.author = randomText();
    fields.released = randomText();
    fields.data = randomData();
    // RSID starts at version 2, so its draw gives 2 to 4. The other list gives 1 to 4, with 2 the
    // most frequent.
    fields.version = static_cast<uint16_t>(rsid ? 2 + random_.below(3)
                                                : random_.pick(std::vector<int>{1, 2, 2, 2, 3, 4}));
    // An RSID header must have zero for its load address, play address and speed, so these draws
    // are left to the PSID tunes.
    if (!rsid) {
      fields.loadAddressInHeader = random_.chance(30);
      fields.songs = static_cast<uint16_t>(1 + random_.below(random_.chance(10) ? 40 : 6));
      // The start song counts from 1 and must not pass the number of songs: with 6 songs the draw
      // gives 0 to 5, and so 1 to 6.
      fields.startSong = static_cast<uint16_t>(1 + random_.below(fields.songs));
      if (random_.chance(30)) fields.speedMask = static_cast<uint32_t>(random_.below(1u << 16));
      if (random_.chance(20)) fields.initAddress = static_cast<uint16_t>(random_.below(0x10000));
      if (random_.chance(20)) fields.playAddress = static_cast<uint16_t>(random_.below(0x10000));
    }
    // The header of version 1 ends before the flags and the free pages, so neither is drawn for
    // it.
    if (fields.version >= 2) {
      // Clock and SID model, and for PSID the PlaySID bit.
      fields.flags = static_cast<uint16_t>((random_.below(4) << 2) | (random_.below(4) << 4));
      // In an RSID header the same bit says that the tune needs BASIC, so it is set for PSID only.
      if (!rsid && random_.chance(15)) fields.flags |= 0x02;
      if (random_.chance(20) && fields.data.size() < 0x1000) {
        // Sixteen pages from C0 on, that is $C000 to $CFFF.
        fields.freePageStart = 0xC0;
        fields.freePageCount = 0x10;
      }
    }
    // The header has a second SID address from version 3 on and a third from version 4 on. The
    // byte holds the middle digits of the address, so 0x42 means $D420 and 0x50 means $D500.
    if (fields.version >= 3 && random_.chance(30)) fields.secondSid = 0x42;
    if (fields.version >= 4 && random_.chance(30)) fields.thirdSid = 0x50;
    std::vector<uint8_t> bytes = buildTune(fields);
    // Packing comes after the header is built and covers the whole file, so a packed tune shows
    // its header only once it is unpacked.
    if (random_.chance(20)) {
      bytes =
          testsupport::packPowerPacker(bytes, testsupport::kAllPowerPackerLevels[random_.below(5)]);
    }
    return asText(bytes);
  }

  // The contents are drawn without regard to the name, so a .txt may hold a tune and a .sid a
  // note. Three in ten are notes, and one in ten of those is empty.
  std::string randomFile() {
    if (random_.chance(70)) return randomTune();
    std::string text = "notes " + std::to_string(random_.below(100000)) + "\n";
    if (random_.chance(10)) text = "";
    return text;
  }

  mode_t randomMode() {
    if (!random_.chance(15)) return 0644;
    return static_cast<mode_t>(random_.pick(std::vector<int>{0600, 0640, 0664, 0755}));
  }

  // A name of `length` bytes that no other name of the pair spells alike.
  std::string longName(size_t length, bool tune) {
    // The number stands near the front, where the cut at the end leaves it alone as long as the
    // length has room for it. For a tune the length must be at least the 4 bytes of the ending, or
    // the subtraction below would wrap.
    std::string name = "Long_" + std::to_string(serial_++) + "_";
    std::string tail = tune ? ".sid" : "";
    while (name.size() + tail.size() < length) {
      name += static_cast<char>('a' + random_.below(26));
    }
    // After the loop the name usually has just this size; the cut matters when the part in front
    // is already too long.
    return name.substr(0, length - tail.size()) + tail;
  }

  // ---------------------------------------------------------------------
  // OLD.

  void putFile(Tree& tree, const std::string& path, const std::string& bytes) {
    // Enters the missing directories first, so that no file stands without its parent. A file
    // already at the path is replaced.
    addDirectories(tree, parentOf(path));
    tree.files[path] = TreeFile{bytes, randomMode()};
  }

  // The fixed entries come first, then random directories, then files, so that the files have
  // places to go.
  void makeOld() {
    Tree& tree = pair_.oldTree;
    std::string documentation = "ZARC - the collection\n";
    if (random_.chance(50)) documentation += "=====================\n\n";
    // The release gets a line of its own, because finishNew replaces this text and treeFlaws looks
    // for it between two line breaks.
    documentation += "Release " + pair_.oldRelease + "\n";
    if (random_.chance(50)) documentation += "\nMaintained by the ZARC crew.\n";
    tree.files["DOCUMENTS/ZARC.txt"] = TreeFile{documentation, 0644};
    // The command needs the script of an update before in OLD and refuses the pair without it.
    tree.files[kPreviousScript] = TreeFile{"; update 47\nMKDIR\nMUSICIANS/V\n", 0644};
    addDirectories(tree, "DOCUMENTS");
    addDirectories(tree, kSentinel);
    if (random_.chance(20)) tree.files["update/Readme.1st"] = TreeFile{"Read me first.\n", 0644};
    if (random_.chance(10)) tree.files["update/New/Old.sid"] = TreeFile{randomTune(), 0644};
    // The files above were set directly and not through putFile, so their directories are entered
    // here.
    for (const auto& file : tree.files) addDirectories(tree, parentOf(file.first));

    // Gives 3 to 12 directories.
    size_t directories = 3 + random_.below(10);
    for (size_t i = 0; i < directories; ++i) {
      // Asked anew in each round, so a directory made a moment ago can be the parent of the next
      // one.
      std::vector<std::string> places = targets(tree, true);
      std::string parent = random_.pick(places);
      std::string name = unusedName(tree, parent, random_.pick(kDirectoryNames));
      addDirectories(tree, childOf(parent, name));
    }
    // Gives 4 to 19 files, some of which may share a directory, so unusedName settles their names.
    size_t files = 4 + random_.below(16);
    for (size_t i = 0; i < files; ++i) {
      std::vector<std::string> places = targets(tree, false);
      std::string parent = random_.pick(places);
      putFile(tree, childOf(parent, unusedName(tree, parent, random_.pick(kFileNames))),
              randomFile());
    }
    if (random_.chance(15)) addDeepPath(tree);
    if (random_.chance(15)) addLongName(tree);
    if (random_.chance(12)) addLongPath(tree);
  }

  // A chain of many short directories with a file at its end.
  bool addDeepPath(Tree& tree) {
    std::vector<std::string> places = targets(tree, false);
    std::string path = random_.pick(places);
    // Gives 8 to 32 directories.
    size_t depth = 8 + random_.below(25);
    // The chain grows in a copy, so a path that turns out too long leaves the tree as it was.
    Tree deeper = tree;
    for (size_t i = 0; i < depth; ++i) {
      std::string name =
          random_.chance(50) ? "d" + std::to_string(i) : random_.pick(kDirectoryNames);
      // A clash can arise only at the first link; from there on each directory is new and empty.
      if (!free(deeper, path, name)) name = unusedName(deeper, path, name);
      path = childOf(path, name);
      addDirectories(deeper, path);
    }
    // The last directory of the chain has nothing in it yet, so the drawn name needs no check
    // against others.
    std::string file = childOf(path, random_.pick(kFileNames));
    if (file.size() > kLongestPath) return false;
    tree = std::move(deeper);
    putFile(tree, file, randomFile());
    note("deep-path " + path);
    return true;
  }

  // A file or a directory whose name is as long as a name can be, or nearly.
  bool addLongName(Tree& tree) {
    std::vector<std::string> places = targets(tree, false);
    std::string parent = random_.pick(places);
    // Half of the time the name is at the limit, otherwise from 200 bytes to one below it.
    size_t length = random_.chance(50) ? kLongestName : 200 + random_.below(kLongestName - 200);
    // Leaves room for a slash and one more name of full length, so the files put into a long
    // directory below need no check of their own.
    if (parent.size() + 1 + length + 1 + kLongestName > kLongestPath) return false;
    if (random_.chance(50)) {
      std::string path = childOf(parent, longName(length, true));
      putFile(tree, path, randomFile());
      note("long-file-name " + path);
    } else {
      std::string directory = childOf(parent, longName(length, false));
      addDirectories(tree, directory);
      size_t count = 1 + random_.below(3);
      for (size_t i = 0; i < count; ++i) {
        putFile(tree, childOf(directory, unusedName(tree, directory, random_.pick(kFileNames))),
                randomFile());
      }
      note("long-directory-name " + directory);
    }
    return true;
  }

  // Directories of long names down to a file whose path is as long as the
  // pairs allow, or nearly.
  bool addLongPath(Tree& tree) {
    // Short top names leave nearly the whole length to the long ones. They need not be in the
    // tree, since addDirectories enters what is missing.
    std::vector<std::string> places = {"GAMES", "DEMOS", "Long"};
    std::string path = random_.pick(places);
    // The top directory may have gone over to another letter case.
    if (!holds(tree, path) && !free(tree, "", path)) return false;
    // Half of the time below(1) gives 0 and the goal is kLongestPath itself; otherwise it is up to
    // 59 bytes shorter.
    size_t wanted = kLongestPath - random_.below(random_.chance(50) ? 1 : 60);
    // A directory adds at most kLongestName + 1 bytes, so the 40 and the second slash in the sum
    // leave at least 41 bytes for the file's name after the last round.
    while (path.size() + 1 + kLongestName + 1 + 40 < wanted) {
      path = childOf(path, longName(150 + random_.below(kLongestName - 150 + 1), false));
    }
    addDirectories(tree, path);
    size_t left = wanted - path.size() - 1;
    // What is left can exceed one name by up to 41 bytes. The name is then held to kLongestName,
    // and the path ends a little short of the goal.
    putFile(tree, childOf(path, longName(std::min(left, kLongestName), true)), randomFile());
    note("long-path of " + std::to_string(path.size() + 1 + std::min(left, kLongestName)) +
         " bytes");
    return true;
  }

  // ---------------------------------------------------------------------
  // NEW.

  void note(const std::string& text) { pair_.changes.push_back(text); }

  // Takes the weights off the roll one by one. A roll of 14 loses the 12 of kMoveFile, and the
  // remaining 2 is below the 5 of kRenameFile, which is drawn.
  Change drawChange() {
    unsigned total = 0;
    for (const Weighted& w : kChanges) total += w.weight;
    size_t roll = random_.below(total);
    for (const Weighted& w : kChanges) {
      if (roll < w.weight) return w.change;
      roll -= w.weight;
    }
    // Not reached, because the roll is below the total; the function still needs a value here.
    return Change::kMoveFile;
  }

  // A letter case of `name` other than its own; `name` when it has no
  // letters.
  std::string otherCase(const std::string& name) {
    // Several tries, because a short name often comes through unchanged: a single letter does so
    // in half of them.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::string changed = name;
      for (char& c : changed) {
        if (!random_.chance(50)) continue;
        // Only ASCII letters change, so the bytes of a UTF-8 letter stay whole and the name keeps
        // its length.
        if (c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
          c = static_cast<char>(c - 'A' + 'a');
      }
      if (changed != name) return changed;
    }
    // If no try changed anything, all letters are raised, or lowered when they were capitals
    // already. A name without letters comes back as it was, and the callers that change only the
    // case take that as a failed draw.
    std::string flipped = e2e::raised(name);
    return flipped != name ? flipped : lowered(name);
  }

  // Moves a file or directory within NEW to `directory`/`name`, if it fits.
  bool moveTo(const std::string& from, const std::string& directory, const std::string& name) {
    Tree& tree = pair_.newTree;
    std::string to = childOf(directory, name);
    // A directory cannot go into itself or below itself, which the second test rules out. The
    // entry at from does not count as taken, so a change of letter case alone passes.
    if (to == from || within(directory, from) || !free(tree, directory, name, from)) return false;
    // Measured over everything that moves along, since a directory may fit at its new place while
    // a file deep inside it does not.
    if (longestAt(tree, from, to) > kLongestPath) return false;
    relocate(tree, from, to);
    return true;
  }

  // Applies one change of the given kind to NEW and returns true when it is made; false asks make
  // for another draw. The two lists hold copies of the paths as they stood at the start, so they
  // do not follow what the change does to the tree.
  bool change(Change kind) {
    Tree& tree = pair_.newTree;
    std::vector<std::string> files = movableFiles(tree);
    std::vector<std::string> directories = movableDirectories(tree);
    switch (kind) {
      case Change::kMoveFile:
      case Change::kRenameFile: {
        if (files.empty()) return false;
        std::string from = random_.pick(files);
        std::vector<std::string> places = targets(tree, false);
        // Renaming is a move within the file's own directory, so both kinds share this code.
        std::string directory = kind == Change::kMoveFile ? random_.pick(places) : parentOf(from);
        // A moved file keeps its name in 70 of 100 draws; otherwise the move renames it too.
        std::string name = kind == Change::kMoveFile && random_.chance(70)
                               ? nameOf(from)
                               : random_.pick(kFileNames);
        if (!moveTo(from, directory, name)) return false;
        note("move-file " + from + " -> " + childOf(directory, name));
        // Now and then the moved tune is edited too.
        if (random_.chance(20)) editTune(childOf(directory, name));
        return true;
      }
      case Change::kMoveDirectory: {
        if (directories.empty()) return false;
        std::string from = random_.pick(directories);
        // Unlike a file, a directory may also move to the main directory.
        std::vector<std::string> places = targets(tree, true);
        std::string directory = random_.pick(places);
        std::string name = random_.chance(60) ? nameOf(from) : random_.pick(kDirectoryNames);
        if (!moveTo(from, directory, name)) return false;
        note("move-directory " + from + " -> " + childOf(directory, name));
        return true;
      }
      case Change::kFileCase:
      case Change::kDirectoryCase: {
        const std::vector<std::string>& pool = kind == Change::kFileCase ? files : directories;
        if (pool.empty()) return false;
        std::string from = random_.pick(pool);
        std::string name = otherCase(nameOf(from));
        // moveTo refuses if a second entry of the directory has the same letters, so a change of
        // case makes no twins.
        if (name == nameOf(from) || !moveTo(from, parentOf(from), name)) return false;
        note((kind == Change::kFileCase ? "case-file " : "case-directory ") + from + " -> " + name);
        return true;
      }
      case Change::kEditTune: {
        std::vector<std::string> tunes;
        for (const std::string& path : files) {
          // Asks the tune reader and not the name, since a .sid here may hold a note and another
          // name a tune.
          if (loads(tree.files[path].bytes)) tunes.push_back(path);
        }
        if (tunes.empty()) return false;
        return editTune(random_.pick(tunes));
      }
      case Change::kChangeData: {
        if (files.empty()) return false;
        std::string path = random_.pick(files);
        // Only the bytes are replaced, so the file keeps its mode.
        tree.files[path].bytes = randomFile();
        note("new-data " + path);
        return true;
      }
      case Change::kAddFile: {
        std::vector<std::string> places = targets(tree, false);
        std::string directory = random_.pick(places);
        if (random_.chance(30)) {
          std::string name = unusedName(tree, directory, random_.pick(kDirectoryNames));
          // The new directory is not in the tree yet. unusedName therefore finds nothing there to
          // clash with, and putFile enters it once the length has been checked.
          directory = childOf(directory, name);
        }
        std::string path =
            childOf(directory, unusedName(tree, directory, random_.pick(kFileNames)));
        if (path.size() > kLongestPath) return false;
        putFile(tree, path, randomFile());
        note("new-file " + path);
        return true;
      }
      case Change::kRemoveFile: {
        if (files.empty()) return false;
        std::string path = random_.pick(files);
        // The directory stays even when this was its last file, which leaves an empty directory in
        // NEW.
        tree.files.erase(path);
        note("removed-file " + path);
        return true;
      }
      case Change::kRemoveDirectory: {
        if (directories.empty()) return false;
        std::string path = random_.pick(directories);
        removeBelow(tree, path);
        note("removed-directory " + path);
        return true;
      }
      case Change::kAddEmptyDirectory: {
        std::vector<std::string> places = targets(tree, true);
        std::string directory = random_.pick(places);
        std::string path =
            childOf(directory, unusedName(tree, directory, random_.pick(kDirectoryNames)));
        // Sometimes two new levels at once, one holding nothing but the other; addDirectories
        // enters both.
        if (random_.chance(30)) path = childOf(path, random_.pick(kDirectoryNames));
        if (path.size() > kLongestPath) return false;
        addDirectories(tree, path);
        note("new-empty-directory " + path);
        return true;
      }
      case Change::kAddDeepPath:
        return addDeepPath(tree);
      case Change::kAddLongName:
        return random_.chance(70) ? addLongName(tree) : addLongPath(tree);
      case Change::kSwap: {
        // Two files, or two directories, each taking the other's place.
        const std::vector<std::string>& pool = random_.chance(60) ? files : directories;
        if (pool.size() < 2) return false;
        std::string first = random_.pick(pool);
        std::string second = random_.pick(pool);
        // A path counts as within itself, so this also refuses the same entry drawn twice.
        if (within(first, second) || within(second, first)) return false;
        // Begins with a control byte that the name lists and the made names do not use, so it
        // meets no entry of the tree.
        const std::string parking = "\x01parked";
        // Both lengths are checked before the first step, as the three moves below are not undone.
        if (longestAt(tree, first, second) > kLongestPath ||
            longestAt(tree, second, first) > kLongestPath)
          return false;
        relocate(tree, first, parking);
        relocate(tree, second, first);
        relocate(tree, parking, second);
        note("swap " + first + " <-> " + second);
        return true;
      }
      case Change::kCopyFile: {
        if (files.empty()) return false;
        std::string from = random_.pick(files);
        std::vector<std::string> places = targets(tree, false);
        std::string directory = random_.pick(places);
        std::string name = unusedName(tree, directory, nameOf(from));
        std::string to = childOf(directory, name);
        if (to.size() > kLongestPath) return false;
        // Bytes and mode are copied alike, so the two files differ in their path alone.
        tree.files[to] = tree.files[from];
        note("copy " + from + " -> " + to);
        return true;
      }
      case Change::kFileToDirectory: {
        if (files.empty()) return false;
        std::string path = random_.pick(files);
        tree.files.erase(path);
        std::string inside = childOf(path, random_.pick(kFileNames));
        if (inside.size() > kLongestPath) return false;
        // Entering the parents turns the old file's path into a directory.
        putFile(tree, inside, randomFile());
        note("file-to-directory " + path);
        return true;
      }
      case Change::kDirectoryToFile: {
        if (directories.empty()) return false;
        std::string path = random_.pick(directories);
        // A file may not stand in the main directory, so a top directory cannot become one.
        if (parentOf(path).empty()) return false;
        removeBelow(tree, path);
        putFile(tree, path, randomFile());
        note("directory-to-file " + path);
        return true;
      }
      case Change::kReuseName: {
        // A file goes, and another takes its name, perhaps in another
        // letter case: moved there from elsewhere, or new.
        if (files.size() < 2) return false;
        std::string gone = random_.pick(files);
        std::string other = random_.pick(files);
        if (other == gone) return false;
        std::string name = random_.chance(50) ? otherCase(nameOf(gone)) : nameOf(gone);
        std::string place = childOf(parentOf(gone), name);
        // Has to go before the new file comes, which would otherwise meet its own name or a twin
        // in another letter case.
        tree.files.erase(gone);
        if (random_.chance(50)) {
          // Needs none of the checks of moveTo: the one entry that could clash has just gone, and
          // a change of letter case leaves the path as long as it was.
          relocate(tree, other, place);
          note("reuse-name " + gone + " by " + other);
        } else {
          putFile(tree, place, randomFile());
          note("reuse-name " + gone + " by a new file");
        }
        return true;
      }
      case Change::kChangeMode: {
        if (files.empty()) return false;
        std::string path = random_.pick(files);
        // 0644 becomes 0600 and any other mode becomes 0644, so the mode changes in either case.
        tree.files[path].mode = tree.files[path].mode == 0644 ? 0600 : 0644;
        note("mode " + path);
        return true;
      }
    }
    return false;
  }

  // Reads the bytes under OLD's release, as editTune does, so a tune chosen by this test is one
  // that the edit can load.
  bool loads(const std::string& bytes) const {
    mySidTune tune(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                   parseVersion(pair_.oldRelease.c_str()));
    return tune.ok();
  }

  // Gives as many values as the kind takes: one for most kinds, three for CREDITS, four for FLAGS,
  // and none for a kind without a case here, such as kFixLoad.
  std::vector<std::string> editValues(KeywordKind kind) {
    auto one = [&](std::vector<std::string> choices) {
      return std::vector<std::string>{random_.pick(choices)};
    };
    switch (kind) {
      case keyword::kTitle:
      case keyword::kAuthor:
      case keyword::kReleased:
        return {randomText()};
      case keyword::kCredits:
        return {random_.chance(30) ? "*" : randomText(), random_.chance(30) ? "*" : randomText(),
                random_.chance(30) ? "*" : randomText()};
      case keyword::kSpeed:
        return {hex(static_cast<uint32_t>(random_.below(1u << 20)))};
      case keyword::kSongs: {
        size_t songs = 1 + random_.below(12);
        // Number of songs, then start song, which lies between 1 and that number, as in "5,3".
        return {std::to_string(songs) + "," + std::to_string(1 + random_.below(songs))};
      }
      case keyword::kInitPlay:
        // Address pairs in hex, with and without a leading zero.
        return one({"1000,1003", "1001,1004", "801,0", "0802,0", "c000,c003", "1000,0"});
      case keyword::kMusPlayer:
      case keyword::kPlaySid:
        return one({"0", "1"});
      case keyword::kClock:
        return one({"PAL", "NTSC", "ANY", "EITHER", "UNKNOWN"});
      case keyword::kSidModel:
        return one({"6581", "8580", "ANY", "EITHER", "UNKNOWN"});
      case keyword::kFreePages:
        return one({"c0,10", "ff,0", "0,0", "4,2", "e0,0", "c0,20"});
      case keyword::kFlags:
        return {random_.chance(40) ? "*" : random_.pick(std::vector<std::string>{"0", "1"}),
                random_.chance(40) ? "*" : random_.pick(std::vector<std::string>{"0", "1"}),
                random_.chance(40)
                    ? "*"
                    : random_.pick(std::vector<std::string>{"PAL", "NTSC", "ANY", "UNKNOWN"}),
                random_.chance(40)
                    ? "*"
                    : random_.pick(std::vector<std::string>{"6581", "8580", "EITHER"})};
      default:
        return {};
    }
  }

  // One to three header edits of the tune at `path` in NEW, each as the
  // update's run would save it.
  bool editTune(const std::string& path) {
    static const std::vector<KeywordKind> kKinds = {
        keyword::kTitle,     keyword::kAuthor,  keyword::kReleased, keyword::kSpeed,
        keyword::kSongs,     keyword::kCredits, keyword::kFixLoad,  keyword::kInitPlay,
        keyword::kMusPlayer, keyword::kPlaySid, keyword::kClock,    keyword::kSidModel,
        keyword::kFreePages, keyword::kFlags};
    // Refers to the bytes in NEW, so each edit starts from the result of the one before. The path
    // must be a file of NEW, because the lookup would enter an empty file for an unknown one.
    std::string& bytes = pair_.newTree.files[path].bytes;
    size_t edits = 1 + random_.below(3);
    bool edited = false;
    for (size_t i = 0; i < edits; ++i) {
      KeywordKind kind = random_.pick(kKinds);
      // An edit the run would refuse leaves the tune as it was.
      std::vector<std::string> values = editValues(kind);
      // OLD's release is used, since NEW gets its own only in finishNew.
      std::string result = editedTune(bytes, pair_.oldRelease, kind, values);
      if (result.empty()) continue;
      std::string shown;
      for (const std::string& value : values) shown += " \"" + value + "\"";
      note(std::string("edit ") + keywordTable[kind] + " of " + path + shown);
      // Stored even when the edit gives the same bytes as before, and counted as an edit all the
      // same.
      bytes = result;
      edited = true;
    }
    return edited;
  }

  // Sets what belongs to the release as a whole, once the random changes are done.
  void finishNew() {
    Tree& tree = pair_.newTree;
    pair_.newRelease = pair_.oldRelease;
    if (random_.chance(85)) {
      // The four entries differ from one another, so at least three are left whatever OLD has, and
      // drawing until one differs comes to an end.
      std::vector<std::string> releases = {"5.1", "5.2", "6.0", "5.0"};
      while (pair_.newRelease == pair_.oldRelease) pair_.newRelease = random_.pick(releases);
    }
    std::string& documentation = tree.files["DOCUMENTS/ZARC.txt"].bytes;
    // makeOld wrote this text and the changes leave the fixed file alone, so it is found. The 8 is
    // the length of "Release " with its blank, which makes 11 bytes to replace for release 5.0.
    size_t at = documentation.find("Release " + pair_.oldRelease);
    documentation.replace(at, 8 + pair_.oldRelease.size(), "Release " + pair_.newRelease);
    if (pair_.newRelease != pair_.oldRelease) note("new release " + pair_.newRelease);
    // What NEW may hold that the comparison leaves out: the script of
    // the update, which the run puts there itself, and an update directory
    // of its own.
    if (random_.chance(30)) tree.files[kScript] = TreeFile{"; some other script\n", 0644};
    if (random_.chance(20)) {
      tree.files["update/Readme.1st"] = TreeFile{"Another text.\n", 0644};
      // Entered here because the file was set directly and OLD may have had no update directory.
      tree.directories.insert("update");
    }
  }

  Random random_;
  CollectionPair pair_;
  // Counts the long names of OLD and NEW together, so a name added to NEW does not repeat one from
  // OLD.
  int serial_ = 0;
};

// Everything wrong with one tree; empty when nothing is.
std::string treeFlaws(const Tree& tree, const std::string& release) {
  std::string text;
  // From the directory with the lowered name to the spellings found there. Tune.sid and Tune.SID
  // in GAMES share the key "GAMES/tune.sid", and two spellings under one key are twins.
  std::map<std::string, std::set<std::string>> spellings;
  auto check = [&](const std::string& path) {
    // Only the first 60 bytes are shown, which keeps the message readable for a path of great
    // length.
    if (path.size() > kLongestPath) text += "too long: " + path.substr(0, 60) + "\n";
    if (path.find_first_of("\\\r\n") != std::string::npos) text += "bad byte in " + path + "\n";
    std::string parent = parentOf(path);
    std::string name = path.substr(parent.empty() ? 0 : parent.size() + 1);
    if (name.empty() || name.size() > kLongestName) text += "bad name length: " + path + "\n";
    if (name == "." || name == "..") text += "dot name: " + path + "\n";
    spellings[parent + "/" + e2e::lowered(name)].insert(name);
    if (!parent.empty() && tree.directories.count(parent) == 0)
      text += "no directory above " + path + "\n";
  };
  for (const std::string& directory : tree.directories) check(directory);
  for (const auto& [path, file] : tree.files) {
    check(path);
    // Needs a test of its own: a file and a directory spelled alike give only one spelling in the
    // map above.
    if (tree.directories.count(path) > 0) text += "file and directory: " + path + "\n";
    if (parentOf(path).empty()) text += "file in the main directory: " + path + "\n";
  }
  for (const auto& [key, names] : spellings) {
    if (names.size() > 1) text += "case twins: " + key + "\n";
  }
  if (tree.directories.count(kSentinel) == 0) text += "no sentinel directory\n";
  // The release is looked for with the line breaks around it, so that 5.1 does not match the start
  // of a longer number.
  auto documentation = tree.files.find("DOCUMENTS/ZARC.txt");
  if (documentation == tree.files.end() ||
      documentation->second.bytes.find("\nRelease " + release + "\n") == std::string::npos)
    text += "no release " + release + " in DOCUMENTS/ZARC.txt\n";
  return text;
}

}  // namespace

CollectionPair randomPair(uint32_t seed) { return PairMaker(seed).make(); }

// Makes the root first, so that even an empty tree leaves a directory, then the tree's
// directories, which covers the empty ones, and then the files with their modes.
void putTree(testsupport::MemFileSystem& disk, const std::string& root, const Tree& tree) {
  disk.putDirectory(root);
  for (const std::string& directory : tree.directories) disk.putDirectory(root + "/" + directory);
  for (const auto& [path, file] : tree.files) disk.put(root + "/" + path, file.bytes, file.mode);
}

// Adds to the flaws of each tree the two rules on scripts: OLD must hold the previous one and must
// not hold the one that the update will bring. An empty result means that no flaw was found.
std::string pairFlaws(const CollectionPair& pair) {
  std::string text;
  std::string oldFlaws = treeFlaws(pair.oldTree, pair.oldRelease);
  if (!oldFlaws.empty()) text += "OLD:\n" + oldFlaws;
  std::string newFlaws = treeFlaws(pair.newTree, pair.newRelease);
  if (!newFlaws.empty()) text += "NEW:\n" + newFlaws;
  if (pair.oldTree.files.count(kPreviousScript) == 0)
    text += "OLD holds no " + std::string(kPreviousScript) + "\n";
  if (pair.oldTree.files.count(kScript) > 0)
    text += "OLD holds " + std::string(kScript) + " already\n";
  return text;
}

// Loads the tune as the given release would, applies one edit and returns the bytes as saved. An
// empty string stands for each failure: the bytes do not load, the edit is refused or the writing
// fails.
std::string editedTune(const std::string& bytes, const std::string& release, uint32_t kind,
                       const std::vector<std::string>& values) {
  mySidTune tune(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                 parseVersion(release.c_str()));
  if (!tune.ok()) return "";
  EditFields fields;
  // Cleared first, so that slots without a value hold nothing left over.
  fields.clear();
  // Texts of TITLE, AUTHOR and RELEASED go to their own slot, as the run
  // reads them.
  int first = kind <= keyword::kReleased ? static_cast<int>(kind) : 0;
  // Kinds other than the three texts fill the slots from 0 on, so the four values of FLAGS go to
  // slots 0 to 3. Values beyond the last slot are dropped.
  for (size_t i = 0; i < values.size() && first + i < EditFields::kSlotCount; ++i) {
    std::strncpy(fields.slot[first + i], values[i].c_str(), EditFields::kSlotLength);
  }
  if (!tune.applyEdit(fields, kind)) return "";
  std::ostringstream out(std::ios::binary);
  if (!tune.writeFile(out, tune.fileImage())) return "";
  return out.str();
}

}  // namespace makeupdatetest
