/*
 * Runs the tool inside the test process by swapping the prompt variable and the standard streams
 * around one call, and moves collections between disk, a map of entries and memory file systems. A
 * tree read from disk becomes a map from path to held text, from which fresh() builds a new disk
 * for each run, and differences() compares two such maps. The environment and streams belong to
 * the whole process, so runs must not overlap.
 */
#include "faults/in_process_tool.h"

#include <stdlib.h>

#include <ctime>
#include <iostream>
#include <sstream>

#include "driver/tool.h"
#include "e2e/collection_fixture.h"
#include "e2e/random_collection.h"

namespace inprocess {

namespace {

// Far beyond every time stamp of the memory file system, so that every
// listing is kept at once.
timespec farFuture() { return timespec{4'000'000'000, 0}; }

Collection read(const std::string& directory) {
  MemFileSystem disk("/c/update");
  disk.putTree(directory, kRoot);
  return Collection{disk.entries(kRoot)};
}

}  // namespace

Outcome runTool(fsys::FileSystem& files, const fsys::RunClock& clock,
                std::vector<std::string> arguments, const char* answers) {
  if (answers == nullptr) {
    setenv("ZARC_NO_PROMPT", "1", 1);
  } else {
    // Unset explicitly, since an earlier run in this process may have set it.
    unsetenv("ZARC_NO_PROMPT");
  }
  std::istringstream in(answers != nullptr ? answers : "");
  std::streambuf* savedIn = std::cin.rdbuf(in.rdbuf());
  arguments.insert(arguments.begin(), "zarc-update");
  std::vector<char*> argv;
  // Pointers are taken only after the program name is inserted, as the insertion can move the
  // strings.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  std::streambuf* savedOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* savedErr = std::cerr.rdbuf(err.rdbuf());
  Outcome outcome;
  outcome.status =
      ::runTool(static_cast<int>(argv.size()) - 1, argv.data(), files, clock, farFuture);
  std::cout.rdbuf(savedOut);
  std::cerr.rdbuf(savedErr);
  std::cin.rdbuf(savedIn);
  std::cin.clear();
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

fsys::RunClock stoppedClock() {
  return [] { return 0.0; };
}

std::string differences(const Entries& before, const Entries& after) {
  std::string text;
  for (const auto& [path, held] : before) {
    // Modes are part of the held text, so a change from "644 x" to "600 x" gives an M line.
    auto now = after.find(path);
    if (now == after.end())
      text += "- " + path + "\n";
    else if (now->second != held)
      text += "M " + path + "\n";
  }
  for (const auto& [path, held] : after) {
    if (before.count(path) == 0) text += "+ " + path + "\n";
  }
  return text;
}

MemFileSystem Collection::fresh() const {
  MemFileSystem disk("/c/update");
  for (const auto& [path, held] : tree) {
    if (held == "/") {
      disk.putDirectory(path);
      continue;
    }
    // Only the first blank separates: "644 a b" gives octal mode 644 and the bytes "a b".
    size_t blank = held.find(' ');
    disk.put(path, held.substr(blank + 1),
             static_cast<mode_t>(std::stoul(held.substr(0, blank), nullptr, 8)));
  }
  return disk;
}

Collection sample() { return read(ZARC_SAMPLE_COLLECTION); }

Collection randomCase(uint32_t seed) {
  e2e::RandomCase random(seed);
  e2e::CollectionFixture written;
  written.makeCollection(48, random.release);
  e2e::buildTree(written, random.tree);
  written.writeScript(48, random.script);
  return read(written.root());
}

}  // namespace inprocess
