// zarc-update: runs the update script of a ZARC collection update from the
// collection's update directory.
#include "driver/run_context.h"
#include "driver/run_loop.h"
#include "driver/startup.h"

int main(int argc, char** argv) {
  // Static, so that it outlives every way out through the process exit.
  static RunContext context;
  startUp(argc, argv, &context);
  runScript(&context);
}
