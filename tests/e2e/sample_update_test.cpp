// The sample update of examples/ run by the built tool, compared as a whole
// with the expected files in tests/e2e/expected/sample_update/: what the tool
// printed, the resulting tree with a hash of every file, and the zarc-sidinfo
// view of every tune the update edited.
//
// After an intended change of the tool, the sample or zarc-sidinfo, write the
// expected files anew and review their diff:
//   ZARC_REGENERATE_EXPECTED=1 build/tests/zarc_e2e_tests --gtest_filter='SampleUpdate*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "e2e/collection_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kSample = std::string(ZARC_SOURCE_DIR) + "/examples/collection";
const std::string kExpected = std::string(ZARC_SOURCE_DIR) + "/tests/e2e/expected/sample_update";

uint64_t fnv1a64(const std::string& bytes) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001B3u;
  }
  return hash;
}

std::string readWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every path below `root`, sorted: directories with a trailing "/", files with
// their hash.
std::map<std::string, std::string> hashedTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    // The undo record is the tool's own, not part of the collection.
    if (entry.path().filename() == ".zarc-undo") {
      it.disable_recursion_pending();
      continue;
    }
    std::string relative = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      char hash[17];
      std::snprintf(hash, sizeof hash, "%016llx",
                    static_cast<unsigned long long>(fnv1a64(readWhole(entry.path()))));
      tree[relative] = hash;
    }
  }
  return tree;
}

std::string listing(const std::map<std::string, std::string>& tree) {
  std::string text;
  for (const auto& [path, hash] : tree)
    text += hash.empty() ? path + "\n" : path + " " + hash + "\n";
  return text;
}

// The progress display moves back with backspaces; they are written as "\b"
// so that the expected file reads as text.
std::string visible(const std::string& output) {
  std::string text;
  for (char c : output) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\b') {
      text += "\\b";
    } else {
      text += c;
    }
  }
  return text;
}

// Compares `actual` with the expected file `name`, or writes it there when
// the expected files are being written anew.
void expectFile(const std::string& name, const std::string& actual) {
  std::string path = kExpected + "/" + name;
  if (std::getenv("ZARC_REGENERATE_EXPECTED") != nullptr) {
    fs::create_directories(kExpected);
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, readWhole(path))
      << "differs from " << path << "; see the head of this test to write it anew";
}

TEST(SampleUpdateTest, SampleUpdateGivesTheExpectedOutcome) {
  e2e::CollectionFixture collection;
  collection.copyTree(kSample);
  std::map<std::string, std::string> before = hashedTree(collection.root());

  e2e::RunResult result = collection.runWithoutPrompts();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  expectFile("stdout.txt", visible(result.out));
  std::map<std::string, std::string> after = hashedTree(collection.root());
  expectFile("tree.txt", listing(after));

  // A tune whose bytes stood nowhere in the sample was edited by the update.
  std::set<std::string> hashesBefore;
  for (const auto& [path, hash] : before) hashesBefore.insert(hash);
  e2e::RunOptions sidinfo;
  sidinfo.executable = ZARC_SIDINFO_BINARY;
  sidinfo.programPath = "zarc-sidinfo";
  sidinfo.workingDirectory = ".";
  for (const auto& [path, hash] : after) {
    if (!hash.empty() && hashesBefore.count(hash) == 0 && path.size() > 4 &&
        path.compare(path.size() - 4, 4, ".sid") == 0) {
      sidinfo.arguments.push_back(path);
    }
  }
  ASSERT_FALSE(sidinfo.arguments.empty());
  e2e::RunResult edited = collection.run(sidinfo);
  EXPECT_EQ(edited.status, 0) << edited.err;
  expectFile("edited_tunes.txt", edited.out);
}

TEST(SampleUpdateTest, CommittedSampleIsWhatItsGeneratorWrites) {
  e2e::CollectionFixture scratch;
  e2e::RunOptions generator;
  generator.executable = ZARC_MAKE_SAMPLE_BINARY;
  generator.programPath = "zarc-make-sample";
  generator.arguments = {scratch.path("generated")};
  generator.workingDirectory = ".";
  e2e::RunResult result = scratch.run(generator);
  ASSERT_EQ(result.status, 0) << result.err;

  // The update's script and its Readme.1st are written by hand.
  std::map<std::string, std::string> committed = hashedTree(kSample);
  for (auto it = committed.begin(); it != committed.end();) {
    bool handWritten =
        it->first == "update/Readme.1st" ||
        (it->first.rfind("update/Update", 0) == 0 && it->first.find('/', 7) == std::string::npos);
    it = handWritten ? committed.erase(it) : std::next(it);
  }
  EXPECT_EQ(listing(hashedTree(scratch.path("generated"))), listing(committed))
      << "run `make sample` after changing tools/make_sample_collection.cpp";
}

}  // namespace
