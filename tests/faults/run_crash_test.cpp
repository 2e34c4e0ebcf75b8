// Whole runs of the tool in this process, on a collection in memory, that
// die at one of their file-system calls: killed (every call from there on
// fails, and nothing more reaches the collection) or cut by a power failure
// (the same, and each undo journal keeps only what its last flush made
// durable). Then --undo runs as the user would start it next. Each test tries
// every call of the run, or of the undo (every fifth under the sanitizers),
// and prints one summary line that starts with "[crash]".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faults/in_process_tool.h"
#include "support/crashing_file_system.h"
#include "support/mem_file_system.h"

namespace {

using testsupport::CrashingFileSystem;
using testsupport::MemFileSystem;

using inprocess::Collection;
using inprocess::differences;
using inprocess::Entries;
using inprocess::kCallStride;
using inprocess::kCarefulAnswers;
using inprocess::kRoot;
using inprocess::Outcome;
using inprocess::randomCase;
using inprocess::runTool;
using inprocess::sample;
using inprocess::stoppedClock;

constexpr const char* kRecord = "/c/update/.zarc-undo";
// The journal is flushed a second or more after its last flush: with the
// clock moving so much a call, every twentieth call or so.
constexpr double kSecondsPerCall = 0.05;

// The collection's paths with what they hold, the undo record left out.
Entries withoutRecord(Entries entries) {
  for (auto it = entries.begin(); it != entries.end();) {
    it = it->first.rfind(kRecord, 0) == 0 ? entries.erase(it) : std::next(it);
  }
  return entries;
}

Outcome undo(MemFileSystem& disk) { return runTool(disk, stoppedClock(), {"--undo"}); }

// How many calls a run of the collection makes where nothing crashes; for
// the sample, a run whose every entry succeeds.
uint64_t callsOfARun(const Collection& collection, bool everyEntrySucceeds = true) {
  MemFileSystem disk = collection.fresh();
  CrashingFileSystem files(disk);
  Outcome whole = runTool(files, files.clock(kSecondsPerCall));
  if (everyEntrySucceeds) {
    EXPECT_EQ(whole.status, 0) << whole.err;
  }
  return files.calls();
}

size_t temporaryFiles(const MemFileSystem& disk) {
  size_t count = 0;
  for (const auto& [path, held] : disk.entries(kRoot)) {
    count += path.find(".zarc-copy-") != std::string::npos ||
             path.find(".zarc-tmp") != std::string::npos;
  }
  return count;
}

// The bytes of every file the record keeps, the journals left out.
std::multiset<std::string> recordContents(MemFileSystem& disk) {
  std::multiset<std::string> contents;
  for (const auto& [path, held] : disk.entries(kRecord)) {
    bool journal = path.size() >= 8 && path.compare(path.size() - 8, 8, "/journal") == 0;
    if (held != "/" && !journal) contents.insert(held.substr(held.find(' ') + 1));
  }
  return contents;
}

// What the crashes of one test came to.
struct Tally {
  size_t crashes = 0;
  size_t whole = 0;
  size_t exact = 0;
  size_t named = 0;
  size_t lost = 0;

  // After a crash and the next --undo: no file of before is lost, its bytes
  // stand at its path or in the record; the undo ends well or names what it
  // kept; and where the journal was whole (a kill, or a cut right after a
  // flush) it must give back the tree of before, remove the record and leave
  // no stray.
  void judge(const std::string& plan, const Collection& before, MemFileSystem& disk,
             const Outcome& taken, bool journalWhole, const std::string& goneRecord = kRecord) {
    ++crashes;
    std::multiset<std::string> kept = recordContents(disk);
    std::string lostHere;
    for (const auto& [path, held] : before.tree) {
      if (held == "/") continue;
      std::string bytes = held.substr(held.find(' ') + 1);
      bool there = disk.exists(path) && disk.bytesOf(path) == bytes;
      if (!there && kept.count(bytes) == 0) lostHere += path + "\n";
    }
    lost += !lostHere.empty();
    EXPECT_EQ(lostHere, "") << plan << "\nundo: " << taken.out << taken.err;
    Entries after = withoutRecord(disk.entries(kRoot));
    bool same = after == before.tree;
    exact += same;
    named += !taken.err.empty();
    EXPECT_TRUE(taken.status == 0 || (taken.status == 255 && !taken.err.empty()))
        << plan << ": " << taken.out << taken.err;
    if (!journalWhole) return;
    ++whole;
    EXPECT_TRUE(same) << plan << ": the tree differs\n"
                      << differences(before.tree, after) << taken.err;
    EXPECT_EQ(taken.status, 0) << plan << ": " << taken.out << taken.err;
    EXPECT_FALSE(disk.exists(goneRecord)) << plan << ": the record stays";
  }

  std::string figures() const {
    return std::to_string(crashes) + " crashes (" + std::to_string(whole) +
           " with the journal whole), " + std::to_string(exact) + " trees restored exactly, " +
           std::to_string(named) + " undos that kept and named paths, " + std::to_string(lost) +
           " with files lost";
  }
};

enum class Crash { kKill, kPowerCut };

// Runs the update of `collection`, dying at call `n`, and then --undo.
void crashRunAt(const Collection& collection, uint64_t n, Crash crash, bool noLinks,
                const std::string& plan, Tally* tally) {
  MemFileSystem disk = collection.fresh();
  if (noLinks) disk.refuseLinks();
  bool journalWhole = true;
  CrashingFileSystem files(disk, n, [&] {
    if (crash != Crash::kPowerCut) return;
    auto [kept, held] = disk.cutJournals();
    journalWhole = kept == held;
  });
  runTool(files, files.clock(kSecondsPerCall));
  EXPECT_TRUE(files.dead()) << plan << ": the run ended before its call " << n;
  tally->judge(plan, collection, disk, undo(disk), journalWhole);
}

TEST(RunCrash, PowerCutAtAnyCallOfTheSampleUpdateLosesNothing) {
  Collection collection = sample();
  uint64_t calls = callsOfARun(collection);
  ASSERT_GT(calls, 100u);
  Tally tally;
  for (uint64_t n = 1; n <= calls; n += kCallStride) {
    crashRunAt(collection, n, Crash::kPowerCut, false, "cut:" + std::to_string(n), &tally);
  }
  std::printf("[crash] power cut at every call of a run of %llu calls: %s\n",
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

TEST(RunCrash, KillAtAnyCallOfTheSampleUpdateIsTakenBackWhole) {
  Collection collection = sample();
  uint64_t calls = callsOfARun(collection);
  for (bool noLinks : {false, true}) {
    Tally tally;
    for (uint64_t n = 1; n <= calls; n += kCallStride) {
      crashRunAt(collection, n, Crash::kKill, noLinks,
                 "kill:" + std::to_string(n) + (noLinks ? " without links" : ""), &tally);
    }
    EXPECT_EQ(tally.exact, tally.crashes);
    std::printf("[crash] kill at every call of a run of %llu calls%s: %s\n",
                static_cast<unsigned long long>(calls), noLinks ? " without links" : "",
                tally.figures().c_str());
  }
}

// Without hard links the record keeps the old versions by renaming them: the
// run leaves the same tree, tries one link only, and is taken back.
TEST(RunCrash, RunWithoutLinksLeavesTheSameTreeAndIsTakenBack) {
  Collection collection = sample();
  MemFileSystem linked = collection.fresh();
  MemFileSystem unlinked = collection.fresh();
  unlinked.refuseLinks();
  Outcome withLinks = runTool(linked, stoppedClock());
  Outcome withoutLinks = runTool(unlinked, stoppedClock());
  EXPECT_EQ(withoutLinks.status, withLinks.status);
  EXPECT_EQ(withoutLinks.out, withLinks.out);
  EXPECT_EQ(unlinked.linkAttempts(), 1u);
  EXPECT_EQ(
      differences(withoutRecord(linked.entries(kRoot)), withoutRecord(unlinked.entries(kRoot))),
      "");
  EXPECT_EQ(undo(unlinked).status, 0);
  EXPECT_EQ(differences(collection.tree, unlinked.entries(kRoot)), "");
}

TEST(RunCrash, PowerCutWithoutLinksLosesNothing) {
  Collection collection = sample();
  uint64_t calls = callsOfARun(collection);
  Tally tally;
  for (uint64_t n = 1; n <= calls; n += kCallStride) {
    crashRunAt(collection, n, Crash::kPowerCut, true, "cut:" + std::to_string(n) + " without links",
               &tally);
  }
  std::printf("[crash] power cut at every call of a run of %llu calls without links: %s\n",
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

TEST(RunCrash, PowerCutInRandomUpdatesLosesNothing) {
  constexpr int kCases = 24;
  Tally tally;
  for (int index = 0; index < kCases; ++index) {
    Collection collection = randomCase(0x9C07 + static_cast<uint32_t>(index));
    uint64_t calls = callsOfARun(collection, false);
    for (uint64_t n = 1 + index % kCallStride; n <= calls; n += kCallStride) {
      crashRunAt(collection, n, Crash::kPowerCut, false,
                 "random case " + std::to_string(index) + ", cut:" + std::to_string(n), &tally);
    }
  }
  std::printf("[crash] power cuts in %d random updates: %s\n", kCases, tally.figures().c_str());
}

// The next real run after a kill removes the temporary files the killed one
// left; both runs are then taken back, the later one first.
TEST(RunCrash, KillThenRunAgainLeavesNoTemporaryFileAndBothRunsAreTakenBack) {
  Collection collection = sample();
  uint64_t calls = callsOfARun(collection);
  Tally tally;
  size_t leftByKills = 0;
  for (uint64_t n = 1; n <= calls; n += kCallStride) {
    std::string plan = "kill:" + std::to_string(n) + ", run again";
    MemFileSystem disk = collection.fresh();
    {
      CrashingFileSystem files(disk, n);
      runTool(files, files.clock(kSecondsPerCall));
    }
    leftByKills += temporaryFiles(disk);
    Outcome next = runTool(disk, stoppedClock());
    // A run that logged errors ends with -1, which the process makes 255.
    EXPECT_TRUE(next.status == 0 || next.status == -1) << plan << ": " << next.err;
    EXPECT_EQ(temporaryFiles(disk), 0u) << plan;
    Outcome undone = undo(disk);
    EXPECT_EQ(undone.out.rfind("Took back the last recorded update run: restored ", 0), 0u)
        << plan << ": " << undone.out << undone.err;
    tally.judge(plan, collection, disk, undo(disk), true);
  }
  std::printf(
      "[crash] killed at every call of a run, run again, both undone: %s; temporary "
      "files left by the kills %zu\n",
      tally.figures().c_str(), leftByKills);
}

// The errors a failing call brings, in turn.
constexpr int kErrors[] = {ENOSPC, EIO, EACCES};

// A run with any one of its calls failing is taken back whole.
TEST(RunCrash, FaultAtAnyCallOfTheSampleUpdateIsTakenBackWhole) {
  Collection collection = sample();
  uint64_t calls = callsOfARun(collection);
  Tally tally;
  for (uint64_t n = 1; n <= calls; n += kCallStride) {
    int error = kErrors[n % 3];
    std::string plan = "call " + std::to_string(n) + " fails with " + std::strerror(error);
    MemFileSystem disk = collection.fresh();
    CrashingFileSystem files(disk, n);
    files.failOnlyThatCall(error);
    Outcome run = runTool(files, files.clock(kSecondsPerCall), {}, kCarefulAnswers);
    EXPECT_TRUE(run.status == 0 || run.status == -1) << plan << ": " << run.err;
    tally.judge(plan, collection, disk, undo(disk), true);
  }
  std::printf("[crash] one failing call, at every call of a run of %llu calls: %s\n",
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

// An undo with any one of its calls failing reports success only on the
// tree of before, and the next undo finishes it.
TEST(RunCrash, FailingUndoIsFinishedByTheNextUndo) {
  Collection collection = sample();
  uint64_t calls = 0;
  {
    MemFileSystem disk = collection.fresh();
    ASSERT_EQ(runTool(disk, stoppedClock()).status, 0);
    CrashingFileSystem files(disk);
    ASSERT_EQ(runTool(files, stoppedClock(), {"--undo"}).status, 0);
    calls = files.calls();
  }
  Tally tally;
  for (uint64_t n = 1; n <= calls; n += kCallStride) {
    int error = kErrors[n % 3];
    std::string plan = "undo call " + std::to_string(n) + " fails with " + std::strerror(error);
    MemFileSystem disk = collection.fresh();
    ASSERT_EQ(runTool(disk, stoppedClock()).status, 0);
    Outcome failed;
    {
      CrashingFileSystem files(disk, n);
      files.failOnlyThatCall(error);
      failed = runTool(files, stoppedClock(), {"--undo"});
    }
    EXPECT_TRUE(failed.status == 0 || failed.status == 255) << plan << ": " << failed.err;
    if (failed.status == 0) {
      EXPECT_EQ(differences(collection.tree, withoutRecord(disk.entries(kRoot))), "")
          << plan << ": the undo reported success on another tree";
    }
    tally.judge(plan, collection, disk, undo(disk), true);
  }
  std::printf("[crash] one failing call of the undo, at every call of %llu: %s\n",
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

// The sample with a line that fails, run twice: the second run writes anew,
// in place, the error log the first one left, so its undo writes the old log
// back in place. Broken at any call, killed or with the call failing, that
// undo is finished by the next one, which leaves the tree of after the first
// run and the first run's record.
TEST(RunCrash, BrokenUndoOfARerunIsFinishedByTheNextUndo) {
  Collection failing = sample();
  const std::string script = std::string(kRoot) + "/update/Update48.zrc";
  failing.tree[script] += "\nDELETE\ngames/Nothing_Here.sid\n";
  Collection afterFirst;
  uint64_t calls = 0;
  {
    MemFileSystem disk = failing.fresh();
    ASSERT_EQ(runTool(disk, stoppedClock()).status, -1);
    afterFirst.tree = withoutRecord(disk.entries(kRoot));
    ASSERT_EQ(runTool(disk, stoppedClock()).status, -1);
    CrashingFileSystem files(disk);
    ASSERT_EQ(runTool(files, stoppedClock(), {"--undo"}).status, 0);
    calls = files.calls();
  }
  const std::string secondRecord = std::string(kRecord) + "/run-000002";
  for (bool killed : {true, false}) {
    Tally tally;
    for (uint64_t n = 1; n <= calls; n += kCallStride) {
      std::string plan =
          "undo of a rerun, call " + std::to_string(n) + (killed ? " killed" : " failing");
      MemFileSystem disk = failing.fresh();
      runTool(disk, stoppedClock());
      runTool(disk, stoppedClock());
      Outcome broken;
      {
        CrashingFileSystem files(disk, n);
        if (!killed) files.failOnlyThatCall(kErrors[n % 3]);
        broken = runTool(files, stoppedClock(), {"--undo"});
      }
      if (broken.status == 0) {
        EXPECT_EQ(differences(afterFirst.tree, withoutRecord(disk.entries(kRoot))), "")
            << plan << ": the undo reported success on another tree";
      }
      // Broken at its last calls, the undo may have taken back the whole run
      // already, its journal gone with it: the next undo would take back the
      // first run, as after an undo that ended well.
      Outcome next = disk.exists(secondRecord + "/journal") ? undo(disk) : Outcome{};
      tally.judge(plan, afterFirst, disk, next, true, secondRecord + "/journal");
      EXPECT_TRUE(disk.exists(std::string(kRecord) + "/run-000001/journal")) << plan;
    }
    std::printf("[crash] undo of a rerun, %s at every call of %llu: %s\n",
                killed ? "killed" : "one call failing", static_cast<unsigned long long>(calls),
                tally.figures().c_str());
  }
}

// A run whose first change is a tune's save, since a directory holds the
// error log's name, killed at any call before and after it: the undo leaves
// no temporary file behind.
TEST(RunCrash, KillBeforeTheFirstJournaledChangeLeavesNoTemporaryFile) {
  Collection collection = sample();
  const std::string update = std::string(kRoot) + "/update/";
  collection.tree[update + "Update48.zrc"] =
      "644 #PreviousVersion: 5.0\n#ResultingVersion: 5.1\nTITLE\nGAMES/Arcade/Blaster.sid\n"
      "Another Title\n";
  collection.tree[update + "Errors48.zrc"] = "/";
  uint64_t calls = callsOfARun(collection, false);
  Tally tally;
  for (uint64_t n = 1; n <= calls; n += kCallStride) {
    crashRunAt(collection, n, Crash::kKill, false, "kill:" + std::to_string(n), &tally);
  }
  EXPECT_EQ(tally.exact, tally.crashes);
  std::printf("[crash] killed at every call of a run whose first change is a save: %s\n",
              tally.figures().c_str());
}

// An undo killed at any of its calls is finished by the next one.
TEST(RunCrash, KilledUndoIsFinishedByTheNextUndo) {
  Collection collection = sample();
  uint64_t calls = 0;
  {
    MemFileSystem disk = collection.fresh();
    ASSERT_EQ(runTool(disk, stoppedClock()).status, 0);
    CrashingFileSystem files(disk);
    ASSERT_EQ(runTool(files, stoppedClock(), {"--undo"}).status, 0);
    calls = files.calls();
  }
  ASSERT_GT(calls, 10u);
  Tally tally;
  for (uint64_t n = 1; n <= calls; n += kCallStride) {
    std::string plan = "undo kill:" + std::to_string(n);
    MemFileSystem disk = collection.fresh();
    ASSERT_EQ(runTool(disk, stoppedClock()).status, 0);
    {
      CrashingFileSystem files(disk, n);
      runTool(files, stoppedClock(), {"--undo"});
      EXPECT_TRUE(files.dead()) << plan;
    }
    tally.judge(plan, collection, disk, undo(disk), true);
  }
  std::printf("[crash] undo killed at every call of an undo of %llu calls: %s\n",
              static_cast<unsigned long long>(calls), tally.figures().c_str());
}

}  // namespace
