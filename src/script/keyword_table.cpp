/*
 * Maps script keywords to their numbers by position, so the order of the names must match the
 * constants in namespace keyword; the search compares whole lines exactly.
 */
#include "script/keyword_table.h"

#include <cstring>

const char* const keywordTable[kKeywordCount] = {
    "TITLE", "AUTHOR",   "RELEASED",  "SPEED",   "SONGS",     "CREDITS",   "DELETE",
    "MOVE",  "REPLACE",  "MKDIR",     "FIXLOAD", "INITPLAY",  "MUSPLAYER", "PLAYSID",
    "CLOCK", "SIDMODEL", "FREEPAGES", "FLAGS",   "COPYRIGHT",
};

KeywordKind findKeyword(const char* cleanLine) {
  for (KeywordKind kind = 0; kind < kKeywordCount; ++kind) {
    if (std::strcmp(cleanLine, keywordTable[kind]) == 0) return kind;
  }
  return keyword::kNone;
}
