// The program-wide values of one update run. Each has one owner: the start-up
// sets the release and the blank-value rule and opens the script, the run loop
// keeps the keyword in force and the error count; the commands, the error log
// writer and the tune reader and writer read them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "collection/error_log.h"
#include "script/keyword_table.h"
#include "script/text_file.h"
#include "script/version.h"

// The update script, read first for its header and then for the run.
extern TextFile scriptFile;
// The collection's release as read from its documentation; 0 when unknown.
extern Version collectionRelease;
// The kind of the last keyword line; keyword::kNone before the first.
extern KeywordKind currentKind;
// The error log; the tool writes to standard error when it cannot be created.
extern std::ostream* errorLog;
// Errors logged in this run; only logError changes it.
extern int32_t errorCount;
// An update from 2.3 to 2.4 may leave CREDITS and FLAGS value lines blank.
extern bool blankValuesAllowed;

// The error log as the running entry writes to it.
ErrorLog entryLog();
// Logs a problem of the current entry to the error log and counts it.
void logEntryError(const char* subject, const char* message, int32_t lineNumber);
