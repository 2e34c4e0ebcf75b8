// zarc-update: runs the update script of a ZARC collection update from the
// collection's update directory.
#include "driver/tool.h"
#include "fs/posix_file_system.h"

int main(int argc, char** argv) {
  fsys::PosixFileSystem disk;
  return runTool(argc, argv, disk);
}
