/*
 * Checks the notes that two functions add to a run's list for suspicious input lines and values.
 * Each case wraps its call in a lambda, and notesOf hands that a fresh list and returns the notes
 * as text, so one comparison covers both the wording and the number of notes.
 */
#include "driver/writer_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The notes the call adds to a run's list, one a line.
template <typename Note>
std::string notesOf(Note note) {
  // The list starts empty, so a call that adds nothing gives "", which the silent cases expect.
  std::vector<std::string> notes;
  note(&notes);
  std::string text;
  for (const std::string& line : notes) text += line + "\n";
  return text;
}

TEST(WriterNotesTest, CapitalsNearAKeywordAreNoted) {
  // The noted words lack a letter of the keyword or have two swapped; the exact keyword, lower
  // case and a word with a slash stay silent.
  const struct {
    const char* line;
    const char* note;
  } cases[] = {
      {"TITEL", "Line 7: ``TITEL'' is taken as a path, not as the keyword TITLE.\n"},
      {"SONG", "Line 7: ``SONG'' is taken as a path, not as the keyword SONGS.\n"},
      {"REPLAC", "Line 7: ``REPLAC'' is taken as a path, not as the keyword REPLACE.\n"},
      {"TITLE", ""},
      {"titel", ""},
      {"GAMES", ""},
      {"TITLE/X", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        notesOf([&](std::vector<std::string>* notes) { noteKeywordLookalike(notes, c.line, 7); }),
        c.note)
        << c.line;
  }
}

TEST(WriterNotesTest, NumbersBeginningWithDollarAreNoted) {
  const struct {
    const char* value;
    bool noted;
  } cases[] = {
      {"$1000", true}, {" $1000", true},     {"1000,$1003", true}, {"1000, $1003", true},
      {"1000", false}, {"1000,1003", false}, {"", false},          {"10$", false},
  };
  for (const auto& c : cases) {
    // The note quotes the whole value, spaces and other numbers included, even where only the
    // second number begins with a dollar sign.
    std::string expected = c.noted
                               ? std::string("Line 3: the value ``") + c.value +
                                     "'' has a number that begins with ``$'', which reads as 0.\n"
                               : "";
    EXPECT_EQ(notesOf([&](std::vector<std::string>* notes) { noteDollarValue(notes, c.value, 3); }),
              expected)
        << c.value;
  }
}

}  // namespace
