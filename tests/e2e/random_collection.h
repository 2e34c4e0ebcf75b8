// Collections written as lists of items, and a seeded generator of small
// random collections with random update scripts, for the tests that run
// the tool on them.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/collection_fixture.h"

namespace e2e {

// The bytes of a tune of one kind (see kTuneVariants) or of a file that
// only looks like one.
std::string tuneBytes(const std::string& variant);
extern const std::vector<std::string> kTuneVariants;

// Collections written as lists of items, one path each:
//   "Dir/"              a directory
//   "Dir/Name"          a file holding "data of Dir/Name"
// and behind the path, separated by a blank:
//   "@variant"          the file is that tune (see tuneBytes)
//   "%0555"             permission bits, set once everything is written
//   "->target"          a symbolic link to target
//   "=>Other/Name"      a second name (hard link) of a file listed before
//   "=text"             the file holds the rest of the item as it stands
void buildTree(const CollectionFixture& collection, const std::vector<std::string>& items);

// ---------------------------------------------------------------------------
// Random collections and scripts.

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // The engine's output is fixed by the standard; the distributions of the
  // library are not, so none is used.
  size_t below(size_t n) { return engine_() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937 engine_;
};

inline std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

inline std::string raised(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

inline std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

inline std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < parts.size(); ++i) path += (i == 0 ? "" : "/") + parts[i];
  return path;
}

inline std::string childOf(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

inline std::string lastComponent(const std::string& path) {
  std::vector<std::string> parts = componentsOf(path);
  return parts.empty() ? "" : parts.back();
}

// A random collection with a random script. The generator keeps out of the
// two places where the real outcome depends on the order in which the file
// system lists names the run itself made: a directory moved as a whole after
// the run added entries to it, and a name looked up among case twins after
// the run wrote one of them anew.
class RandomCase {
 public:
  explicit RandomCase(uint32_t seed) : random_(seed) {
    makeTree();
    makeScript();
  }

  std::vector<std::string> tree;
  std::string script;
  std::string release;

 private:
  // Paths as the tool matches them: components without case, a linked
  // directory as its target.
  std::string canonical(const std::string& path) const {
    std::string text = lowered(joined(componentsOf(path), SIZE_MAX));
    for (const auto& [link, target] : directoryLinks_) {
      if (text == link || text.compare(0, link.size() + 1, link + "/") == 0) {
        text = target + text.substr(link.size());
      }
    }
    return text;
  }

  std::string parentOf(const std::string& path) const {
    std::vector<std::string> parts = componentsOf(path);
    return joined(parts, parts.empty() ? 0 : parts.size() - 1);
  }

  void addDirectory(const std::string& path) {
    std::vector<std::string> parts = componentsOf(path);
    for (size_t i = 1; i <= parts.size(); ++i) {
      std::string prefix = joined(parts, i);
      if (!known(prefix)) directories_.push_back(prefix);
    }
  }

  bool known(const std::string& path) const {
    for (const auto* pool : {&directories_, &files_}) {
      for (const std::string& p : *pool) {
        if (p == path) return true;
      }
    }
    return false;
  }

  // A name in a random letter case.
  std::string casing(const std::string& name) {
    size_t roll = random_.below(10);
    if (roll < 5) return name;
    if (roll < 7) return lowered(name);
    if (roll < 9) return raised(name);
    std::string flipped = name;
    char& c = flipped[0];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    return flipped;
  }

  // A path as a script might write it: any case, either separator.
  std::string spelled(const std::string& path) {
    std::vector<std::string> parts = componentsOf(path);
    std::string text = random_.chance(5) ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) text += random_.chance(10) ? "\\" : "/";
      text += casing(parts[i]);
    }
    return text;
  }

  void makeTree() {
    release = random_.pick(std::vector<std::string>{"5.0", "5.0", "5.1", "5.1", "3.8"});
    directories_ = {"DOCUMENTS", "MUSICIANS", "MUSICIANS/V", "MUSICIANS/V/Vennick_Ada", "update"};
    files_ = {"DOCUMENTS/ZARC.txt", "DOCUMENTS/Update47.zrc"};
    const std::vector<std::string> candidates = {
        "GAMES",       "GAMES/Arcade",          "Demos",       "Demos/Sub",
        "MUSICIANS/A", "MUSICIANS/A/Adams_Bob", "MUSICIANS/B", "update/New"};
    for (const std::string& directory : candidates) {
      if (random_.chance(50)) addDirectory(directory);
    }
    if (random_.chance(25)) {
      // A directory beside its case twin.
      std::string original = random_.pick(directories_);
      std::string name = lastComponent(original);
      std::string twin =
          childOf(parentOf(original), raised(name) != name ? raised(name) : lowered(name));
      if (!known(twin) && original != "update" && original != "DOCUMENTS") addDirectory(twin);
    }
    for (const std::string& directory : directories_) {
      // Read-only to anyone but root: nothing can be added or removed there.
      bool locked = directory != "update" && directory != "DOCUMENTS" && random_.chance(4);
      tree.push_back(directory + (locked ? "/ %0555" : "/"));
    }

    const std::vector<std::string> names = {"Tune.sid", "Intro.sid",       "Space_Theme.sid",
                                            "Old.sid",  "Readme.txt",      "sub",
                                            "x",        "\xC3\x84rger.sid"};
    size_t fileCount = 3 + random_.below(6);
    for (size_t i = 0; i < fileCount; ++i) {
      std::string directory = random_.pick(directories_);
      std::string name = casing(random_.pick(names));
      addFile(directory + "/" + name);
      if (random_.chance(30)) {
        std::string twin = raised(name) != name ? raised(name) : lowered(name);
        addFile(directory + "/" + twin);
      }
    }
    if (random_.chance(10)) {
      std::string target = random_.pick(files_);
      tree.push_back(parentOf(target) + "/Link.sid ->" + lastComponent(target));
      files_.push_back(parentOf(target) + "/Link.sid");
    }
    if (random_.chance(8)) {
      std::string directory = random_.pick(directories_);
      tree.push_back(directory + "/Gone.sid ->Missing.sid");
      files_.push_back(directory + "/Gone.sid");
    }
    if (random_.chance(10)) {
      std::string target = random_.pick(files_);
      std::string directory = random_.pick(directories_);
      std::string path = directory + "/Hard.sid";
      if (!known(path) && target.find("Link.sid") == std::string::npos &&
          target.find("Gone.sid") == std::string::npos) {
        tree.push_back(path + " =>" + target);
        files_.push_back(path);
      }
    }
    if (random_.chance(8)) {
      std::string target = random_.pick(directories_);
      if (target != "update" && !known("Shortcut")) {
        tree.push_back("Shortcut ->" + target);
        directoryLinks_.emplace_back("shortcut", lowered(target));
        directories_.push_back("Shortcut");
      }
    }
    noteTwins();
  }

  // A file may stand at `destination` now, a tune if `source` was one.
  void moved(const std::string& source, const std::string& destination) {
    files_.push_back(destination);
    for (const std::string& tune : tunes_) {
      if (tune == source) {
        tunes_.push_back(destination);
        return;
      }
    }
  }

  void addFile(const std::string& path) {
    if (known(path)) return;
    std::string item = path;
    if (random_.chance(65)) {
      std::string variant = random_.pick(kTuneVariants);
      item += " @" + variant;
      // Most tunes load, so that most edits are saved.
      if (variant != "broken" && variant != "badpack" && variant != "empty") tunes_.push_back(path);
    }
    if (random_.chance(15))
      item += " %" + random_.pick(std::vector<std::string>{"0600", "0755", "0444", "0640"});
    tree.push_back(item);
    files_.push_back(path);
  }

  // Directories holding names that differ in letter case only.
  void noteTwins() {
    std::map<std::string, std::set<std::string>> spellings;
    for (const auto* pool : {&directories_, &files_}) {
      for (const std::string& path : *pool) {
        spellings[canonical(parentOf(path)) + "|" + lowered(lastComponent(path))].insert(
            lastComponent(path));
      }
    }
    for (const auto& [key, names] : spellings) {
      if (names.size() > 1) twins_.insert(key);
    }
  }

  bool isTwin(const std::string& parent, const std::string& name) const {
    return twins_.count(parent + "|" + lowered(name)) > 0;
  }

  // Whether a path may be named: no component is a case twin that an
  // earlier entry wrote anew.
  bool clear(const std::string& path) const {
    std::vector<std::string> parts = componentsOf(canonical(path));
    for (size_t i = 1; i <= parts.size(); ++i) {
      if (rewritten_.count(joined(parts, i)) > 0) return false;
    }
    return true;
  }

  // The run writes `name` in `directory` (both as the script writes them).
  void writes(const std::string& directory, const std::string& name) {
    std::string parent = canonical(directory);
    added_.insert(parent);
    if (name.empty()) {
      // A directory's files, whose names are not known here.
      for (const std::string& key : twins_) {
        if (key.compare(0, parent.size() + 1, parent + "|") == 0) {
          rewritten_.insert(childOf(parent, key.substr(parent.size() + 1)));
        }
      }
    } else if (isTwin(parent, name)) {
      rewritten_.insert(childOf(parent, lowered(name)));
    }
  }

  std::string existingOrMissing(const std::vector<std::string>& pool) {
    if (random_.chance(12)) {
      return random_.chance(50) ? random_.pick(directories_) + "/Missing.sid"
                                : "Nowhere/" + lastComponent(random_.pick(files_));
    }
    return random_.pick(pool);
  }

  std::string anyPath() {
    return random_.chance(70) ? existingOrMissing(files_) : existingOrMissing(directories_);
  }

  std::string textValue() {
    switch (random_.below(6)) {
      case 0:
        return "";
      case 1:
        return "A Title Of Forty Characters, Too Long!!!";
      case 2:
        return "Thirty-Two Characters, Exactly!!";
      case 3:
        return "*";
      default:
        return random_.pick(
            std::vector<std::string>{"New Name", "Someone", "1990 Label", "Old Name"});
    }
  }

  std::vector<std::string> valuesOf(const std::string& keyword) {
    auto one = [&](std::vector<std::string> choices) {
      return std::vector<std::string>{random_.pick(choices)};
    };
    if (keyword == "TITLE" || keyword == "AUTHOR" || keyword == "RELEASED" ||
        keyword == "COPYRIGHT") {
      return {textValue()};
    }
    if (keyword == "CREDITS") return {textValue(), textValue(), textValue()};
    if (keyword == "SPEED") return one({"2", "ffffffff", "0", "$10", ""});
    if (keyword == "SONGS") return one({"3,2", "5", ",1", "0,0", "300,1", ""});
    if (keyword == "FIXLOAD") return {};
    if (keyword == "INITPLAY") return one({"2000,2003", "0806,0", ",1", "1000", "0x1000,1003"});
    if (keyword == "MUSPLAYER" || keyword == "PLAYSID") return one({"0", "1", "2", "*", ""});
    if (keyword == "CLOCK") return one({"PAL", "NTSC", "ANY", "EITHER", "UNKNOWN", "pal"});
    if (keyword == "SIDMODEL") return one({"6581", "8580", "ANY", "EITHER", "UNKNOWN", "8580 "});
    if (keyword == "FREEPAGES") return one({"c0,10", "ff,0", "0,0", "a0,10", "10,f0", "4,2"});
    // FLAGS
    std::vector<std::string> items;
    for (const auto& choices : std::vector<std::vector<std::string>>{{"0", "1", "2"},
                                                                     {"0", "1"},
                                                                     {"PAL", "NTSC", "ANY", "pal"},
                                                                     {"6581", "8580", "EITHER"}}) {
      items.push_back(random_.chance(40) ? "*" : random_.pick(choices));
    }
    return items;
  }

  // One entry: its keyword and lines; empty when the draw must be dropped.
  std::pair<std::string, std::vector<std::string>> drawEntry() {
    static const std::vector<std::string> kTuneKeywords = {
        "TITLE",   "AUTHOR",   "RELEASED",  "SPEED",     "SONGS",
        "CREDITS", "FIXLOAD",  "INITPLAY",  "MUSPLAYER", "PLAYSID",
        "CLOCK",   "SIDMODEL", "FREEPAGES", "FLAGS",     "COPYRIGHT"};
    size_t roll = random_.below(100);
    if (roll < 12) {
      std::string path = anyPath();
      if (!clear(path)) return {};
      return {"DELETE", {spelled(path)}};
    }
    if (roll < 24) return drawMkdir();
    if (roll < 55) return drawMove(roll < 42 ? "MOVE" : "REPLACE");
    std::string keyword = random_.pick(kTuneKeywords);
    size_t kind = random_.below(10);
    std::string path = kind < 6 && !tunes_.empty() ? random_.pick(tunes_)
                       : kind < 9                  ? existingOrMissing(files_)
                                                   : random_.pick(directories_);
    if (!clear(path)) return {};
    writes(parentOf(path), lastComponent(path));
    std::vector<std::string> lines = {spelled(path)};
    for (const std::string& value : valuesOf(keyword)) lines.push_back(value);
    return {keyword, lines};
  }

  std::pair<std::string, std::vector<std::string>> drawMkdir() {
    std::string path;
    size_t roll = random_.below(10);
    if (roll < 6) {
      path = random_.pick(directories_) + "/" +
             random_.pick(std::vector<std::string>{"New", "New_Artist", "Extra", "sub", "NEW"});
    } else if (roll < 8) {
      path = random_.pick(directories_);
    } else if (roll < 9) {
      path = "Top/Mid/Low";
    } else {
      path = random_.pick(files_) + (random_.chance(50) ? "/Sub" : "");
    }
    if (!clear(path)) return {};
    writes(parentOf(path), lastComponent(path));
    // Whatever now stands there holds nothing the run did not make.
    added_.insert(canonical(path));
    addDirectory(path);
    return {"MKDIR", {spelled(path)}};
  }

  std::pair<std::string, std::vector<std::string>> drawMove(const std::string& keyword) {
    bool directorySource = random_.chance(25);
    std::string source =
        directorySource ? existingOrMissing(directories_) : existingOrMissing(files_);
    if (source == "update") return {};
    // Its entries would be listed in an order only the disk knows.
    if (added_.count(canonical(source)) > 0) return {};
    std::string destination;
    bool intoDirectory = false;
    size_t roll = random_.below(100);
    if (roll < 35) {
      destination = random_.pick(directories_);
      intoDirectory = true;
    } else if (roll < 45) {
      destination = random_.pick(directories_) + "/";
      intoDirectory = true;
    } else if (roll < 60) {
      destination = random_.pick(directories_) + "/" +
                    random_.pick(std::vector<std::string>{"New", "Fresh", "NEW"}) + "/";
      intoDirectory = true;
    } else if (roll < 75) {
      destination = random_.pick(directories_) + "/" +
                    random_.pick(std::vector<std::string>{"Renamed.sid", "Tune.sid", "other.SID"});
    } else if (roll < 90) {
      destination = random_.pick(files_);
    } else if (roll < 94) {
      destination = "Nowhere/New/";
      intoDirectory = true;
    } else if (roll < 97) {
      destination = "NewName.sid";
    } else {
      destination = "";
    }
    if (!clear(source) || !clear(destination)) return {};
    std::string sourceName = directorySource ? "" : lastComponent(source);
    if (intoDirectory) {
      if (!clear(destination + "/" + sourceName)) return {};
      writes(destination, sourceName);
      writes(parentOf(destination), lastComponent(destination));
      addDirectory(destination);
      if (!directorySource) {
        moved(source, childOf(joined(componentsOf(destination), SIZE_MAX), sourceName));
      }
    } else if (!destination.empty()) {
      // A file's new name, or a directory the files go into.
      writes(destination, sourceName);
      writes(parentOf(destination), lastComponent(destination));
      if (!directorySource && !known(destination)) moved(source, destination);
    }
    std::string destinationLine = destination.empty() ? "" : spelled(destination);
    if (!destination.empty() && destination.back() == '/' && destinationLine.back() != '/') {
      destinationLine += random_.chance(20) ? "\\" : "/";
    }
    return {keyword, {spelled(source), destinationLine}};
  }

  void makeScript() {
    std::vector<std::string> lines;
    bool blankValuesAllowed = release == "5.0" && random_.chance(5);
    if (blankValuesAllowed) {
      release = "2.3";
      lines = {"#PreviousVersion: 2.3", "#ResultingVersion: 2.4"};
    }
    if (random_.chance(4)) lines.push_back("MUSICIANS/Stray.sid");
    std::string current;
    size_t entries = 3 + random_.below(8);
    std::vector<std::string> last;
    for (size_t i = 0; i < entries; ++i) {
      std::pair<std::string, std::vector<std::string>> entry;
      for (int attempt = 0; attempt < 20 && entry.first.empty(); ++attempt) entry = drawEntry();
      if (entry.first.empty()) continue;
      if (random_.chance(8)) lines.push_back(random_.chance(50) ? "; why" : "");
      if (entry.first != current || random_.chance(20)) lines.push_back(entry.first);
      current = entry.first;
      // A first line that reads as a comment would be passed over, and the
      // lines behind it taken for entries of their own.
      std::string& first = entry.second[0];
      if (first.empty() || first[0] == ';' || first[0] == '#') first = "x" + first;
      last = entry.second;
      lines.insert(lines.end(), entry.second.begin(), entry.second.end());
    }
    // Now and then the script ends inside its last entry.
    if (last.size() > 1 && random_.chance(4)) lines.resize(lines.size() - 1);
    std::string end = random_.pick(std::vector<std::string>{"\n", "\n", "\n", "\n", "\r\n", "\r"});
    for (size_t i = 0; i < lines.size(); ++i) {
      script += lines[i];
      if (i + 1 < lines.size() || !random_.chance(5)) script += end;
    }
  }

  Random random_;
  // Paths as first written, in the case the tree or the script wrote them.
  std::vector<std::string> directories_;
  std::vector<std::string> files_;
  std::vector<std::string> tunes_;
  std::vector<std::pair<std::string, std::string>> directoryLinks_;
  // "directory|name" of names with a case twin beside them on disk.
  std::set<std::string> twins_;
  // Directories (canonical) the run may have added entries to.
  std::set<std::string> added_;
  // Case twins (canonical) the run may have written anew.
  std::set<std::string> rewritten_;
};

}  // namespace e2e
