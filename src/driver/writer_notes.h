// Notes for a script's writer on lines that are valid but almost certainly
// not what was meant. They are gathered in every run, into the run's own
// list, in the order of their lines' reading, one text each without a line
// end; never logged, they never change the outcome, and a dry run prints
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An entry's first line, where a keyword may stand: written in capitals and
// within two letters of a keyword without being one, it is taken as a path.
void noteKeywordLookalike(std::vector<std::string>* notes, const char* cleanLine,
                          int32_t lineNumber);
// A number value that begins with "$", which reads as 0.
void noteDollarValue(std::vector<std::string>* notes, const char* value, int32_t lineNumber);
// A destination directory made only because its line ends with a separator.
void noteDirectoryMadeBySeparator(std::vector<std::string>* notes, const char* line,
                                  int32_t lineNumber);
