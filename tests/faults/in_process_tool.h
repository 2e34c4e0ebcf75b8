// The whole tool run in the test's own process, on a collection in memory:
// what a test needs to run it, to copy a collection for each run, and to
// compare trees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "support/mem_file_system.h"
#include "undo/group_commit.h"

namespace inprocess {

using testsupport::MemFileSystem;

// Every how many calls a test that could try each tries one: each in the
// plain build; every fifth under the sanitizers, which check how the code
// handles memory on every path alike and run it ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kCallStride = 5;
#else
constexpr uint64_t kCallStride = 1;
#endif

// The collection's main directory; the tool runs in its `update`.
constexpr const char* kRoot = "/c";

// Answers the consent prompt with yes and every later warning with no, as a
// careful user would.
constexpr const char* kCarefulAnswers = "y\nn\nn\nn\nn\nn\n";

// What one run of the tool printed and how it ended: as runTool returns it,
// -1 where the process would end with 255.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the tool with `arguments` on `files`, its output kept apart from the
// test's own. Every prompt is answered with yes unless `answers` are given.
// Every directory listing is kept at once, so that a run makes the same calls
// every time.
Outcome runTool(fsys::FileSystem& files, const fsys::RunClock& clock,
                std::vector<std::string> arguments = {}, const char* answers = nullptr);

fsys::RunClock stoppedClock();

// Every path below the root with what it holds (see MemFileSystem::entries).
using Entries = std::map<std::string, std::string>;

// The lines in which two trees differ: "- path", "+ path" or "M path".
std::string differences(const Entries& before, const Entries& after);

// A collection in memory as it stood before a run, made anew for each run.
struct Collection {
  Entries tree;
  MemFileSystem fresh() const;
};

// The sample collection that ships with the tool.
Collection sample();
// A random collection and update as the generator of the end-to-end tests
// writes them (tests/e2e/random_collection.h), read into memory: links become
// copies of what they lead to.
Collection randomCase(uint32_t seed);

}  // namespace inprocess
