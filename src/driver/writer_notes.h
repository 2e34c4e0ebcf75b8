// Notes for a script's writer on lines that are valid but almost certainly
// not what was meant. They are gathered in every run, never logged and never
// change the outcome; a dry run prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An entry's first line, where a keyword may stand: written in capitals and
// within two letters of a keyword without being one, it is taken as a path.
void noteKeywordLookalike(const char* cleanLine, int32_t lineNumber);
// A number value that begins with "$", which reads as 0.
void noteDollarValue(const char* value, int32_t lineNumber);
// A destination directory made only because its line ends with a separator.
void noteDirectoryMadeBySeparator(const char* line, int32_t lineNumber);

// The notes so far, in the order of their lines' reading, one text each
// without a line end.
const std::vector<std::string>& writerNotes();
