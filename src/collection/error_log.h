// The error log: every problem of an update run becomes one two-line entry,
// "Line N, LABEL: message" and four blanks before the subject, and is counted.
#pragma once

#include <cstdint>
#include <ostream>

#include "script/keyword_table.h"
#include "script/version.h"

// Where the problems of an entry go, and what heads them.
struct ErrorLog {
  std::ostream& stream;
  // The keyword in force, whose label heads each entry.
  KeywordKind kind;
  // The collection's release, which names the label of RELEASED entries.
  Version release;
  // Counts the entries.
  int32_t* count;
};

// The label of a keyword kind in log entries, such as "DELETE: ". Kind 2 reads
// "COPYRIGHT: " below collection release 5.1.
const char* keywordLabel(KeywordKind kind, Version release);

// Writes one entry, flushing after each line, and adds 1 to the log's count.
void logError(const ErrorLog& log, const char* subject, const char* message, int32_t lineNumber);
