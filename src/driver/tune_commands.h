// The commands that rewrite a tune's header: the path line is the current
// script line; the value lines are read here, the tune is loaded, edited and
// saved over its file, and every problem is logged.
#pragma once

#include <cstdint>

#include "driver/run_context.h"

void executeTuneEdit(RunContext& run, int32_t entryLine);
