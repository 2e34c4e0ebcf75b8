/*
 * Builds collections on disk from lists of one-line text items. The items are made in list order:
 * the words behind each path choose tune bytes, literal text, a link or permission bits, and the
 * tune bytes come from one shared set of fields changed per variant. Permission bits are only
 * gathered at first and set in a last pass, so a read-only directory can still be filled. A failed
 * link or chmod and an unknown variant count as test failures, but building goes on.
 */
#include "e2e/random_collection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/powerpacker_packer.h"
#include "support/tune_builder.h"

namespace e2e {

using testsupport::buildTune;
using testsupport::TuneFields;

namespace {

// ---------------------------------------------------------------------------
// Tunes by name, for the collections below.

std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TuneFields plainFields() {
  TuneFields fields;
  fields.name = "Old Name";
  fields.author = "Old Author";
  fields.released = "1986 Old";
  return fields;
}

std::string packed(const TuneFields& fields, testsupport::PowerPackerLevel level) {
  return bytesOf(testsupport::packPowerPacker(buildTune(fields), level));
}

}  // namespace

// The tune kinds a collection may hold. Each differs from `plain` in what
// one command or the save's normal form cares about.
std::string tuneBytes(const std::string& variant) {
  TuneFields f = plainFields();
  if (variant == "plain") return bytesOf(buildTune(f));
  if (variant == "packed") return packed(f, testsupport::PowerPackerLevel::kBest);
  if (variant == "packedfast") {
    f.data.assign(64, 0xEA);
    return packed(f, testsupport::PowerPackerLevel::kFast);
  }
  if (variant == "rsid") return bytesOf(buildTune(testsupport::rsidFields()));
  if (variant == "v1") {
    // A shorter header with the load address in it: every save rewrites it.
    f.version = 1;
    f.loadAddressInHeader = true;
    f.data.assign(16, 0xEA);
    return bytesOf(buildTune(f));
  }
  if (variant == "short") {
    f.data = {0x60};
    return bytesOf(buildTune(f));
  }
  if (variant == "fixload") {
    f.data = {0x02, 0x10, 0xA9, 0x00, 0x60};
    return bytesOf(buildTune(f));
  }
  if (variant == "songs3") {
    f.songs = 3;
    return bytesOf(buildTune(f));
  }
  if (variant == "ntsc") {
    // Flags and free pages reach the file only from release 3.9 on.
    f.flags = 0x0008 | 0x0020;
    f.freePageStart = 0xC0;
    f.freePageCount = 0x10;
    return bytesOf(buildTune(f));
  }
  if (variant == "badpages") {
    f.freePageStart = 0x10;
    f.freePageCount = 0xF0;
    return bytesOf(buildTune(f));
  }
  // The cut at 64 bytes falls inside the header, which takes 0x76 bytes in version 1 and 0x7C in
  // version 2.
  if (variant == "broken") return bytesOf(buildTune(f)).substr(0, 0x40);
  if (variant == "badpack") {
    std::string bytes = packed(f, testsupport::PowerPackerLevel::kBest);
    // Takes six bytes out of the packed data just behind the eight-byte PowerPacker header; the
    // header and the file's end stay as they were.
    return bytes.erase(8, 6);
  }
  if (variant == "empty") return "";
  ADD_FAILURE() << "no tune variant " << variant;
  return "";
}

// The random generator picks from this list by index, so adding or reordering names changes what a
// given seed builds. It also takes each variant for loadable except the ones it excludes by name.
const std::vector<std::string> kTuneVariants = {
    "plain",  "packed", "packedfast", "rsid",   "v1",      "short", "fixload",
    "songs3", "ntsc",   "badpages",   "broken", "badpack", "empty",
};

// ---------------------------------------------------------------------------
namespace {

void buildItem(const CollectionFixture& collection, const std::string& item,
               std::vector<std::pair<std::string, mode_t>>* modes) {
  size_t blank = item.find(' ');
  std::string path = item.substr(0, blank);
  std::string content = "data of " + path + "\n";
  bool made = path.back() == '/';
  if (made) collection.makeDirectory(path);
  auto makeName = [&](int (*make)(const char*, const char*), const std::string& to) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the parent is the collection
    // itself.
    collection.makeDirectory(path.substr(0, path.rfind('/') + 1));
    if (make(to.c_str(), collection.path(path).c_str()) != 0)
      ADD_FAILURE() << "cannot make " << item;
    made = true;
  };
  for (size_t at = blank; at != std::string::npos;) {
    size_t next = item.find(' ', at + 1);
    // In "Dir/Name @v1 %0444" the blanks are at 8 and 12, so the word is the 3 characters from 9:
    // "@v1".
    std::string word = item.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    // Text is cut from the item, not the word, so its blanks survive. It cannot start with ">",
    // which marks a hard link.
    if (word[0] == '=' && word[1] != '>') {
      content = item.substr(at + 2);
      break;
    }
    if (word[0] == '@') {
      content = tuneBytes(word.substr(1));
    } else if (word[0] == '%') {
      modes->emplace_back(path, static_cast<mode_t>(std::stoul(word.substr(1), nullptr, 8)));
    } else if (word.compare(0, 2, "->") == 0) {
      makeName(symlink, word.substr(2));
    } else if (word.compare(0, 2, "=>") == 0) {
      // A hard link needs the full path of an existing file, while a symbolic link keeps its
      // target as written, even a missing one.
      makeName(link, collection.path(word.substr(2)));
    }
    at = next;
  }
  if (!made) collection.writeFile(path, content);
}

}  // namespace

void buildTree(const CollectionFixture& collection, const std::vector<std::string>& items) {
  std::vector<std::pair<std::string, mode_t>> modes;
  for (const std::string& item : items) buildItem(collection, item, &modes);
  for (const auto& [path, mode] : modes) {
    if (chmod(collection.path(path).c_str(), mode) != 0) ADD_FAILURE() << "cannot chmod " << path;
  }
}

}  // namespace e2e
