// The script run: reads the update script line by line behind a percentage
// display, hands each entry to the command of the keyword in force, and
// finishes the update, which ends the tool.
#pragma once

#include "driver/run_context.h"

// Runs the script opened by the start-up to its end, then puts it into
// DOCUMENTS and cleans up the update directory when no error was logged, or
// reports the errors. Returns the exit status, 0 or -1.
int runUpdate(RunContext* context);
