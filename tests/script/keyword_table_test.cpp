/*
 * Holds the keyword table and the lookup to each other: a kind is the index of its text in
 * keywordTable, and findKeyword has to lead from the text back to that index. The last test sends
 * lines through TextFile first, as the lookup expects their clean form.
 */
#include "script/keyword_table.h"

#include <gtest/gtest.h>

#include <string>

#include "script/text_file.h"
#include "support/temp_dir.h"

namespace {

TEST(KeywordTableTest, EveryKeywordMapsToItsKind) {
  struct Case {
    const char* text;
    KeywordKind kind;
  };
  // The kinds are written as plain numbers, so that a reordered table fails here instead of
  // agreeing with itself.
  const Case cases[] = {
      {"TITLE", 0},     {"AUTHOR", 1},     {"RELEASED", 2},   {"SPEED", 3},      {"SONGS", 4},
      {"CREDITS", 5},   {"DELETE", 6},     {"MOVE", 7},       {"REPLACE", 8},    {"MKDIR", 9},
      {"FIXLOAD", 10},  {"INITPLAY", 11},  {"MUSPLAYER", 12}, {"PLAYSID", 13},   {"CLOCK", 14},
      {"SIDMODEL", 15}, {"FREEPAGES", 16}, {"FLAGS", 17},     {"COPYRIGHT", 18},
  };
  // A keyword added to the table without a row here fails the test at this point.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kKeywordCount));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findKeyword(c.text), c.kind);
    EXPECT_STREQ(keywordTable[c.kind], c.text);
  }
}

TEST(KeywordTableTest, OnlyTheExactTextIsAKeyword) {
  for (const char* text : {"Title", "title", "TITLE:", "TITLES", "TITL", "", "NONE", "RELEASE"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(findKeyword(text), keyword::kNone);
  }
}

TEST(KeywordTableTest, ScriptLinesAreKeywordsByTheirCleanForm) {
  testsupport::TempDir dir;
  std::string name = dir.at("Update07.zrc");
  // Blanks inside a line go as well, so "COPY RIGHT" is a keyword, while "; TITLE" becomes
  // ";TITLE" and is none.
  testsupport::writeFile(name, "TITLE\n  TITLE \t\nTitle\nTITLE:\nCOPY RIGHT\n; TITLE\n");
  const KeywordKind expected[] = {keyword::kTitle, keyword::kTitle,     keyword::kNone,
                                  keyword::kNone,  keyword::kCopyright, keyword::kNone};
  TextFile script(testsupport::disk(), name.c_str());
  for (KeywordKind kind : expected) {
    ASSERT_TRUE(script.readLine());
    SCOPED_TRACE(script.getLine());
    EXPECT_EQ(findKeyword(script.getCleanLine()), kind);
  }
}

}  // namespace
