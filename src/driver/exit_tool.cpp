#include "driver/exit_tool.h"

#include <cstdlib>

#include "collection/file_operations.h"

void exitTool(int status) {
  releaseCopyBuffer();
  // The normal process exit flushes the standard streams and closes the
  // program-wide script reader.
  std::exit(status);
}
