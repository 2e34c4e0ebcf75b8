// The error log: every problem of an update run becomes one two-line entry,
// "Line N, LABEL: message" and four blanks before the subject, and is counted.
#pragma once

#include <cstdint>
#include <ostream>

#include "script/keyword_table.h"

// The label of a keyword kind in log entries, such as "DELETE: ". Kind 2 reads
// "COPYRIGHT: " below collection release 5.1.
const char* keywordLabel(KeywordKind kind);

// Writes one entry, flushing after each line, and adds 1 to *errorCount.
void logError(std::ostream& log, const char* subject, const char* message, int32_t lineNumber,
              KeywordKind kind, int32_t* errorCount);
