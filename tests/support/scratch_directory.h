// A real temporary directory for tests that touch files, removed with all its
// contents (read-only parts included) when the test ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The path of an entry inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// The names of a directory's entries, sorted, without "." and "..".
std::vector<std::string> directoryEntries(const std::string& path);

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Empty when the file cannot be read.
std::vector<uint8_t> readBytes(const std::string& path);
