// Times the tool against the floor (the same file-system work with the exact
// paths known) on a synthetic collection at the scale of the real one.
//
// Usage: zarc-bench --tool PATH --floor PATH --work DIRECTORY
//                   [--generated DIRECTORY] [--medium tmpfs|disk|exfat]
//                   [--tunes N] [--entries N] [--runs N] [--seed N]
//                   [--scaling] [--sync] [--against PATH] [--make-update PATH]
// Every run gets a fresh copy of the generated collection, written to the
// device before the clock starts; tool and floor take turns. Before the tool,
// the tool's dry run goes over the same copy, which must stay as it was. One
// more run of each under strace, untimed, counts their system calls, and one
// more of the tool its flushes. The medium names the targets the results are
// marked against; the work directory must be on it. The scaling mode times
// tool and floor for 15,000 to 120,000 tunes with one script size. With
// --sync the floor flushes every file it writes, as the tool does. With
// --make-update, zarc-make-update then makes the update back from the
// collection before and after it, timed against the tool's applying of it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/flush_trace.h"
#include "bench/synthetic_collection.h"

namespace fs = std::filesystem;

namespace {

// What the tool must reach on one medium. A ratio of 0 has no target there.
struct MediumTargets {
  const char* name;
  // The tool's median wall time against the floor's.
  double wallTimeRatio;
  // The tool's system calls against the floor's.
  double systemCallRatio;
  // The dry run's median wall time against the real run's; 0 runs no dry
  // run at all.
  double dryRunTimeRatio;
};

// In memory the tool's own work shows, and no flush costs anything, so the
// tool may take twice the floor's time and calls for its lookups and its
// record. On a disk and on exFAT through FUSE, where collections live, its
// flushes and calls cost what users wait for: there it must keep up with a
// floor that flushes nothing, or come close where every call is a round trip
// to the FUSE daemon. The dry run is timed on tmpfs and the disk only: on
// exFAT it would add a third to the longest part of the benchmark.
constexpr MediumTargets kMedia[] = {
    {"tmpfs", 2.0, 2.0, 1.5},
    {"disk", 1.0, 0, 1.0},
    {"exfat", 1.5, 0, 0},
};
// Where no medium is named: the targets of the tmpfs, on which the
// benchmark works by default.
constexpr const MediumTargets& kDefaultMedium = kMedia[0];

struct Options {
  std::string tool;
  std::string floor;
  std::string work;
  // Where the generated collection and the floor's operations are kept, if
  // not in the work directory: the copies for the runs are made from there,
  // and on a medium where every call is slow, reading it from another halves
  // the time each copy takes.
  std::string generated;
  const MediumTargets* medium = &kDefaultMedium;

  std::string master() const { return (generated.empty() ? work : generated) + "/master"; }
  std::string floorOps() const { return (generated.empty() ? work : generated) + "/floor-ops.txt"; }
  // Removes what the benchmark wrote.
  void removeAll() const {
    fs::remove_all(work);
    if (!generated.empty()) fs::remove_all(generated);
  }
  bench::CollectionShape shape;
  int runs = 3;
  bool scaling = false;
  // Whether the floor flushes what it writes to the device.
  bool sync = false;
  // A second build of the tool to time against the first, in place of the
  // floor: one without a speed mechanism, say.
  std::string against;
  // zarc-make-update, timed against the update it makes back; empty for
  // none.
  std::string makeUpdate;
};

struct Timing {
  double seconds = 0;
  // User and system time: the work beside waiting for the device.
  double cpuSeconds = 0;
  long maxRssKiB = 0;
  int exitStatus = 0;
};

// What a dry run would do, counted from its list of changes and its log.
struct DryRunReport {
  long added = 0;
  long removed = 0;
  long changed = 0;
  long logLines = 0;

  long changeLines() const { return added + removed + changed; }
  bool operator==(const DryRunReport& other) const {
    return added == other.added && removed == other.removed && changed == other.changed &&
           logLines == other.logLines;
  }
};

// The targets of every medium: the peak memory of real and dry run, the
// flushes the tool may make (one a second of its run and two besides: a
// tool that flushes once per entry, or per file, does not keep up with a
// disk), and the growth of its time per entry from the smallest to the
// largest collection of the scaling mode.
constexpr double kToolPeakMiB = 16;
constexpr double kDryRunPeakMiB = 64;
constexpr double kFlushesPerSecond = 1;
constexpr double kFlushesBesides = 2;
constexpr double kScalingGrowth = 1.1;
// zarc-make-update compares two whole trees and checks its script by a dry
// run over OLD, where the tool follows one script: it may take twice the
// time of applying the update it makes, on every medium. Its memory grows
// with the trees, as the dry run's grows with the update, and it must run
// on the same small machines.
constexpr double kMakeUpdateTimeRatio = 2.0;
constexpr double kMakeUpdatePeakMiB = 64;

const char* mark(bool pass) { return pass ? "PASS" : "FAIL"; }

// "  PASS (<= 2.0)" for a value within its target, "" where there is none.
std::string targetMark(double value, double target) {
  if (target == 0) return "";
  char text[48];
  std::snprintf(text, sizeof text, "  %s (<= %.1f)", mark(value <= target), target);
  return text;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "zarc-bench: %s\n", message.c_str());
  std::exit(1);
}

bool parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--scaling") {
      options->scaling = true;
      continue;
    }
    if (flag == "--sync") {
      options->sync = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--tool") {
      options->tool = fs::absolute(value).string();
    } else if (flag == "--against") {
      options->against = fs::absolute(value).string();
    } else if (flag == "--make-update") {
      options->makeUpdate = fs::absolute(value).string();
    } else if (flag == "--floor") {
      options->floor = fs::absolute(value).string();
    } else if (flag == "--work") {
      options->work = fs::absolute(value).string();
    } else if (flag == "--generated") {
      options->generated = fs::absolute(value).string();
    } else if (flag == "--medium") {
      auto known = std::find_if(std::begin(kMedia), std::end(kMedia),
                                [&](const MediumTargets& m) { return value == m.name; });
      if (known == std::end(kMedia)) return false;
      options->medium = known;
    } else if (flag == "--tunes") {
      options->shape.tunes = std::stoi(value);
    } else if (flag == "--entries") {
      options->shape.entries = std::stoi(value);
    } else if (flag == "--runs") {
      options->runs = std::stoi(value);
    } else if (flag == "--seed") {
      options->shape.seed = static_cast<uint32_t>(std::stoul(value));
    } else {
      return false;
    }
  }
  return !options->tool.empty() && !options->floor.empty() && !options->work.empty() &&
         options->runs > 0;
}

// Runs a program to its end with standard output and error in files and
// returns its wall time and peak memory. Unless `mayFail`, an exit status
// other than 0 ends the benchmark; a program killed by a signal always does.
Timing runProgram(const std::vector<std::string>& arguments, const std::string& directory,
                  const std::string& outputPrefix, bool mayFail = false) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string out = outputPrefix + ".out", err = outputPrefix + ".err";
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(directory.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    char noPrompt[] = "ZARC_NO_PROMPT=1";
    char* environment[] = {noPrompt, nullptr};
    execve(argv[0], argv.data(), environment);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) fail("cannot wait for " + arguments[0]);
  Timing timing;
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.maxRssKiB = usage.ru_maxrss;
  timing.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !mayFail)) {
    fail(arguments[0] + " failed; see " + out + " and " + err);
  }
  timing.exitStatus = WEXITSTATUS(status);
  return timing;
}

std::vector<std::string> toolCommand(const Options& options) { return {options.tool}; }

std::vector<std::string> floorCommand(const Options& options, const std::string& copy) {
  std::vector<std::string> command = {options.floor};
  if (options.sync) command.push_back("--sync");
  command.push_back(copy);
  command.push_back(options.floorOps());
  return command;
}

// Writes everything written so far to the devices, so that no run pays for
// what came before it. sync(2) does not reach a FUSE daemon's own state of
// its file system (of exFAT, its allocation bitmap and directory entries);
// a flush of a directory there asks the daemon to write it out too, and
// costs nothing where sync(2) has written all.
void writeBack(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  sync();
}

void copyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  writeBack(to);
}

// A clean run removes its error log; anything left means an entry failed.
bool loggedErrors(const std::string& copy) {
  return fs::exists(copy + "/update/" + bench::kErrorLogName);
}

Timing runTool(const Options& options, const std::string& copy) {
  Timing timing = runProgram(toolCommand(options), copy + "/update", options.work + "/tool");
  if (loggedErrors(copy)) {
    fail("the tool logged errors; see " + copy + "/update/" + bench::kErrorLogName);
  }
  return timing;
}

Timing runBuild(const std::string& tool, const Options& options, const std::string& copy) {
  Options other = options;
  other.tool = tool;
  return runTool(other, copy);
}

Timing runFloor(const Options& options, const std::string& copy) {
  return runProgram(floorCommand(options, copy), options.work, options.work + "/floor");
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The program `name` as the shell would find it on PATH, or "" if it is not there.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// How often a program made each system call.
struct SystemCalls {
  long total = 0;
  // Most frequent first.
  std::vector<std::pair<std::string, long>> byCount;
};

// Reads the table of strace -c: a row holds the share of time, seconds,
// microseconds per call, calls, errors (blank when there were none) and the
// name. The rows are summed rather than the total row read, so that the count
// does not hang on that row's layout.
SystemCalls readStraceSummary(const std::string& path) {
  SystemCalls calls;
  std::ifstream summary(path);
  for (std::string line; std::getline(summary, line);) {
    std::istringstream row(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(row), {}};
    if (fields.size() < 5 || fields.size() > 6 || fields.back() == "total") continue;
    const char* count = fields[3].c_str();
    char* end = nullptr;
    long n = std::strtol(count, &end, 10);
    // The heading and the rules have no number there.
    if (end == count || *end != '\0') continue;
    calls.total += n;
    calls.byCount.emplace_back(fields.back(), n);
  }
  std::stable_sort(calls.byCount.begin(), calls.byCount.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return calls;
}

// Runs `command` to its end under strace, which counts the calls of the
// program and of any child it starts, and reads the count. False if the run
// failed, strace included.
bool traceProgram(const std::string& strace, const std::vector<std::string>& command,
                  const std::string& directory, const std::string& outputPrefix,
                  SystemCalls* calls) {
  std::string summary = outputPrefix + "-summary.txt";
  std::vector<std::string> traced = {strace, "-c", "-f", "-o", summary};
  traced.insert(traced.end(), command.begin(), command.end());
  if (runProgram(traced, directory, outputPrefix, true).exitStatus != 0) return false;
  *calls = readStraceSummary(summary);
  return calls->total > 0;
}

// One more run of the tool and of the floor, each on a fresh copy as a timed
// run gets, counted by strace: untimed, as tracing slows every call down.
// Prints the calls per entry of both and the ten most frequent of each.
void countSystemCalls(const Options& options) {
  std::string strace = findOnPath("strace");
  if (strace.empty()) {
    std::printf("  strace not found: install it (apt-get install strace) to count system calls\n");
    return;
  }
  std::fflush(stdout);
  std::string copy = options.work + "/run", prefix = options.work + "/strace-";
  SystemCalls tool, floor;
  std::string failed;
  copyTree(options.master(), copy);
  if (!traceProgram(strace, toolCommand(options), copy + "/update", prefix + "tool", &tool) ||
      loggedErrors(copy)) {
    failed = "tool";
  } else {
    copyTree(options.master(), copy);
    if (!traceProgram(strace, floorCommand(options, copy), options.work, prefix + "floor",
                      &floor)) {
      failed = "floor";
    }
  }
  if (!failed.empty()) {
    // The work directory goes at the end, so what went wrong is shown here.
    std::string errors = readWhole(prefix + failed + ".err");
    std::printf("  system calls: the %s's run under strace failed: %s\n", failed.c_str(),
                errors.empty() ? "(nothing on standard error)"
                               : errors.substr(0, errors.find('\n')).c_str());
    return;
  }
  double entries = options.shape.entries;
  double toolPerEntry = tool.total / entries, floorPerEntry = floor.total / entries;
  double ratio = toolPerEntry / floorPerEntry, target = options.medium->systemCallRatio;
  std::printf("  system calls (strace -c -f, one more run of each, untimed):\n");
  std::printf("    per entry: tool %.1f, floor %.1f; ratio tool/floor %.2f%s\n", toolPerEntry,
              floorPerEntry, ratio, targetMark(ratio, target).c_str());
  std::printf("    most frequent:\n");
  std::printf("    %-18s %10s    %-18s %10s\n", "tool", "calls", "floor", "calls");
  for (size_t i = 0; i < 10; ++i) {
    if (i >= tool.byCount.size() && i >= floor.byCount.size()) break;
    auto column = [i](const SystemCalls& calls) {
      char text[64] = "";
      if (i < calls.byCount.size()) {
        std::snprintf(text, sizeof text, "%-18s %10ld", calls.byCount[i].first.c_str(),
                      calls.byCount[i].second);
      } else {
        std::snprintf(text, sizeof text, "%29s", "");
      }
      return std::string(text);
    };
    std::printf("    %s    %s\n", column(tool).c_str(), column(floor).c_str());
  }
}

// One more run of the tool on a fresh copy, under strace following the calls
// of kFlushTrace, untimed, as tracing slows every call down. Prints its
// flushes against the target the median wall time of the timed runs sets.
void countFlushes(const Options& options, double toolSeconds) {
  std::string strace = findOnPath("strace");
  if (strace.empty()) {
    std::printf("  strace not found: install it (apt-get install strace) to count flushes\n");
    return;
  }
  std::fflush(stdout);
  std::string copy = options.work + "/run", prefix = options.work + "/flush-trace";
  copyTree(options.master(), copy);
  // With --seccomp-bpf the calls not followed do not stop the tool, which
  // keeps the traced run closer to an untraced one.
  std::vector<std::string> traced = {
      strace, "-f", "--seccomp-bpf", "-qq", "-e", bench::kFlushTrace, "-o", prefix + ".txt"};
  std::vector<std::string> tool = toolCommand(options);
  traced.insert(traced.end(), tool.begin(), tool.end());
  Timing run = runProgram(traced, copy + "/update", prefix, true);
  if (run.exitStatus != 0 || loggedErrors(copy)) {
    std::string errors = readWhole(prefix + ".err");
    std::printf("  flushes: the tool's run under strace failed: %s\n",
                errors.empty() ? "(nothing on standard error)"
                               : errors.substr(0, errors.find('\n')).c_str());
    return;
  }
  std::ifstream trace(prefix + ".txt");
  bench::Flushes flushes = bench::readFlushTrace(trace);
  // A tool may flush by the clock, and the trace slows it down: its flushes
  // are judged by the time of the run that made them.
  double target = kFlushesPerSecond * run.seconds + kFlushesBesides;
  std::printf(
      "  flushes of the tool (strace -f -e trace=..., one more run, not among the timed):\n");
  std::printf(
      "    %ld in that run of %.2f s (timed runs: median %.2f s)  %s (<= %.1f: %.0f a "
      "second of that run, and %.0f)\n",
      flushes.total, run.seconds, toolSeconds, mark(flushes.total <= target), target,
      kFlushesPerSecond, kFlushesBesides);
  for (const auto& [kind, n] : flushes.byKind) std::printf("    %-40s %10ld\n", kind.c_str(), n);
}

// Every name, kind and byte must be the same in both trees. The tool's undo
// record, update/.zarc-undo, is not part of the collection.
bool sameTrees(const std::string& a, const std::string& b, std::string* difference) {
  auto listing = [](const std::string& root) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      // Cut by hand: fs::relative looks up every component of both paths.
      std::string name = it->path().string().substr(root.size() + 1);
      if (name == "update/.zarc-undo") {
        it.disable_recursion_pending();
        continue;
      }
      names.push_back(name + (it->is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> first = listing(a), second = listing(b);
  if (first != second) {
    std::vector<std::string> onlyOne;
    std::set_symmetric_difference(first.begin(), first.end(), second.begin(), second.end(),
                                  std::back_inserter(onlyOne));
    *difference = onlyOne.empty() ? "different order" : "only in one tree: " + onlyOne.front();
    return false;
  }
  for (const std::string& name : first) {
    if (name.back() == '/') continue;
    if (readWhole(a + "/" + name) != readWhole(b + "/" + name)) {
      *difference = "contents differ: " + name;
      return false;
    }
  }
  return true;
}

// The name statfs's magic number gives the file system `path` is on; one not
// named here shows as that number.
std::string statfsType(const std::string& path) {
  struct statfs info;
  if (statfs(path.c_str(), &info) != 0) return "an unknown file system (statfs failed)";
  static const struct {
    uint32_t magic;
    const char* name;
  } kKnown[] = {
      {0x01021994, "tmpfs"}, {0x858458f6, "ramfs"},     {0xef53, "ext2/ext3/ext4"},
      {0x58465342, "xfs"},   {0x9123683e, "btrfs"},     {0x2fc12fc1, "zfs"},
      {0xf2f52010, "f2fs"},  {0x794c7630, "overlayfs"}, {0x6969, "nfs"},
      {0xff534d42, "cifs"},  {0xfe534d42, "smb2"},      {0x65735546, "fuse"},
      {0x4d44, "vfat"},      {0x2011bab0, "exfat"},     {0x5346544e, "ntfs"},
  };
  auto magic = static_cast<uint32_t>(info.f_type);
  for (const auto& known : kKnown) {
    if (known.magic == magic) return known.name;
  }
  char number[32];
  std::snprintf(number, sizeof number, "file system type 0x%x", magic);
  return number;
}

// A field of the mount table with its octal escapes (\040 for a blank)
// undone.
std::string unescapeMountField(const std::string& field) {
  std::string plain;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      plain += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      plain += field[i];
    }
  }
  return plain;
}

// The type and source the mount table gives for the file system `path` is
// on, as "ext4 from /dev/vda", or "" if it cannot be told.
std::string mountOf(const std::string& path) {
  std::error_code error;
  std::string where = fs::canonical(path, error).string();
  std::ifstream table("/proc/self/mountinfo");
  if (error || !table) return "";
  std::string found;
  size_t longest = 0;
  for (std::string line; std::getline(table, line);) {
    // ID, parent ID, device, root, mount point, options..., "-", type, source.
    std::istringstream fields(line);
    std::string skipped, mountPoint;
    fields >> skipped >> skipped >> skipped >> skipped >> mountPoint;
    size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream tail(line.substr(separator + 3));
    std::string type, source;
    tail >> type >> source;
    mountPoint = unescapeMountField(mountPoint);
    bool covers = mountPoint == "/" || where == mountPoint ||
                  where.compare(0, mountPoint.size() + 1, mountPoint + "/") == 0;
    // A later mount on the same point hides the earlier one.
    if (covers && mountPoint.size() >= longest) {
      longest = mountPoint.size();
      found = type + " from " + unescapeMountField(source);
    }
  }
  return found;
}

// The file system `path` is on, by the mount table and by statfs: the magic
// number statfs gives does not tell ext4 from ext2, nor exFAT through FUSE
// from any other FUSE file system.
std::string fileSystemType(const std::string& path) {
  std::string mount = mountOf(path), magic = statfsType(path);
  return mount.empty() ? magic : mount + " (statfs: " + magic + ")";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `work` in a child process and returns whether it succeeded. Work that
// needs much memory goes there: a forked child starts out with its parent's
// resident memory, which would count as the tool's peak memory if the memory
// had ever been this process's.
bool inChild(const std::function<bool()>& work) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void generate(const Options& options, const bench::CollectionShape& shape) {
  fs::create_directories(options.work);
  if (!options.generated.empty()) fs::create_directories(options.generated);
  fs::remove_all(options.master());
  if (!inChild([&] {
        return bench::writeSyntheticCollection(options.master(), options.floorOps(), shape);
      })) {
    fail("cannot write the synthetic collection");
  }
  writeBack(options.master());
}

// Writes one line for every entry below `root`, sorted: its path, kind, size,
// permissions, inode, and modification and status change times to the
// nanosecond. Any write, rename, removal, creation or change of permissions
// in the tree changes the listing; reading does not. Made in a child, as it
// holds the whole tree in memory.
void listTree(const std::string& root, const std::string& listing) {
  bool listed = inChild([&] {
    std::vector<std::string> lines;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      std::string path = it->path().string();
      struct stat info;
      if (lstat(path.c_str(), &info) != 0) return false;
      char fields[160];
      std::snprintf(fields, sizeof fields, "\t%s\t%lld\t%o\t%llu\t%lld.%09ld\t%lld.%09ld",
                    S_ISDIR(info.st_mode)   ? "d"
                    : S_ISREG(info.st_mode) ? "f"
                                            : "o",
                    static_cast<long long>(info.st_size), info.st_mode & 07777u,
                    static_cast<unsigned long long>(info.st_ino),
                    static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                    static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
      lines.push_back(path.substr(root.size() + 1) + fields);
    }
    if (error) return false;
    std::sort(lines.begin(), lines.end());
    std::ofstream out(listing);
    for (const std::string& line : lines) out << line << '\n';
    return static_cast<bool>(out.flush());
  });
  if (!listed) fail("cannot list " + root + " into " + listing);
}

// Compares two listings line by line without holding them, and describes the
// first difference.
bool sameListings(const std::string& a, const std::string& b, std::string* difference) {
  std::ifstream first(a), second(b);
  std::string x, y;
  for (long line = 1;; ++line) {
    bool moreFirst = static_cast<bool>(std::getline(first, x));
    bool moreSecond = static_cast<bool>(std::getline(second, y));
    if (!moreFirst && !moreSecond) return true;
    if (moreFirst && moreSecond && x == y) continue;
    *difference = "line " + std::to_string(line) + ": before \"" + (moreFirst ? x : "(end)") +
                  "\", after \"" + (moreSecond ? y : "(end)") + "\"";
    return false;
  }
}

// The files of the dry run of one run, all outside the collection, so that
// the predicted log and list of changes count as neither change nor leftover.
struct DryRunFiles {
  DryRunFiles(const Options& options, int run) {
    std::string prefix = options.work + "/dry-run-" + std::to_string(run);
    log = prefix + "-log.txt";
    changes = prefix + "-changes.txt";
    output = prefix;
    before = prefix + "-listing-before.txt";
    after = prefix + "-listing-after.txt";
  }
  std::string log, changes, output, before, after;
};

// A dry run that predicts errors ends with a failure status; the bench goes
// on and shows the log, as every entry of the generated update succeeds.
DryRunReport runDryRun(const Options& options, const std::string& copy, int run, Timing* timing) {
  DryRunFiles files(options, run);
  listTree(copy, files.before);
  *timing = runProgram({options.tool, "--dry-run", "--log", files.log, "--changes", files.changes},
                       copy + "/update", files.output, true);
  listTree(copy, files.after);
  std::string difference;
  if (!sameListings(files.before, files.after, &difference)) {
    fail("the dry run CHANGED THE COLLECTION (" + copy + "); first difference in its listing, " +
         difference + "; listings in " + files.before + " and " + files.after);
  }
  DryRunReport report;
  std::ifstream changeList(files.changes);
  for (std::string line; std::getline(changeList, line);) {
    long& count = line.rfind("+ ", 0) == 0   ? report.added
                  : line.rfind("- ", 0) == 0 ? report.removed
                                             : report.changed;
    ++count;
  }
  std::ifstream logFile(files.log);
  for (std::string line; std::getline(logFile, line);) ++report.logLines;
  if (timing->exitStatus != 0 && report.logLines == 0) {
    fail("the dry run failed without a log; see " + files.output + ".out and " + files.output +
         ".err");
  }
  return report;
}

struct ListedEntry {
  std::string path;
  std::string kind;  // "d" for a directory, "f" for a regular file, "o" else
  // Size, inode and modification time: a rewrite or a replacement moves one.
  std::string identity;
};

bool readListed(std::istream& listing, ListedEntry* entry) {
  std::string line;
  if (!std::getline(listing, line)) return false;
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 6) fail("a listing's line without its fields: " + line);
  entry->path = fields[0];
  entry->kind = fields[1];
  entry->identity = fields[2] + " " + fields[4] + " " + fields[5];
  return true;
}

// The changes between two listings in the dry run's form, sorted: "+ path"
// and "- path" for entries made and removed ("path/" for a directory), "M
// path" for a file rewritten in place or replaced under its name. A file
// that is now a directory, or the reverse, is removed and made.
std::vector<std::string> changesBetween(const std::string& beforeListing,
                                        const std::string& afterListing) {
  std::ifstream beforeFile(beforeListing), afterFile(afterListing);
  std::vector<std::string> changes;
  auto note = [&](char mark, const ListedEntry& entry) {
    // The record of undoable runs belongs to the tool, not to the collection.
    if (entry.path.rfind("update/.zarc-undo", 0) == 0) return;
    changes.push_back(std::string(1, mark) + " " + entry.path + (entry.kind == "d" ? "/" : ""));
  };
  ListedEntry before, after;
  bool moreBefore = readListed(beforeFile, &before), moreAfter = readListed(afterFile, &after);
  while (moreBefore || moreAfter) {
    if (moreBefore && (!moreAfter || before.path < after.path)) {
      note('-', before);
      moreBefore = readListed(beforeFile, &before);
    } else if (moreAfter && (!moreBefore || after.path < before.path)) {
      note('+', after);
      moreAfter = readListed(afterFile, &after);
    } else {
      if (before.kind != after.kind) {
        note('-', before);
        note('+', after);
      } else if (before.kind != "d" && before.identity != after.identity) {
        note('M', after);
      }
      moreBefore = readListed(beforeFile, &before);
      moreAfter = readListed(afterFile, &after);
    }
  }
  std::sort(changes.begin(), changes.end());
  return changes;
}

// Compares run 1's predicted changes with those its real run made: the tree
// the tool left against the copy's listing before the dry run.
std::string checkPrediction(const Options& options) {
  DryRunFiles files(options, 1);
  std::string realListing = options.work + "/real-run-listing.txt";
  listTree(options.work + "/result-tool", realListing);
  std::vector<std::string> made = changesBetween(files.before, realListing);
  std::vector<std::string> predicted;
  std::ifstream changeList(files.changes);
  for (std::string line; std::getline(changeList, line);) predicted.push_back(line);
  std::sort(predicted.begin(), predicted.end());
  std::vector<std::string> onlyPredicted, onlyMade;
  std::set_difference(predicted.begin(), predicted.end(), made.begin(), made.end(),
                      std::back_inserter(onlyPredicted));
  std::set_difference(made.begin(), made.end(), predicted.begin(), predicted.end(),
                      std::back_inserter(onlyMade));
  std::string result = std::to_string(made.size());
  if (onlyPredicted.empty() && onlyMade.empty()) return result + ", the same";
  result += ", DIFFERENT: " + std::to_string(onlyPredicted.size()) + " only predicted, " +
            std::to_string(onlyMade.size()) + " only made";
  for (size_t i = 0; i < std::min<size_t>(onlyPredicted.size(), 3); ++i) {
    result += "\n      only predicted: " + onlyPredicted[i];
  }
  for (size_t i = 0; i < std::min<size_t>(onlyMade.size(), 3); ++i) {
    result += "\n      only made: " + onlyMade[i];
  }
  return result;
}

// The first lines of run 1's predicted log, indented.
std::string predictedLog(const Options& options) {
  std::ifstream log(DryRunFiles(options, 1).log);
  std::string result;
  int shown = 0;
  for (std::string line; shown < 6 && std::getline(log, line); ++shown) {
    result += "      " + line + "\n";
  }
  return result;
}

struct RunPair {
  Timing tool;
  Timing floor;
};

struct DryRunResult {
  Timing timing;
  DryRunReport report;
};

// The dry runs of all runs: their times, their peak memory and whether they
// all predicted what the first did.
struct DryRunSeries {
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;
  long maxRssKiB = 0;
  DryRunReport first;
  std::string agreement = "the same in every run";

  void add(int run, const DryRunResult& result) {
    const Timing& t = result.timing;
    seconds.push_back(t.seconds);
    cpuSeconds.push_back(t.cpuSeconds);
    maxRssKiB = std::max(maxRssKiB, t.maxRssKiB);
    if (run == 1) first = result.report;
    if (!(result.report == first)) agreement = "DIFFERENT in run " + std::to_string(run);
    std::printf(
        "  run %d: dry run %.2f s (cpu %.2f s, peak %.1f MiB, exit status %d), collection "
        "unchanged\n",
        run, t.seconds, t.cpuSeconds, t.maxRssKiB / 1024.0, t.exitStatus);
  }
};

// Runs the tool and then the floor, each on a fresh copy of the collection;
// with `keepTrees` the trees they leave stay as result-tool and result-floor.
// With `dryRun` the tool's dry run goes first, on the tool's copy.
RunPair runBoth(const Options& options, bool keepTrees, int run = 0,
                DryRunResult* dryRun = nullptr) {
  std::string copy = options.work + "/run";
  RunPair pair;
  copyTree(options.master(), copy);
  if (dryRun != nullptr) dryRun->report = runDryRun(options, copy, run, &dryRun->timing);
  pair.tool = runTool(options, copy);
  if (keepTrees) fs::rename(copy, options.work + "/result-tool");
  copyTree(options.master(), copy);
  pair.floor = runFloor(options, copy);
  if (keepTrees) fs::rename(copy, options.work + "/result-floor");
  return pair;
}

// The dry runs against the targets and the real runs, with what run 1's
// predicted against what its real run did.
void printDryRuns(const Options& options, const DryRunSeries& dryRuns, double toolSeconds,
                  double toolCpuSeconds, long toolRssKiB) {
  const DryRunReport& report = dryRuns.first;
  double seconds = median(dryRuns.seconds), ratio = seconds / toolSeconds;
  double peakMiB = dryRuns.maxRssKiB / 1024.0;
  std::printf("  dry run (--dry-run --log --changes, before the tool on its copy):\n");
  std::printf("    change lines: %ld (+ %ld, - %ld, M %ld), %s\n", report.changeLines(),
              report.added, report.removed, report.changed, dryRuns.agreement.c_str());
  std::printf("    changes the real run made (run 1): %s\n", checkPrediction(options).c_str());
  if (report.logLines == 0) {
    std::printf("    log lines: 0, as the real run's\n");
  } else {
    std::printf("    log lines: %ld, though the real run logs no error; run 1's begin:\n%s",
                report.logLines, predictedLog(options).c_str());
  }
  std::printf("    median wall time: dry run %.2f s, real run %.2f s; ratio dry/real %.2f%s\n",
              seconds, toolSeconds, ratio,
              targetMark(ratio, options.medium->dryRunTimeRatio).c_str());
  std::printf("    median cpu time (user+sys): dry run %.2f s, real run %.2f s\n",
              median(dryRuns.cpuSeconds), toolCpuSeconds);
  std::printf("    peak memory (max RSS): dry run %.1f MiB  %s (<= %.0f MiB); real run %.1f MiB\n",
              peakMiB, mark(peakMiB <= kDryRunPeakMiB), kDryRunPeakMiB, toolRssKiB / 1024.0);
}

// What zarc-make-update wrote under OUT: its script, update/UpdateNN.zrc,
// and the files the update brings.
struct MadeUpdate {
  std::string script;  // relative to OUT; empty if none was written
  long scriptLines = 0;
  long files = 0;  // besides the script
  uintmax_t bytes = 0;
};

// Counted as the tree is walked, not listed: the benchmark must stay small
// for the peak memory of the children it forks.
MadeUpdate readMadeUpdate(const std::string& out) {
  MadeUpdate made;
  std::error_code error;
  for (fs::recursive_directory_iterator it(out, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::string name = it->path().string().substr(out.size() + 1);
    std::string base = it->path().filename().string();
    // Update48.zrc, and Update100.zrc one day.
    bool script = name.rfind("update/", 0) == 0 && name.find('/', 7) == std::string::npos &&
                  base.size() > 10 && base.rfind("Update", 0) == 0 &&
                  base.compare(base.size() - 4, 4, ".zrc") == 0;
    if (script && made.script.empty()) {
      made.script = name;
      std::ifstream lines(it->path());
      for (std::string line; std::getline(lines, line);) ++made.scriptLines;
    } else {
      ++made.files;
      made.bytes += it->file_size();
    }
  }
  return made;
}

// Times zarc-make-update on the collection before the update (OLD: a copy of
// the generated one, its update directory with the script in it) and after
// it (NEW: a fresh copy the tool has updated), against the time the tool took
// to apply that update, and takes its peak memory. OLD is made once: the
// program must leave it as it was, and that is checked after the last run,
// as NEW's staying the same is after the first. Every run writes into a fresh
// OUT beside them. Returns false, leaving the work directory for a look,
// when the program fails or changes its input.
bool measureMakeUpdate(const Options& options) {
  std::string base = options.work + "/make-update";
  std::string old = base + "-old", updated = base + "-new", out = base + "-out";
  std::printf(
      "  make-update OLD NEW OUT (OLD the collection with its update, NEW a fresh copy that the "
      "tool updated, timed as the apply; median of %d runs):\n",
      options.runs);
  std::fflush(stdout);
  copyTree(options.master(), old);
  listTree(old, base + "-old-before.txt");
  std::vector<double> apply, make, applyCpu, makeCpu;
  long peakKiB = 0;
  for (int run = 1; run <= options.runs; ++run) {
    copyTree(options.master(), updated);
    Timing applied = runTool(options, updated);
    // The record that would take the update back belongs to this copy, not
    // to the release, which is published without it.
    fs::remove_all(updated + "/update/.zarc-undo");
    fs::remove_all(out);
    writeBack(options.work);
    if (run == 1) listTree(updated, base + "-new-before.txt");
    Timing made = runProgram({options.makeUpdate, old, updated, out}, options.work, base, true);
    std::printf(
        "    run %d: apply %.2f s (cpu %.2f s), make-update %.2f s (cpu %.2f s, peak %.1f MiB, "
        "exit status %d)\n",
        run, applied.seconds, applied.cpuSeconds, made.seconds, made.cpuSeconds,
        made.maxRssKiB / 1024.0, made.exitStatus);
    std::fflush(stdout);
    if (made.exitStatus != 0) {
      std::string errors = readWhole(base + ".err");
      std::printf("    make-update: exit status %d, not 0  FAIL: %s; see %s.out and %s.err\n",
                  made.exitStatus,
                  errors.empty() ? "(nothing on standard error)"
                                 : errors.substr(0, errors.find('\n')).c_str(),
                  base.c_str(), base.c_str());
      return false;
    }
    MadeUpdate result = readMadeUpdate(out);
    if (result.script.empty()) {
      std::printf("    make-update: exit status 0, but no update/UpdateNN.zrc in %s  FAIL\n",
                  out.c_str());
      return false;
    }
    if (run == 1) {
      std::string difference;
      listTree(updated, base + "-new-after.txt");
      if (!sameListings(base + "-new-before.txt", base + "-new-after.txt", &difference)) {
        std::printf("    make-update CHANGED NEW (%s)  FAIL; first difference in its listing, %s\n",
                    updated.c_str(), difference.c_str());
        return false;
      }
      std::printf("      made %s of %ld lines and %ld other files (%.1f MiB)\n",
                  result.script.c_str(), result.scriptLines, result.files,
                  static_cast<double>(result.bytes) / (1024 * 1024));
    }
    apply.push_back(applied.seconds);
    applyCpu.push_back(applied.cpuSeconds);
    make.push_back(made.seconds);
    makeCpu.push_back(made.cpuSeconds);
    peakKiB = std::max(peakKiB, made.maxRssKiB);
  }
  std::string difference;
  listTree(old, base + "-old-after.txt");
  if (!sameListings(base + "-old-before.txt", base + "-old-after.txt", &difference)) {
    std::printf("    make-update CHANGED OLD (%s)  FAIL; first difference in its listing, %s\n",
                old.c_str(), difference.c_str());
    return false;
  }
  double m = median(make), a = median(apply), ratio = m / a, peakMiB = peakKiB / 1024.0;
  std::printf("    OLD and NEW as they were; exit status 0 in every run\n");
  std::printf(
      "    make-update: %.2f s against apply %.2f s, ratio %.2f%s; "
      "peak %.1f MiB  %s (<= %.0f MiB)\n",
      m, a, ratio, targetMark(ratio, kMakeUpdateTimeRatio).c_str(), peakMiB,
      mark(peakMiB <= kMakeUpdatePeakMiB), kMakeUpdatePeakMiB);
  std::printf("    median cpu time (user+sys): make-update %.2f s, apply %.2f s\n", median(makeCpu),
              median(applyCpu));
  return true;
}

void compareRuns(const Options& options) {
  std::printf("  generating %d tunes and a script of %d entries (seed %u)\n", options.shape.tunes,
              options.shape.entries, options.shape.seed);
  std::fflush(stdout);
  generate(options, options.shape);
  std::vector<double> tool, floor, toolCpu, floorCpu;
  long toolRss = 0, floorRss = 0;
  DryRunSeries dryRuns;
  bool withDryRun = options.medium->dryRunTimeRatio != 0;
  for (int run = 1; run <= options.runs; ++run) {
    DryRunResult dryRun;
    auto [t, f] = runBoth(options, run == 1, run, withDryRun ? &dryRun : nullptr);
    if (withDryRun) dryRuns.add(run, dryRun);
    tool.push_back(t.seconds);
    floor.push_back(f.seconds);
    toolCpu.push_back(t.cpuSeconds);
    floorCpu.push_back(f.cpuSeconds);
    toolRss = std::max(toolRss, t.maxRssKiB);
    floorRss = std::max(floorRss, f.maxRssKiB);
    std::printf("  run %d: tool %.2f s (cpu %.2f s), floor %.2f s (cpu %.2f s)\n", run, t.seconds,
                t.cpuSeconds, f.seconds, f.cpuSeconds);
    std::fflush(stdout);
  }
  std::string difference;
  bool same = sameTrees(options.work + "/result-tool", options.work + "/result-floor", &difference);
  std::printf("  trees left by tool and floor: %s\n",
              same ? "identical" : ("DIFFERENT, " + difference).c_str());
  double t = median(tool), f = median(floor), ratio = t / f;
  std::printf("  median wall time: tool %.2f s, floor %.2f s; ratio tool/floor %.2f%s\n", t, f,
              ratio, targetMark(ratio, options.medium->wallTimeRatio).c_str());
  std::printf("  median cpu time (user+sys): tool %.2f s, floor %.2f s\n", median(toolCpu),
              median(floorCpu));
  double toolPeakMiB = toolRss / 1024.0;
  std::printf("  peak memory (max RSS): tool %.1f MiB  %s (<= %.0f MiB), floor %.1f MiB\n",
              toolPeakMiB, mark(toolPeakMiB <= kToolPeakMiB), kToolPeakMiB, floorRss / 1024.0);
  countSystemCalls(options);
  countFlushes(options, t);
  if (withDryRun) printDryRuns(options, dryRuns, t, median(toolCpu), toolRss);
  if (!options.makeUpdate.empty()) {
    // The trees of run 1 have served; the room they take goes to OLD and NEW.
    for (const char* done : {"/run", "/result-tool", "/result-floor"}) {
      fs::remove_all(options.work + done);
    }
    if (!measureMakeUpdate(options)) std::exit(1);
  } else {
    std::printf("  make-update: not measured (--make-update PATH names zarc-make-update)\n");
  }
  options.removeAll();
  if (!same) std::exit(1);
}

// Times two builds of the tool on fresh copies, in turn and each going first
// every other run, so that a machine's slow spells fall on both alike, and
// checks that they leave the same tree.
void compareBuilds(const Options& options) {
  std::printf("  generating %d tunes and a script of %d entries (seed %u)\n", options.shape.tunes,
              options.shape.entries, options.shape.seed);
  std::printf("  A: %s\n  B: %s\n", options.tool.c_str(), options.against.c_str());
  std::fflush(stdout);
  generate(options, options.shape);
  std::vector<double> a, b, aCpu, bCpu;
  std::string copy = options.work + "/run";
  for (int run = 1; run <= options.runs; ++run) {
    Timing ta, tb;
    for (int turn = 0; turn < 2; ++turn) {
      bool first = (turn == 0) == (run % 2 == 1);
      copyTree(options.master(), copy);
      if (first) {
        ta = runBuild(options.tool, options, copy);
        if (run == 1) fs::rename(copy, options.work + "/result-a");
      } else {
        tb = runBuild(options.against, options, copy);
        if (run == 1) fs::rename(copy, options.work + "/result-b");
      }
    }
    a.push_back(ta.seconds);
    b.push_back(tb.seconds);
    aCpu.push_back(ta.cpuSeconds);
    bCpu.push_back(tb.cpuSeconds);
    std::printf("  run %d: A %.2f s (cpu %.2f s), B %.2f s (cpu %.2f s)\n", run, ta.seconds,
                ta.cpuSeconds, tb.seconds, tb.cpuSeconds);
    std::fflush(stdout);
  }
  std::string difference;
  bool same = sameTrees(options.work + "/result-a", options.work + "/result-b", &difference);
  std::printf("  trees left by A and B: %s\n",
              same ? "identical" : ("DIFFERENT, " + difference).c_str());
  double ma = median(a), mb = median(b);
  std::printf("  median wall time: A %.2f s, B %.2f s; A saves %.1f%% of B's\n", ma, mb,
              100 * (mb - ma) / mb);
  std::printf("  median cpu time (user+sys): A %.2f s, B %.2f s\n", median(aCpu), median(bCpu));
  options.removeAll();
  if (!same) std::exit(1);
}

// The floor's column tells how much of any growth belongs to the file system
// itself: larger directories cost the kernel more too.
void scaling(const Options& options) {
  std::printf("  time per entry, script of %d entries, median of %d runs\n", options.shape.entries,
              options.runs);
  std::printf("  %8s  %12s  %9s  %14s  %12s  %9s  %9s\n", "tunes", "tool/entry", "vs 15000",
              "tool cpu/entry", "floor/entry", "vs 15000", "tool RSS");
  std::fflush(stdout);
  const int sizes[] = {15000, 30000, 60000, 120000};
  double firstTool = 0, firstFloor = 0, lastTool = 0;
  for (int tunes : sizes) {
    bench::CollectionShape shape = options.shape;
    shape.tunes = tunes;
    generate(options, shape);
    std::vector<double> tool, cpu, floor;
    long rss = 0;
    for (int run = 0; run < options.runs; ++run) {
      auto [t, f] = runBoth(options, false);
      tool.push_back(t.seconds);
      cpu.push_back(t.cpuSeconds);
      floor.push_back(f.seconds);
      rss = std::max(rss, t.maxRssKiB);
    }
    double toolPerEntry = median(tool) / shape.entries * 1e6;
    double floorPerEntry = median(floor) / shape.entries * 1e6;
    if (firstTool == 0) firstTool = toolPerEntry;
    if (firstFloor == 0) firstFloor = floorPerEntry;
    lastTool = toolPerEntry;
    double peakMiB = rss / 1024.0;
    std::printf(
        "  %8d  %9.0f us  %8.2fx  %11.0f us  %9.0f us  %8.2fx  %5.1f MiB  %s (<= %.0f MiB)\n",
        tunes, toolPerEntry, toolPerEntry / firstTool, median(cpu) / shape.entries * 1e6,
        floorPerEntry, floorPerEntry / firstFloor, peakMiB, mark(peakMiB <= kToolPeakMiB),
        kToolPeakMiB);
    std::fflush(stdout);
    options.removeAll();
  }
  double growth = lastTool / firstTool;
  std::printf("  growth of the tool's time per entry from %d to %d tunes: %.2fx  %s (<= %.1f)\n",
              sizes[0], sizes[std::size(sizes) - 1], growth, mark(growth <= kScalingGrowth),
              kScalingGrowth);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: zarc-bench --tool PATH --floor PATH --work DIRECTORY\n"
                 "                  [--generated DIRECTORY] [--medium tmpfs|disk|exfat]\n"
                 "                  [--tunes N] [--entries N] [--runs N] [--seed N]\n"
                 "                  [--scaling] [--sync] [--against PATH]\n"
                 "                  [--make-update PATH]\n");
    return 2;
  }
  options.removeAll();
  fs::create_directories(options.work);
  if (!options.generated.empty()) fs::create_directories(options.generated);
  std::printf("  work directory %s on %s; the floor %s\n", options.work.c_str(),
              fileSystemType(options.work).c_str(),
              options.sync ? "flushes every file (--sync)" : "does not flush (--sync to flush)");
  if (!options.generated.empty()) {
    std::printf("  the generated collection kept in %s on %s\n", options.generated.c_str(),
                fileSystemType(options.generated).c_str());
  }
  if (!options.scaling) {
    std::printf("  medium %s: median of %d runs%s\n", options.medium->name, options.runs,
                options.medium->dryRunTimeRatio != 0 ? ", each with a dry run first"
                                                     : "; no dry run on this medium");
  }
  if (!options.against.empty()) {
    compareBuilds(options);
  } else if (options.scaling) {
    scaling(options);
  } else {
    compareRuns(options);
  }
  return 0;
}
