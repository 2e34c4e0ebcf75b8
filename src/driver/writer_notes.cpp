/*
 * Turns suspicious but valid script lines into notes for the script's writer. The checks keep no
 * state: each judges the one line it is given and appends at most one note to the caller's list,
 * all in the same "Line N: ..." form.
 */
#include "driver/writer_notes.h"

#include <algorithm>
#include <cstring>

#include "script/keyword_table.h"

namespace {

void addNote(std::vector<std::string>* notes, int32_t lineNumber, const std::string& text) {
  notes->push_back("Line " + std::to_string(lineNumber) + ": " + text);
}

// Digits, blanks, slashes and small letters all rule a line out, so most paths never reach the
// comparison with the keywords.
bool writtenInCapitals(const char* text) {
  if (text[0] == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < 'A' || *c > 'Z') return false;
  }
  return true;
}

// The number of letters to insert, remove or change to turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
  // Two rows of the distance table suffice, since each cell needs only its left neighbour and the
  // row above. "TITEL" against "TITLE" gives 2: swapped letters count as two steps.
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, change});
    }
    // The finished row becomes `previous`, so the result stands there after the last round, and
    // also when `a` is empty.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace

void noteKeywordLookalike(std::vector<std::string>* notes, const char* cleanLine,
                          int32_t lineNumber) {
  if (!writtenInCapitals(cleanLine)) return;
  for (const char* keyword : keywordTable) {
    size_t distance = editDistance(cleanLine, keyword);
    // The first keyword near enough in table order is named, even if a later one is nearer.
    if (distance > 0 && distance <= 2) {
      addNote(notes, lineNumber,
              std::string("``") + cleanLine + "'' is taken as a path, not as the keyword " +
                  keyword + ".");
      return;
    }
  }
}

void noteDollarValue(std::vector<std::string>* notes, const char* value, int32_t lineNumber) {
  // Each number of a pair ("1000,1003") is read on its own.
  const char* part = value;
  while (true) {
    // In "1000, $1003" the second part starts with a blank, which is skipped before the "$" is
    // looked for.
    if (part[std::strspn(part, " \t")] == '$') {
      addNote(notes, lineNumber,
              std::string("the value ``") + value +
                  "'' has a number that begins with ``$'', which reads as 0.");
      return;
    }
    const char* comma = std::strchr(part, ',');
    if (comma == nullptr) return;
    part = comma + 1;
  }
}

void noteDirectoryMadeBySeparator(std::vector<std::string>* notes, const char* line,
                                  int32_t lineNumber) {
  addNote(notes, lineNumber,
          std::string("the directory ``") + line +
              "'' is made only because the line ends with a separator.");
}
