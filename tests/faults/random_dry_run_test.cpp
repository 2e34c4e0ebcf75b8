// Dry runs in this process, on collections in memory, held against the real
// runs they predict: random collections with random update scripts
// (tests/e2e/random_collection.h), each built twice, one copy dry run with
// --log and --changes, the other run for real. The prediction must be the
// real run's error log, list of changes and exit status exactly, and the dry
// run must leave its copy as it was. The end-to-end dry-run tests do the same
// with the real program on the real file system, links included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "faults/in_process_tool.h"
#include "support/mem_file_system.h"

namespace {

using inprocess::Collection;
using inprocess::differences;
using inprocess::Entries;
using inprocess::kRoot;
using inprocess::Outcome;
using inprocess::randomCase;
using inprocess::runTool;
using inprocess::stoppedClock;
using testsupport::MemFileSystem;

constexpr uint32_t kSeed = 0x7E57D2A1;
// Fewer under the sanitizers (see kCallStride).
constexpr int kCases = 400 / static_cast<int>(inprocess::kCallStride);
constexpr const char* kLog = "/out/log";
constexpr const char* kChanges = "/out/changes";
constexpr const char* kRealLog = "/c/update/Errors48.zrc";

// What a run changed, as a dry run lists it: one line per path, relative to
// the collection's main directory, "M" for a file whose bytes or permission
// bits changed, "-" and "+" for what went and came (a directory with a "/"
// behind it), in path order; the undo record left out.
std::string changeList(const Entries& before, const Entries& after) {
  const std::string prefix = std::string(kRoot) + "/";
  const std::string record = prefix + "update/.zarc-undo";
  std::set<std::string> paths;
  for (const auto& entry : before) paths.insert(entry.first);
  for (const auto& entry : after) paths.insert(entry.first);
  std::vector<std::pair<std::string, char>> lines;
  for (const std::string& path : paths) {
    if (path == record || path.rfind(record + "/", 0) == 0) continue;
    std::string relative = path.substr(prefix.size());
    auto old = before.find(path);
    auto now = after.find(path);
    bool wasDirectory = old != before.end() && old->second == "/";
    bool isDirectory = now != after.end() && now->second == "/";
    if (old != before.end() && now != after.end() && wasDirectory == isDirectory) {
      if (!isDirectory && old->second != now->second) lines.emplace_back(relative, 'M');
      continue;
    }
    if (old != before.end()) lines.emplace_back(relative + (wasDirectory ? "/" : ""), '-');
    if (now != after.end()) lines.emplace_back(relative + (isDirectory ? "/" : ""), '+');
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [path, mark] : lines) text += std::string(1, mark) + " " + path + "\n";
  return text;
}

std::string section(const std::string& title, const std::string& text) {
  return "--- " + title + " ---\n" + text;
}

// Every way in which the dry run of `collection` missed its real run; empty
// when it held.
std::string predictionMisses(const Collection& collection) {
  MemFileSystem predicted = collection.fresh();
  MemFileSystem real = collection.fresh();
  // Outside the collection, so that they are no part of what is compared. A
  // stale log must be emptied, a missing change list made.
  predicted.put(kLog, "a stale log\n");
  // A dry run that asked would read this answer and stop.
  Outcome dry =
      runTool(predicted, stoppedClock(), {"-n", "--log", kLog, "--changes", kChanges}, "n\n");
  Outcome done = runTool(real, stoppedClock());

  std::string misses;
  if (dry.status != done.status) {
    misses += "status: dry run " + std::to_string(dry.status) + ", real run " +
              std::to_string(done.status) + "\n" + section("dry run's standard error", dry.err);
  }
  std::string realLog = real.exists(kRealLog) ? real.bytesOf(kRealLog) : "";
  std::string predictedLog = predicted.exists(kLog) ? predicted.bytesOf(kLog) : "<no file>";
  if (predictedLog != realLog) {
    misses += section("predicted log", predictedLog) + section("real log", realLog);
  }
  std::string realChanges = changeList(collection.tree, real.entries(kRoot));
  std::string predictedChanges =
      predicted.exists(kChanges) ? predicted.bytesOf(kChanges) : "<no file>";
  if (predictedChanges != realChanges) {
    misses += section("predicted changes", predictedChanges) + section("real changes", realChanges);
  }
  std::string touched = differences(collection.tree, predicted.entries(kRoot));
  if (!touched.empty()) misses += section("the dry run changed the collection", touched);
  return misses;
}

TEST(RandomDryRunInProcess, PredictsRandomScriptsOnRandomCollections) {
  int differing = 0;
  for (int index = 0; index < kCases; ++index) {
    std::string misses = predictionMisses(randomCase(kSeed + static_cast<uint32_t>(index)));
    if (misses.empty()) continue;
    // The first few in full; a fault that misses everywhere would bury the
    // output otherwise.
    if (++differing <= 3) {
      ADD_FAILURE() << "random case " << index << " (seed " << kSeed << " + " << index << ")\n"
                    << misses;
    } else {
      ADD_FAILURE() << "random case " << index << " differs too";
    }
  }
  std::printf("[dry run] %d random collections and scripts in process: %d predictions missed\n",
              kCases, differing);
}

}  // namespace
