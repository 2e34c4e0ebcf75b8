/*
 * Builds a random tree of composer directories and tune files in memory, then a random update
 * against it, and writes the starting tree, the script and a matching list of plain operations to
 * disk. The composer list is a model of the tree as it stands after the entries generated so far:
 * each entry method picks its paths from it, appends to both the script and the operation list,
 * then changes the model so that later entries name paths that exist by then. The starting tree
 * must therefore be copied before the first entry is generated. Directory creation, the script and
 * the tune bytes all draw from one random engine, so an added or reordered draw changes everything
 * after it.
 */
#include "bench/synthetic_collection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>
#include <unordered_set>
#include <vector>

#include "support/tune_builder.h"

namespace bench {
namespace {

// Share of surnames by initial, roughly as among the collection's composers:
// S, B and M directories are the crowded ones.
constexpr double kLetterWeights[26] = {3.5,  9,   7,   5, 2,   3.5, 5,   7,   0.5,
                                       2.5,  4.5, 4.5, 9, 2,   1.2, 5,   0.2, 5.5,
                                       10.5, 3.5, 0.3, 2, 5.5, 0.1, 0.6, 0.8};
constexpr const char* kSyllables[] = {"an",  "ber",  "cor", "dan", "el",  "fin", "gar", "hol",
                                      "is",  "jen",  "kel", "lor", "man", "nor", "ol",  "per",
                                      "ros", "sten", "tor", "ul",  "ven", "wik", "yor", "zel"};
constexpr const char* kFirstNames[] = {"Ada",  "Ben", "Carl", "Dora", "Erik", "Finn", "Gina",
                                       "Hans", "Ivo", "Jens", "Kai",  "Lena", "Mats", "Nina",
                                       "Olaf", "Pia", "Rob",  "Sven", "Tim",  "Ute"};
constexpr const char* kWords[] = {"Space", "Night",  "Dream", "Blue",  "Theme", "Loader", "Intro",
                                  "Demo",  "Storm",  "Magic", "Ocean", "Remix", "Jingle", "Tune",
                                  "Rider", "Cosmic", "Fire",  "Ice",   "Light", "Shadow"};

// Byte offsets of text fields in the tune header. The operation list gives them in decimal, so a
// title edit carries 22.
constexpr int kTitleOffset = 0x16;
constexpr int kAuthorOffset = 0x36;
constexpr int kReleasedOffset = 0x56;

// Used to compare names without regard to letter case. The cast to unsigned char is needed because
// tolower is undefined for negative char values.
std::string fold(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One directory of the model. Its index in composers_ is its identity, so a deleted directory is
// only marked as removed: erasing it would shift the indexes held in newComposers_ and emptied_.
struct Composer {
  int letter;
  std::string name;
  // File names exactly as spelled on disk at this point of the update, including any letter case
  // taken over from a script line.
  std::vector<std::string> files;
  bool removed = false;
  // The sentinel directory the tool checks for is never touched.
  bool locked = false;
};

class Generator {
 public:
  Generator(const std::string& root, const CollectionShape& shape)
      : root_(root), shape_(shape), random_(shape.seed) {}

  bool run(const std::string& floorOps);

 private:
  template <size_t N>
  const char* pick(const char* const (&table)[N]) {
    return table[std::uniform_int_distribution<size_t>(0, N - 1)(random_)];
  }
  // A number from 0 to n - 1; n must be at least 1, so callers must not pass the size of an empty
  // list.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  std::string letterDirectory(int letter) const {
    return std::string("MUSICIANS/") + static_cast<char>('A' + letter);
  }
  std::string composerDirectory(const Composer& c) const {
    return letterDirectory(c.letter) + "/" + c.name;
  }
  // The path as a script writer might type it: another letter case, now and
  // then a backslash.
  std::string asWritten(const std::string& path) {
    // Only the script gets this spelling; the operation list keeps the exact path. MUSICIANS/B may
    // come out as mUsICiaNS\b.
    std::string text = path;
    for (char& c : text) {
      if (std::isalpha(static_cast<unsigned char>(c)) && chance(0.5)) {
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                                  ? std::tolower(static_cast<unsigned char>(c))
                                  : std::toupper(static_cast<unsigned char>(c)));
      } else if (c == '/' && chance(0.1)) {
        c = '\\';
      }
    }
    return text;
  }
  std::string newComposerName(int letter);
  std::string newTuneName(const Composer& into);
  std::string text(size_t maxWords);
  int anyComposerWithFiles();
  int anyOtherComposer(int except);
  std::string takeNewTune();

  void makeCollection();
  void addEntry();
  bool writeFiles(const std::string& floorOps);

  void edit(int kind);
  bool moveFile();
  bool moveNewTune();
  bool moveDirectory();
  bool replace();
  bool deleteFile();
  bool deleteDirectory();
  void makeDirectory();

  void keyword(const char* word);
  void line(const std::string& text) { script_ += text + "\n"; }
  // One operation per line, fields separated by tabs: E edits header fields, C names a source and
  // a target path, M makes a directory, R removes a file and D removes a directory.
  void floorOp(const std::string& text) { floor_ += text + "\n"; }

  std::string root_;
  CollectionShape shape_;
  std::mt19937 random_;
  std::vector<Composer> composers_;
  // Folded directory names already used under each letter. Names are not taken out when a
  // directory is deleted or moved, so a name is not used twice in a run.
  std::vector<std::unordered_set<std::string>> namesByLetter_ =
      std::vector<std::unordered_set<std::string>>(26);
  // Directories made by this update, where its new tunes go first.
  std::vector<int> newComposers_;
  // Candidates for directory deletion. An entry can be out of date, since a later move may put
  // tunes back, so deleteDirectory checks again.
  std::vector<int> emptied_;
  std::vector<std::string> newTunes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> initialTree_;
  int newTuneCount_ = 0;
  std::string script_;
  std::string floor_;
  // The keyword of the block being written, so that consecutive entries of one kind share a block.
  std::string currentKeyword_;
  int entryCount_ = 0;
};

// Joins the initial, two or three syllables and a first name, as in Bberlor_Ada, and tries again
// until the folded name is new. Past 3000 names under a letter a number is always appended, which
// keeps retries rare.
std::string Generator::newComposerName(int letter) {
  for (;;) {
    std::string surname(1, static_cast<char>('A' + letter));
    surname += pick(kSyllables);
    surname += pick(kSyllables);
    if (chance(0.5)) surname += pick(kSyllables);
    std::string name = surname + "_" + pick(kFirstNames);
    if (namesByLetter_[letter].size() > 3000 || chance(0.2)) name += std::to_string(below(1000));
    if (namesByLetter_[letter].insert(fold(name)).second) return name;
  }
}

// Tries names until one is free in the directory, ignoring case. There are 20 * 20 * 101 = 40400
// possible names, so the loop needs a directory with fewer files than that.
std::string Generator::newTuneName(const Composer& into) {
  for (;;) {
    std::string name = std::string(pick(kWords)) + "_" + pick(kWords);
    if (chance(0.5)) name += "_" + std::to_string(below(100));
    name += ".sid";
    bool taken = std::any_of(into.files.begin(), into.files.end(),
                             [&](const std::string& f) { return fold(f) == fold(name); });
    if (!taken) return name;
  }
}

std::string Generator::text(size_t maxWords) {
  std::string result = pick(kWords);
  size_t words = 1 + static_cast<size_t>(below(static_cast<int>(maxWords)));
  for (size_t i = 1; i < words; ++i) result += std::string(" ") + pick(kWords);
  // Words have at most six letters, so four words take at most 27 characters. The cut only
  // shortens the longer script comments, which may reach 41.
  return result.substr(0, 30);
}

void Generator::makeCollection() {
  // With the default 60000 tunes this gives 10000 composers.
  int composerCount = std::max(26, shape_.tunes / 6);
  std::discrete_distribution<int> letters(std::begin(kLetterWeights), std::end(kLetterWeights));
  for (int i = 0; i < composerCount; ++i) {
    int letter = letters(random_);
    composers_.push_back({letter, newComposerName(letter), {}});
  }
  composers_.push_back({'V' - 'A', "Vennick_Ada", {}});
  namesByLetter_['V' - 'A'].insert("vennick_ada");
  composers_.back().locked = true;
  // A few prolific composers and a long tail of one or two tunes each.
  std::vector<double> weights;
  // The first composer weighs 1, the second about 0.55 and the tenth about 0.14.
  for (int i = 0; i < composerCount; ++i) weights.push_back(1.0 / std::pow(i + 1.0, 0.85));
  std::discrete_distribution<int> byComposer(weights.begin(), weights.end());
  for (int i = 0; i < shape_.tunes; ++i) {
    // The first tunes go one to each composer, so none starts empty when there are enough tunes;
    // the rest follow the weights. The indexes stay below composerCount, so the locked directory
    // gets no tunes.
    Composer& c = composers_[static_cast<size_t>(i < composerCount ? i : byComposer(random_))];
    c.files.push_back(newTuneName(c));
  }
}

// Draws until a composer fits, so at least one open directory with a file must remain or the loop
// does not end. It returns an index because references into composers_ do not survive its growth.
int Generator::anyComposerWithFiles() {
  for (;;) {
    int i = below(static_cast<int>(composers_.size()));
    const Composer& c = composers_[static_cast<size_t>(i)];
    if (!c.removed && !c.locked && !c.files.empty()) return i;
  }
}

// May return an empty directory. Passing -1 excludes none, as no index is negative.
int Generator::anyOtherComposer(int except) {
  for (;;) {
    int i = below(static_cast<int>(composers_.size()));
    const Composer& c = composers_[static_cast<size_t>(i)];
    if (i != except && !c.removed && !c.locked) return i;
  }
}

std::string Generator::takeNewTune() {
  char name[64];
  // The running number makes each name unique. It has at least five digits, while names from
  // newTuneName have at most two, so a new tune cannot clash with a file already in its target
  // directory.
  std::snprintf(name, sizeof name, "%s_%s_%05d.sid", pick(kWords), pick(kWords), newTuneCount_++);
  newTunes_.push_back(name);
  return name;
}

// Callers must give up on an entry before calling this, or the script would hold a keyword with no
// entry under it.
void Generator::keyword(const char* word) {
  if (currentKeyword_ == word) return;
  currentKeyword_ = word;
  line("");
  if (chance(0.3)) line("; " + text(6));
  line(word);
}

void Generator::edit(int kind) {
  static const char* const kKeywords[] = {"TITLE", "AUTHOR", "RELEASED", "CREDITS"};
  static const int kOffsets[] = {kTitleOffset, kAuthorOffset, kReleasedOffset};
  keyword(kKeywords[kind]);
  const Composer& c = composers_[static_cast<size_t>(anyComposerWithFiles())];
  const std::string& file = c.files[static_cast<size_t>(below(static_cast<int>(c.files.size())))];
  std::string path = composerDirectory(c) + "/" + file;
  line(asWritten(path));
  std::string op = "E\t" + path;
  for (int k = 0; k < 3; ++k) {
    // Kinds 0 to 2 write just their own field; kind 3, CREDITS, writes all three in the order of
    // kOffsets.
    if (kind != 3 && kind != k) continue;
    // The release text starts with a year from 1982 to 2021.
    std::string value = k == 2 ? std::to_string(1982 + below(40)) + " " + text(3) : text(4);
    line(value);
    op += "\t" + std::to_string(kOffsets[k]) + "\t" + value;
  }
  floorOp(op);
}

bool Generator::moveFile() {
  int from = anyComposerWithFiles();
  int to = anyOtherComposer(from);
  Composer& source = composers_[static_cast<size_t>(from)];
  Composer& target = composers_[static_cast<size_t>(to)];
  size_t index = static_cast<size_t>(below(static_cast<int>(source.files.size())));
  std::string sourcePath = composerDirectory(source) + "/" + source.files[index];
  std::string written = asWritten(sourcePath);
  // The moved file takes the name as the source line writes it.
  std::string landed = written.substr(written.find_last_of("/\\") + 1);
  for (const std::string& f : target.files) {
    // A clash is found before anything is written, so a refused move leaves script, operations and
    // model as they were and addEntry does not count it.
    if (fold(f) == fold(landed)) return false;
  }
  keyword("MOVE");
  line(written);
  line(asWritten(composerDirectory(target)) + (chance(0.5) ? "/" : ""));
  floorOp("C\t" + sourcePath + "\t" + composerDirectory(target) + "/" + landed);
  source.files.erase(source.files.begin() + static_cast<std::ptrdiff_t>(index));
  target.files.push_back(landed);
  return true;
}

bool Generator::moveNewTune() {
  // Once the update has made directories, about seven in ten new tunes go into one of them.
  int to = newComposers_.empty() || chance(0.3)
               ? anyOtherComposer(-1)
               : newComposers_[static_cast<size_t>(below(static_cast<int>(newComposers_.size())))];
  Composer& target = composers_[static_cast<size_t>(to)];
  if (target.removed) return false;
  std::string name = takeNewTune();
  std::string written = asWritten("update/new/" + name);
  std::string landed = written.substr(written.find_last_of("/\\") + 1);
  keyword("MOVE");
  line(written);
  line(asWritten(composerDirectory(target)) + "/");
  floorOp("C\tupdate/new/" + name + "\t" + composerDirectory(target) + "/" + landed);
  target.files.push_back(landed);
  return true;
}

bool Generator::moveDirectory() {
  int from = anyComposerWithFiles();
  Composer& source = composers_[static_cast<size_t>(from)];
  // Each file needs its own C line, so this bounds what one entry adds to the operation list.
  if (source.files.size() > 40) return false;
  int letter = below(26);
  Composer moved{letter, newComposerName(letter), {}};
  keyword("MOVE");
  line(asWritten(composerDirectory(source)));
  // The letter directory exists and may be written in any case, but the new directory takes its
  // name from this line, so that part must match the exact name in the M line.
  line(asWritten(letterDirectory(letter)) + "/" + moved.name + "/");
  floorOp("M\t" + composerDirectory(moved));
  for (const std::string& f : source.files) {
    floorOp("C\t" + composerDirectory(source) + "/" + f + "\t" + composerDirectory(moved) + "/" +
            f);
  }
  moved.files = std::move(source.files);
  source.files.clear();
  // The source directory stays in the tree, empty, until a DELETE entry takes it.
  emptied_.push_back(from);
  // This may reallocate composers_ and leave source dangling, so source must not be used
  // afterwards.
  composers_.push_back(std::move(moved));
  return true;
}

bool Generator::replace() {
  Composer& target = composers_[static_cast<size_t>(anyComposerWithFiles())];
  size_t index = static_cast<size_t>(below(static_cast<int>(target.files.size())));
  std::string oldPath = composerDirectory(target) + "/" + target.files[index];
  std::string written = asWritten(oldPath);
  // The new file takes the name as the destination line writes it.
  std::string landed = written.substr(written.find_last_of("/\\") + 1);
  std::string name = takeNewTune();
  keyword("REPLACE");
  line(asWritten("update/new/" + name));
  line(written);
  // The removal comes first: when the new spelling equals the old one, the reverse order would
  // delete the file just put there.
  floorOp("R\t" + oldPath);
  floorOp("C\tupdate/new/" + name + "\t" + composerDirectory(target) + "/" + landed);
  target.files[index] = landed;
  return true;
}

bool Generator::deleteFile() {
  Composer& c = composers_[static_cast<size_t>(anyComposerWithFiles())];
  size_t index = static_cast<size_t>(below(static_cast<int>(c.files.size())));
  std::string path = composerDirectory(c) + "/" + c.files[index];
  keyword("DELETE");
  line(asWritten(path));
  floorOp("R\t" + path);
  c.files.erase(c.files.begin() + static_cast<std::ptrdiff_t>(index));
  // The distance from the start of composers_ gives back the index, since c refers to an element
  // of it.
  if (c.files.empty()) emptied_.push_back(static_cast<int>(&c - composers_.data()));
  return true;
}

bool Generator::deleteDirectory() {
  while (!emptied_.empty()) {
    int index = emptied_.back();
    emptied_.pop_back();
    Composer& c = composers_[static_cast<size_t>(index)];
    // Skips out-of-date candidates. A directory refilled since then is dropped here and listed
    // again if deleteFile or moveDirectory empties it later.
    if (c.removed || !c.files.empty()) continue;
    keyword("DELETE");
    line(asWritten(composerDirectory(c)) + (chance(0.3) ? "/" : ""));
    floorOp("D\t" + composerDirectory(c));
    c.removed = true;
    // Without this, moveNewTune could still pick the deleted directory.
    newComposers_.erase(std::remove(newComposers_.begin(), newComposers_.end(), index),
                        newComposers_.end());
    return true;
  }
  return false;
}

void Generator::makeDirectory() {
  int letter = below(26);
  Composer made{letter, newComposerName(letter), {}};
  keyword("MKDIR");
  line(asWritten(letterDirectory(letter)) + "/" + made.name);
  floorOp("M\t" + composerDirectory(made));
  // The size before the push is the index the new directory gets.
  newComposers_.push_back(static_cast<int>(composers_.size()));
  composers_.push_back(std::move(made));
}

// Positions in kShares are the case numbers below, so both must change together. The shares add up
// to 100, of which the four edit kinds take 66. An entry that reports false is not counted, and
// run draws another.
void Generator::addEntry() {
  // Share of each kind of entry, in percent: mostly tune edits.
  static const int kShares[] = {28, 14, 14, 10, 8, 4, 2, 6, 8, 1, 5};
  std::discrete_distribution<int> kinds(std::begin(kShares), std::end(kShares));
  int kind = kinds(random_);
  bool done = true;
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
      edit(kind);
      break;
    case 4:
      done = moveFile();
      break;
    case 5:
      done = moveNewTune();
      break;
    case 6:
      done = moveDirectory();
      break;
    case 7:
      done = replace();
      break;
    case 8:
      done = deleteFile();
      break;
    case 9:
      done = deleteDirectory();
      break;
    default:
      makeDirectory();
      break;
  }
  if (done) ++entryCount_;
}

bool writeFile(const std::string& path, const void* bytes, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(bytes, 1, size, file) == size;
  // fclose flushes buffered bytes and can itself fail, so its result counts too. It stands first
  // so that the file is closed even after a short write.
  if (file != nullptr) written = std::fclose(file) == 0 && written;
  if (!written) std::fprintf(stderr, "zarc-bench: cannot write %s\n", path.c_str());
  return written;
}

bool writeText(const std::string& path, const std::string& text) {
  return writeFile(path, text.data(), text.size());
}

bool makeDirectoryOnDisk(const std::string& path) {
  // mkdir fails on an existing directory and does not make parents, so callers go from the top
  // down and start with a root that does not exist.
  if (mkdir(path.c_str(), 0755) == 0) return true;
  std::fprintf(stderr, "zarc-bench: cannot create %s\n", path.c_str());
  return false;
}

std::vector<uint8_t> tuneBytes(std::mt19937& random, const std::string& title,
                               const std::string& author) {
  testsupport::TuneFields fields;
  fields.name = title;
  fields.author = author;
  fields.released = "1987 Synthetic";
  fields.flags = 0x0014;  // PAL, MOS 6581
  fields.data.resize(std::uniform_int_distribution<size_t>(500, 6000)(random));
  for (uint8_t& byte : fields.data) byte = static_cast<uint8_t>(random());
  return testsupport::buildTune(fields);
}

bool Generator::writeFiles(const std::string& floorOps) {
  if (!makeDirectoryOnDisk(root_) || !makeDirectoryOnDisk(root_ + "/MUSICIANS") ||
      !makeDirectoryOnDisk(root_ + "/DOCUMENTS") || !makeDirectoryOnDisk(root_ + "/update") ||
      !makeDirectoryOnDisk(root_ + "/update/new")) {
    return false;
  }
  for (int letter = 0; letter < 26; ++letter) {
    if (!makeDirectoryOnDisk(root_ + "/" + letterDirectory(letter))) return false;
  }
  // The tree as it stands before the update: the generator's model has moved
  // on, so the initial files were recorded separately.
  for (const auto& [directory, files] : initialTree_) {
    if (!makeDirectoryOnDisk(root_ + "/" + directory)) return false;
    for (const std::string& file : files) {
      // The name is cut to 28 characters for the title field. Dropping 12 characters removes the
      // letter path: MUSICIANS/B/Bberlor_Ada leaves Bberlor_Ada as the author.
      std::vector<uint8_t> bytes = tuneBytes(random_, file.substr(0, 28), directory.substr(12));
      if (!writeFile(root_ + "/" + directory + "/" + file, bytes.data(), bytes.size())) {
        return false;
      }
    }
  }
  for (const std::string& name : newTunes_) {
    std::vector<uint8_t> bytes = tuneBytes(random_, name.substr(0, 28), "New Arrival");
    if (!writeFile(root_ + "/update/new/" + name, bytes.data(), bytes.size())) return false;
  }
  // The release in ZARC.txt must agree with the #PreviousVersion line that run puts into the
  // script. The operation list goes to the path given by the caller, not below the root.
  return writeText(root_ + "/DOCUMENTS/ZARC.txt", "ZARC - synthetic collection\n\nRelease 5.0\n") &&
         writeText(root_ + "/DOCUMENTS/Update47.zrc", "; the previous update\n") &&
         writeText(root_ + "/update/" + kScriptName, script_) && writeText(floorOps, floor_);
}

bool Generator::run(const std::string& floorOps) {
  makeCollection();
  for (const Composer& c : composers_) initialTree_.emplace_back(composerDirectory(c), c.files);
  line("; ZARC Update #48: a synthetic update for the benchmark");
  line("#PreviousVersion: 5.0");
  line("#ResultingVersion: 5.1");
  while (entryCount_ < shape_.entries) addEntry();
  // The tool puts its script into DOCUMENTS after a clean run.
  floorOp(std::string("C\tupdate/") + kScriptName + "\tDOCUMENTS/" + kScriptName);
  // Tune contents are drawn only now, after the script is complete, so changing how they are made
  // leaves the script and the operations for a seed unchanged.
  return writeFiles(floorOps);
}

}  // namespace

bool writeSyntheticCollection(const std::string& root, const std::string& floorOps,
                              const CollectionShape& shape) {
  Generator generator(root, shape);
  return generator.run(floorOps);
}

}  // namespace bench
