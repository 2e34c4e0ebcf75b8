/*
 * Tests the fixed-size path text, the splitting of paths into components and the look-up of paths
 * without regard to case. The first tests need no disk, while the ResolveTest cases run on a
 * scratch collection through a caching file system. The tables and limits pin down one rule above
 * all: a text that does not fit is refused whole, never cut short. The later tests make sure that
 * answers drawn from the cache agree with the disk, also after changes.
 */
#include "collection/path_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "collection/directory_cache.h"
#include "fs/file_system.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::makeDirectories;
using testsupport::ScratchCollection;
using testsupport::writeFile;

constexpr size_t kCapacity = PathBuffer::kCapacity;

TEST(PathBufferTest, AppendFillsUpToTheCapacityAndNoFurther) {
  PathBuffer path("../");
  EXPECT_TRUE(path.append("MUSICIANS"));
  EXPECT_STREQ(path.text(), "../MUSICIANS");

  // The capacity includes the terminating zero. With 2048 bytes and the 12 of "../MUSICIANS", 2035
  // more fit. A refused append leaves the text as it was, so the same buffer can still take the
  // exact fill afterwards.
  const std::string fill(kCapacity - 1 - std::strlen(path.text()), 'x');
  EXPECT_FALSE(path.append((fill + "y").c_str()));
  EXPECT_STREQ(path.text(), "../MUSICIANS");
  EXPECT_TRUE(path.append(fill.c_str()));
  EXPECT_EQ(std::string(path.text()), "../MUSICIANS" + fill);
  EXPECT_FALSE(path.append("z"));
  EXPECT_TRUE(path.append(""));
  EXPECT_EQ(std::string(path.text()).size(), kCapacity - 1);

  path.clear();
  EXPECT_STREQ(path.text(), "");
}

TEST(PathBufferTest, InitialTextThatDoesNotFitGivesAnEmptyBuffer) {
  EXPECT_STREQ(PathBuffer(nullptr).text(), "");
  EXPECT_STREQ(PathBuffer(std::string(kCapacity, 'x').c_str()).text(), "");
  EXPECT_EQ(std::string(PathBuffer(std::string(kCapacity - 1, 'x').c_str()).text()).size(),
            kCapacity - 1);
}

// The components of a path in walking order, the final one marked with "*";
// "(invalid)" for a tokenizer over nothing.
std::string componentsOf(const std::string& path) {
  PathTokenizer tokenizer(path.c_str());
  // A path of separators alone is valid but has no component, so it passes this check and yields
  // an empty result, which the table tells apart from "(invalid)".
  if (!tokenizer.isValid()) return "(invalid)";
  std::string out;
  do {
    if (!out.empty()) out += ",";
    out += tokenizer.current();
    if (tokenizer.isLast()) out += "*";
  } while (tokenizer.next());
  return out;
}

TEST(PathTokenizerTest, SplitsAtBothSeparatorsWithoutEmptyComponents) {
  struct Case {
    std::string path;
    const char* components;
  };
  // Runs of separators count as one, and those at the ends add nothing. Spaces belong to the name,
  // and "." and ".." are passed on as ordinary components: the tokenizer does not interpret them.
  const Case cases[] = {
      {"X", "X*"},
      {"MUSICIANS\\A/Artist", "MUSICIANS,A,Artist*"},
      {"A//B/", "A,B*"},
      {"/A/B", "A,B*"},
      {"\\\\A\\", "A*"},
      {"A/\\/B", "A,B*"},
      {"A B/Tune.sid ", "A B,Tune.sid *"},
      {"./..", ".,..*"},
      {"///", ""},
      {"", "(invalid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(componentsOf(c.path), c.components);
  }
}

TEST(PathTokenizerTest, PathThatDoesNotFitIsTakenAsEmpty) {
  const std::string longest(kCapacity - 1, 'x');
  PathTokenizer fits(longest.c_str());
  EXPECT_TRUE(fits.isLast());
  EXPECT_EQ(fits.current(), longest);

  // The second path has a first component that would fit easily. The path is still dropped as a
  // whole, so nobody works on the beginning of a path whose end is missing.
  for (const std::string& path : {std::string(kCapacity, 'x'), "A/" + longest}) {
    PathTokenizer tokenizer(path.c_str());
    EXPECT_FALSE(tokenizer.isValid());
    EXPECT_STREQ(tokenizer.current(), "");
    EXPECT_FALSE(tokenizer.isLast());
    EXPECT_FALSE(tokenizer.next());
  }
}

TEST(PathTokenizerTest, ToLastAndRewindMoveToTheEnds) {
  PathTokenizer tokenizer("A//B/");
  EXPECT_STREQ(tokenizer.current(), "A");
  EXPECT_FALSE(tokenizer.isLast());
  tokenizer.toLast();
  EXPECT_STREQ(tokenizer.current(), "B");
  EXPECT_TRUE(tokenizer.isLast());
  // Stepping past the last component leaves the tokenizer in a stable end state: the current text
  // is empty, isLast is false, and further calls to next change nothing until rewind.
  EXPECT_FALSE(tokenizer.next());
  EXPECT_STREQ(tokenizer.current(), "");
  EXPECT_FALSE(tokenizer.isLast());
  EXPECT_FALSE(tokenizer.next());
  EXPECT_STREQ(tokenizer.current(), "");
  tokenizer.rewind();
  EXPECT_STREQ(tokenizer.current(), "A");
}

TEST(PathTokenizerTest, SingleComponentIsLastFromTheStart) {
  PathTokenizer tokenizer("/X\\");
  EXPECT_TRUE(tokenizer.isLast());
  tokenizer.toLast();
  EXPECT_STREQ(tokenizer.current(), "X");
  EXPECT_TRUE(tokenizer.isLast());
}

TEST(PathTokenizerTest, PathsWithoutComponentsHaveNoCurrentOrLast) {
  for (const char* path : {"", "/\\/"}) {
    SCOPED_TRACE(path);
    PathTokenizer tokenizer(path);
    EXPECT_EQ(tokenizer.isValid(), path[0] != '\0');
    EXPECT_STREQ(tokenizer.current(), "");
    EXPECT_FALSE(tokenizer.isLast());
    EXPECT_FALSE(tokenizer.next());
    tokenizer.toLast();
    EXPECT_STREQ(tokenizer.current(), "");
    EXPECT_FALSE(tokenizer.isLast());
    tokenizer.rewind();
    EXPECT_STREQ(tokenizer.current(), "");
  }
}

TEST(ParentPartTest, JoinsTheComponentsBeforeTheLastWithSlashes) {
  struct Case {
    const char* path;
    const char* parent;
  };
  // A single component has nothing before it and comes back as itself: "X" gives "X". A caller
  // that needs the real parent has to tell this case apart first.
  const Case cases[] = {
      {"Top/Mid/New", "Top/Mid"},
      {"A\\B//C/", "A/B"},
      {"/A/B", "A"},
      {"X", "X"},
      {"/X/", "X"},
      {"///", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts with other text to show that the result replaces the old contents and is not appended
    // to them.
    PathBuffer parent("junk");
    EXPECT_TRUE(parentPart(c.path, &parent));
    EXPECT_STREQ(parent.text(), c.parent);
  }
}

// A collection main directory with a small tree; the working directory is
// its `update` directory, so paths resolve from its parent.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectories(collection_.at("MUSICIANS/A/Artist"));
    writeFile(collection_.at("MUSICIANS/A/Artist/Tune.sid"), "tune");
    writeFile(collection_.at("DOCUMENTS/ZARC.txt"), "release 5.1\n");
    // A name whose first byte is outside ASCII, used to show which letters are folded.
    writeFile(collection_.at("\xc4rger"), "");
  }

  ScratchCollection collection_;
  // The tool resolves through the directory cache.
  dircache::CachingFileSystem files_{testsupport::disk()};
};

TEST_F(ResolveTest, MatchesComponentsWithoutRegardToCase) {
  struct Case {
    const char* path;
    const char* resolved;
  };
  // The result carries the spelling on disk, starts with "../" and has single slashes without one
  // at the end. In the last case the byte \xc4 matches itself, and only the ASCII letters after it
  // are folded.
  const Case cases[] = {
      {"UPDATE", "../update"},
      {"musicians\\a/ARTIST", "../MUSICIANS/A/Artist"},
      {"/musicians/a", "../MUSICIANS/A"},
      {"\\MUSICIANS\\A\\", "../MUSICIANS/A"},
      {"musicians//a//artist/tune.SID", "../MUSICIANS/A/Artist/Tune.sid"},
      {"Documents/zarc.TXT", "../DOCUMENTS/ZARC.txt"},
      {"DOCUMENTS/ZARC.txt/", "../DOCUMENTS/ZARC.txt"},
      {"\xc4RGER", "../\xc4rger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathBuffer path("left over");
    EXPECT_TRUE(path.resolve(files_, c.path));
    EXPECT_STREQ(path.text(), c.resolved);
  }
}

TEST_F(ResolveTest, FailsWithAnEmptyText) {
  // Components are matched against names in the listings, so "." and ".." never match, even where
  // the system would follow them. A file in the middle of a path fails too, and a space at either
  // end of a name counts.
  const char* const cases[] = {
      "",
      "///",
      "MUSICIANS/B",
      "MUSICIANS/A/Artist/Tune.sid ",
      " MUSICIANS",
      "MUSICIANS/A/Artist/Tune.sid/x",
      "\xe4rger",  // only ASCII letters fold
      ".",
      "..",
      "./MUSICIANS",
      "MUSICIANS/./A",
      "MUSICIANS/A/..",
      "MUSICIANS/../DOCUMENTS",
      "update/../MUSICIANS",
      "../update",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    PathBuffer path("left over");
    EXPECT_FALSE(path.resolve(files_, c));
    EXPECT_STREQ(path.text(), "");
    // A failed look-up must leave a usable empty buffer, not one that refuses or garbles later
    // text.
    EXPECT_TRUE(path.append("x"));
    EXPECT_STREQ(path.text(), "x");
  }
}

TEST_F(ResolveTest, SeesChangesMadeBetweenCalls) {
  PathBuffer path;
  EXPECT_FALSE(path.resolve(files_, "musicians/b"));
  // Made directly on disk and not through files_, so the cache is not told. The failure found just
  // before must not be repeated from memory.
  makeDirectories(collection_.at("MUSICIANS/B"));
  EXPECT_TRUE(path.resolve(files_, "musicians/b"));
  EXPECT_STREQ(path.text(), "../MUSICIANS/B");
}

TEST_F(ResolveTest, FirstListedOfTwoNamesDifferingInCaseWins) {
  // The listing order is the system's own, so the expectation follows it. Of
  // the four ways to lay out a file and a directory named alike, some list the
  // file first on any usual file system: then "foo/x" must fail.
  int fileListedFirst = 0;
  int variant = 0;
  for (const char* fileName : {"Foo", "FOO"}) {
    for (bool fileCreatedFirst : {true, false}) {
      std::string top = "Variant" + std::to_string(++variant);
      std::string file = top + "/" + fileName;
      // Takes the spelling that the file did not get: "Foo" goes with "FOO" and the other way
      // round.
      std::string directory = top + "/" + (fileName[1] == 'o' ? "FOO" : "Foo");
      SCOPED_TRACE(file + (fileCreatedFirst ? " created first" : " created last"));
      makeDirectories(collection_.at(top));
      if (fileCreatedFirst) writeFile(collection_.at(file), "");
      makeDirectories(collection_.at(directory));
      writeFile(collection_.at(directory + "/x"), "");
      if (!fileCreatedFirst) writeFile(collection_.at(file), "");

      std::string first;
      // Only the first entry counts; it is the one that the look-up is expected to choose.
      for (const auto& entry : fs::directory_iterator(collection_.at(top))) {
        first = top + "/" + entry.path().filename().string();
        break;
      }
      PathBuffer path;
      EXPECT_TRUE(path.resolve(files_, (top + "/foo").c_str()));
      EXPECT_EQ(std::string(path.text()), "../" + first);
      if (first == file) {
        ++fileListedFirst;
        // The look-up settles on the first match and does not go back to try the directory,
        // although "x" does exist there.
        EXPECT_FALSE(path.resolve(files_, (top + "/foo/x").c_str()));
        EXPECT_STREQ(path.text(), "");
      } else {
        EXPECT_TRUE(path.resolve(files_, (top + "/foo/x").c_str()));
        EXPECT_EQ(std::string(path.text()), "../" + directory + "/x");
      }
    }
  }
  if (fileListedFirst == 0) GTEST_SKIP() << "this file system never listed the file first";
}

TEST_F(ResolveTest, FailsWhenTheResolvedPathWouldNotFit) {
  // Nine directories of 200 bytes; a final name of 235 bytes makes a resolved
  // path of 2047 bytes, one of 236 bytes a path of 2048 bytes.
  std::string parent;
  // Each directory adds 201 bytes with its slash, so nine make 1809. With "../" in front that is
  // 1812, and 1812 + 235 = 2047 leaves just the room for the terminating zero.
  for (char c = 'a'; c < 'a' + 9; ++c) parent += std::string(200, c) + "/";
  makeDirectories(collection_.at(parent + std::string(235, 'j')));
  makeDirectories(collection_.at(parent + std::string(236, 'k')));

  // The final names are asked for in capitals, so success shows that the look-up really matched
  // the name on disk.
  std::string fits = parent + std::string(235, 'J');
  std::string tooLong = parent + std::string(236, 'K');
  PathBuffer path;
  EXPECT_TRUE(path.resolve(files_, fits.c_str()));
  EXPECT_EQ(std::string(path.text()).size(), kCapacity - 1);
  EXPECT_FALSE(path.resolve(files_, tooLong.c_str()));
  EXPECT_STREQ(path.text(), "");
}

TEST_F(ResolveTest, OverlongPathIsNotResolved) {
  // It has a single component, which would resolve if the slashes were squeezed first. The length
  // limit applies to the path as given.
  std::string path = "MUSICIANS" + std::string(kCapacity, '/');
  PathBuffer resolved;
  EXPECT_FALSE(resolved.resolve(files_, path.c_str()));
  EXPECT_STREQ(resolved.text(), "");
}

TEST_F(ResolveTest, IsDirectoryOnlyForDirectories) {
  EXPECT_TRUE(isDirectory(files_, "../MUSICIANS/A"));
  EXPECT_TRUE(isDirectory(files_, collection_.path().c_str()));
  EXPECT_FALSE(isDirectory(files_, "../DOCUMENTS/ZARC.txt"));
  EXPECT_FALSE(isDirectory(files_, "../MISSING"));
  // isDirectory asks for the path exactly as spelt; finding the spelling on disk is the task of
  // resolve.
  EXPECT_FALSE(isDirectory(files_, "../musicians"));
  EXPECT_FALSE(isDirectory(files_, ""));
  EXPECT_FALSE(isDirectory(files_, nullptr));
}

// A path just resolved is answered from its look-up where the listings can
// tell, and always as the system would answer.
TEST_F(ResolveTest, IsDirectoryOfAResolvedPathAnswersAsTheSystem) {
  makeDirectories(collection_.at("MUSICIANS/A/Artist/Listed"));
  writeFile(collection_.at("MUSICIANS/A/Artist/Listed/Inner.sid"), "tune");
  makeDirectories(collection_.at("MUSICIANS/A/Artist/Closed"));
  fs::create_directory_symlink("Listed", collection_.at("MUSICIANS/A/Artist/ToListed"));
  fs::create_symlink("Tune.sid", collection_.at("MUSICIANS/A/Artist/ToTune"));
  // The listing of "Listed" is kept once a path through it was resolved.
  PathBuffer inner;
  ASSERT_TRUE(inner.resolve(files_, "musicians/a/artist/listed/inner.sid"));
  // Covers a file, a directory whose listing is known, one not listed so far, and links to a
  // directory and to a file, whose kind depends on their target.
  const char* const names[] = {"tune.sid", "listed", "closed",
                               "tolisted", "totune", "listed/inner.sid"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    PathBuffer path;
    ASSERT_TRUE(path.resolve(files_, (std::string("musicians/a/artist/") + name).c_str()));
    // The first call gets the buffer and may use its look-up; the second gets only the text, with
    // no look-up attached. Both must agree.
    EXPECT_EQ(isDirectory(files_, path), isDirectory(files_, path.text()));
  }
}

// After the tool changed a directory, a path resolved before is asked of the
// system again.
TEST_F(ResolveTest, IsDirectoryOfAPathResolvedBeforeAChangeAsksTheSystem) {
  PathBuffer path;
  ASSERT_TRUE(path.resolve(files_, "musicians/a/artist/tune.sid"));
  EXPECT_FALSE(isDirectory(files_, path));
  // Both changes go through files_, so the cache learns of them. The same path is now a directory,
  // and the remembered answer "file" would be wrong.
  ASSERT_TRUE(fsys::removeFile(files_, path.text()));
  ASSERT_TRUE(fsys::makeDirectory(files_, path.text()));
  EXPECT_FALSE(path.resolvedJustNow(files_));
  EXPECT_TRUE(isDirectory(files_, path));
  // Changed through the buffer, the text is no longer the look-up's.
  ASSERT_TRUE(path.resolve(files_, "musicians/a/artist/tune.sid"));
  EXPECT_TRUE(path.resolvedJustNow(files_));
  path.append("/x");
  EXPECT_FALSE(path.resolvedJustNow(files_));
}

}  // namespace
