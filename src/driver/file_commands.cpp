#include "driver/file_commands.h"

#include "driver/program_state.h"

// Not yet built: MOVE and REPLACE consume their destination line.
void executeDelete(int32_t) {}
void executeMove(int32_t) { scriptFile.readLine(); }
void executeMkdir(int32_t) {}
