// zarc-update: runs the update script of a ZARC collection update from the
// collection's update directory.
#include "collection/posix_file_system.h"
#include "driver/tool.h"

int main(int argc, char** argv) {
  static fsys::PosixFileSystem disk;
  return runTool(argc, argv, disk);
}
