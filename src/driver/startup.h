// The start-up of an update run: banner and introduction, the user's consent,
// and the checks that the tool stands in a collection of the right release
// with the update's script, before the script is opened for the run.
#pragma once

#include "driver/run_context.h"

// The part of `path` behind its last backslash, or the whole path: the tool
// names itself this way in the message about the working directory.
const char* programName(const char* path);

// Runs the start-up and fills `context` for the run loop, with scriptFile
// open before its first line and errorLog pointing at the new error log (at
// standard error when the log cannot be created). Returns false when the
// run must end here, with *status 0 when the user declined and -1 on every
// error.
bool startUp(RunContext* context, int* status);
