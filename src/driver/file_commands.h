// The commands that change the collection's file tree: DELETE, MOVE, REPLACE
// and MKDIR. Each takes its path from the current script line, reads any
// further line of its entry itself and logs every problem; none stops the run.
#pragma once

#include <cstdint>

#include "driver/run_context.h"

void executeDelete(RunContext& run, int32_t entryLine);
// MOVE and REPLACE; the keyword in force selects the replacing of an
// existing target.
void executeMove(RunContext& run, int32_t entryLine);
void executeMkdir(RunContext& run, int32_t entryLine);
