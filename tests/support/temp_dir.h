// Real trees on disk for tests: a temporary directory removed with all it
// holds, whole-file reads and writes, and a collection whose `update`
// directory is the working directory, as the tool expects when it resolves
// paths from "..".
#pragma once

#include <string>
#include <vector>

#include "fs/posix_file_system.h"

namespace testsupport {

// The system's own file system, for tests that work on real files.
inline fsys::PosixFileSystem& disk() {
  static fsys::PosixFileSystem system;
  return system;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, without symbolic links.
  const std::string& path() const { return path_; }
  // The absolute path of `relative` inside the directory.
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Makes the working directory `path` until destruction, then returns to the
// one before.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// A temporary collection main directory with an `update` directory in it that
// is the working directory for the collection's lifetime. The main directory
// lies inside a temporary directory of its own, so even a path that wrongly
// leads out of the collection stays inside what the test removes.
class ScratchCollection {
 public:
  ScratchCollection();

  // The absolute path of `relative` inside the main directory.
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }
  const std::string& path() const { return path_; }

 private:
  TempDir outside_;
  std::string path_;
  WorkingDirectory update_;
};

// Creates or empties the file and writes exactly `bytes`; the parent
// directories are created when missing. A failure fails the running test.
void writeFile(const std::string& path, const std::string& bytes);
// The file's bytes; empty, with a test failure, when it cannot be read.
std::string readFile(const std::string& path);
// Creates the directory and every missing directory above it.
void makeDirectories(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entriesOf(const std::string& directory);

}  // namespace testsupport
