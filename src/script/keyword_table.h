// The keywords of the update script language. A keyword's position in the
// table is its kind, the number the run loop, the error log labels and the
// tune edits use.
#pragma once

#include <cstdint>

using KeywordKind = uint32_t;

namespace keyword {
constexpr KeywordKind kTitle = 0;
constexpr KeywordKind kAuthor = 1;
constexpr KeywordKind kReleased = 2;
constexpr KeywordKind kSpeed = 3;
constexpr KeywordKind kSongs = 4;
constexpr KeywordKind kCredits = 5;
constexpr KeywordKind kDelete = 6;
constexpr KeywordKind kMove = 7;
constexpr KeywordKind kReplace = 8;
constexpr KeywordKind kMkdir = 9;
constexpr KeywordKind kFixLoad = 10;
constexpr KeywordKind kInitPlay = 11;
constexpr KeywordKind kMusPlayer = 12;
constexpr KeywordKind kPlaySid = 13;
constexpr KeywordKind kClock = 14;
constexpr KeywordKind kSidModel = 15;
constexpr KeywordKind kFreePages = 16;
constexpr KeywordKind kFlags = 17;
constexpr KeywordKind kCopyright = 18;
// No keyword line has been read yet.
constexpr KeywordKind kNone = 19;
}  // namespace keyword

constexpr int kKeywordCount = 19;
extern const char* const keywordTable[kKeywordCount];

// Returns the kind of a clean line that equals a keyword exactly (letter case
// included), or keyword::kNone when the line is no keyword line.
KeywordKind findKeyword(const char* cleanLine);
