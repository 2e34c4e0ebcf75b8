/*
 * Checks two path helpers against tables. One joins a path to a working directory and resolves its
 * dots, compared with results written out by hand; the other finds the last slash before a given
 * end, compared with std::string::rfind at each end from 0 to one past the text.
 */
#include "fs/lexical_path.h"

#include <gtest/gtest.h>

namespace {

TEST(LexicallyAbsolute, ResolvesDotsAndSeparatorsByTheTextAlone) {
  const struct {
    const char* working;
    const char* path;
    const char* expected;
  } cases[] = {
      {"/home/zarc/update", "../MUSICIANS/A", "/home/zarc/MUSICIANS/A"},
      {"/home/zarc/update", ".", "/home/zarc/update"},
      {"/home/zarc/update", "..", "/home/zarc"},
      {"/home/zarc/update", ".//..//MUSICIANS/./A/", "/home/zarc/MUSICIANS/A"},
      {"/home/zarc/update", "MUSICIANS/A/..", "/home/zarc/update/MUSICIANS"},
      {"/home/zarc/update", "../../../../..", "/"},
      {"/", "..", "/"},
      {"/", "A", "/A"},
      {"/home/zarc/update", "/other//x/../y", "/other/y"},
      {"/home/zarc/update", "...", "/home/zarc/update/..."},
      {"/home/zarc/update", "..a/.b", "/home/zarc/update/..a/.b"},
      {"/home/zarc/update", "My Tunes", "/home/zarc/update/My Tunes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lexicallyAbsolute(c.working, c.path), c.expected) << c.working << " + " << c.path;
  }
}

TEST(LastSlash, FindsWhatRfindFindsBeforeTheEnd) {
  const std::string paths[] = {"", "/", "a", "a/b", "/a/b/", "//x//y", "../MUSICIANS/A/Tune.sid"};
  for (const std::string& path : paths) {
    // The end runs one past the size, so "a/b" is tried with 0 to 4.
    for (size_t end = 0; end <= path.size() + 1; ++end) {
      // With an end of 0 there is nothing to search, and end - 1 would wrap round to npos, which
      // makes rfind search the whole text.
      size_t expected = end == 0 ? std::string::npos : path.rfind('/', end - 1);
      EXPECT_EQ(lastSlash(path, end), expected) << path << " before " << end;
    }
    EXPECT_EQ(lastSlash(path), path.rfind('/')) << path;
  }
}

}  // namespace
