/*
 * Builds directory trees for tests and ties them to scopes: constructors create or enter a
 * directory, destructors remove or leave it. The failures checked here are recorded against the
 * running test, which then continues. Both writeFile and ScratchCollection use makeDirectories to
 * prepare their place.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zarc-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
    return;
  }
  // Resolving links lets this path compare equal to the working directory the system reports, even
  // where the temporary directory is itself a link.
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  // An empty path means creation failed, so there is nothing to remove.
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(path_, error);
}

WorkingDirectory::WorkingDirectory(const std::string& path) {
  std::error_code error;
  previous_ = fs::current_path(error).string();
  if (chdir(path.c_str()) != 0) ADD_FAILURE() << "cannot change into " << path;
}

WorkingDirectory::~WorkingDirectory() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    ADD_FAILURE() << "cannot return to " << previous_;
  }
}

namespace {

std::string madeUpdateDirectory(const std::string& collection) {
  makeDirectories(collection + "/update");
  return collection + "/update";
}

}  // namespace

// Members are built in declaration order and destroyed in reverse, so the working directory is
// restored before outside_ deletes the tree containing it.
ScratchCollection::ScratchCollection()
    : path_(outside_.at("ZarcTunes")), update_(madeUpdateDirectory(path_)) {}

void writeFile(const std::string& path, const std::string& bytes) {
  makeDirectories(fs::path(path).parent_path().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only at that
  // point.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return std::string();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeDirectories(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) ADD_FAILURE() << "cannot create " << path << ": " << error.message();
}

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // An error ends the loop, and the names gathered before it are still returned.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) ADD_FAILURE() << "cannot list " << directory << ": " << error.message();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testsupport
