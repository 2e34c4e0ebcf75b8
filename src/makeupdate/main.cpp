// zarc-make-update: writes the update that turns one release of a ZARC
// collection into the next, from the two trees.
#include <iostream>
#include <string>

#include "fs/posix_file_system.h"
#include "makeupdate/make_update.h"

namespace {

// The directory this program was started from, where an installed
// zarc-update stands beside it.
std::string programDirectory(fsys::FileSystem& disk, const char* started) {
  char path[4096];
  std::string program = fsys::finalTarget(disk, "/proc/self/exe", path, sizeof path)
                            ? std::string(path)
                            : std::string(started != nullptr ? started : "");
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  fsys::PosixFileSystem disk;
  return makeupdate::runMakeUpdate(argc, argv, disk, programDirectory(disk, argv[0]), std::cout,
                                   std::cerr);
}
