/*
 * Holds the values shared across a run and builds from them the log that entries write to.
 */
#include "driver/program_state.h"

#include <iostream>

#include "collection/error_log.h"

TextFile scriptFile(nullptr);
Version collectionRelease = 0;
KeywordKind currentKind = keyword::kNone;
std::ostream* errorLog = &std::cerr;
int32_t errorCount = 0;
bool blankValuesAllowed = false;

// Hands over the counter's address, so that logging can raise errorCount itself.
ErrorLog entryLog() { return ErrorLog{*errorLog, currentKind, collectionRelease, &errorCount}; }

void logEntryError(const char* subject, const char* message, int32_t lineNumber) {
  logError(entryLog(), subject, message, lineNumber);
}
