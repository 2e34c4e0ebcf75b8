// Times the tool against the floor (the same file-system work with the exact
// paths known) on a synthetic collection at the scale of the real one.
//
// Usage: zarc-bench --tool PATH --floor PATH --work DIRECTORY
//                   [--tunes N] [--entries N] [--runs N] [--seed N] [--scaling]
// Every run gets a fresh copy of the generated collection, written to the
// device before the clock starts; tool and floor take turns. The scaling mode
// times both for 15,000 to 120,000 tunes with one script size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/synthetic_collection.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string tool;
  std::string floor;
  std::string work;
  bench::CollectionShape shape;
  int runs = 3;
  bool scaling = false;
};

struct Timing {
  double seconds = 0;
  // User and system time: the work beside waiting for the device.
  double cpuSeconds = 0;
  long maxRssKiB = 0;
};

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
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--tool") {
      options->tool = fs::absolute(value).string();
    } else if (flag == "--floor") {
      options->floor = fs::absolute(value).string();
    } else if (flag == "--work") {
      options->work = fs::absolute(value).string();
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
// returns its wall time and peak memory.
Timing runProgram(const std::vector<std::string>& arguments, const std::string& directory,
                  const std::string& outputPrefix) {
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(arguments[0] + " failed; see " + out + " and " + err);
  }
  return timing;
}

void copyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  // Written back before the clock starts, so no run pays for the copy.
  sync();
}

Timing runTool(const Options& options, const std::string& copy) {
  Timing timing = runProgram({options.tool}, copy + "/update", options.work + "/tool");
  // A clean run removes its error log; anything left means an entry failed.
  if (fs::exists(copy + "/update/" + bench::kErrorLogName)) {
    fail("the tool logged errors; see " + copy + "/update/" + bench::kErrorLogName);
  }
  return timing;
}

Timing runFloor(const Options& options, const std::string& copy) {
  return runProgram({options.floor, copy, options.work + "/floor-ops.txt"}, options.work,
                    options.work + "/floor");
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Every name, kind and byte must be the same in both trees.
bool sameTrees(const std::string& a, const std::string& b, std::string* difference) {
  auto listing = [](const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // Cut by hand: fs::relative looks up every component of both paths.
      names.push_back(entry.path().string().substr(root.size() + 1) +
                      (entry.is_directory() ? "/" : ""));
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The collection is made in a child process: a forked child starts out with
// its parent's resident memory, which would count as the tool's peak memory if
// the generator's model had ever lived in this process.
void generate(const Options& options, const bench::CollectionShape& shape) {
  fs::create_directories(options.work);
  fs::remove_all(options.work + "/master");
  pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    bool written = bench::writeSyntheticCollection(options.work + "/master",
                                                   options.work + "/floor-ops.txt", shape);
    _exit(written ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("cannot write the synthetic collection");
  }
  sync();
}

struct RunPair {
  Timing tool;
  Timing floor;
};

// Runs the tool and then the floor, each on a fresh copy of the collection;
// with `keepTrees` the trees they leave stay as result-tool and result-floor.
RunPair runBoth(const Options& options, bool keepTrees) {
  std::string copy = options.work + "/run";
  RunPair pair;
  copyTree(options.work + "/master", copy);
  pair.tool = runTool(options, copy);
  if (keepTrees) fs::rename(copy, options.work + "/result-tool");
  copyTree(options.work + "/master", copy);
  pair.floor = runFloor(options, copy);
  if (keepTrees) fs::rename(copy, options.work + "/result-floor");
  return pair;
}

void compareRuns(const Options& options) {
  std::printf("  generating %d tunes and a script of %d entries (seed %u)\n", options.shape.tunes,
              options.shape.entries, options.shape.seed);
  std::fflush(stdout);
  generate(options, options.shape);
  std::vector<double> tool, floor, toolCpu, floorCpu;
  long toolRss = 0, floorRss = 0;
  for (int run = 1; run <= options.runs; ++run) {
    auto [t, f] = runBoth(options, run == 1);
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
  double t = median(tool), f = median(floor);
  std::printf("  median wall time: tool %.2f s, floor %.2f s; ratio tool/floor %.2f\n", t, f,
              t / f);
  std::printf("  median cpu time (user+sys): tool %.2f s, floor %.2f s\n", median(toolCpu),
              median(floorCpu));
  std::printf("  peak memory (max RSS): tool %.1f MiB, floor %.1f MiB\n", toolRss / 1024.0,
              floorRss / 1024.0);
  fs::remove_all(options.work);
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
  double firstTool = 0, firstFloor = 0;
  for (int tunes : {15000, 30000, 60000, 120000}) {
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
    std::printf("  %8d  %9.0f us  %8.2fx  %11.0f us  %9.0f us  %8.2fx  %5.1f MiB\n", tunes,
                toolPerEntry, toolPerEntry / firstTool, median(cpu) / shape.entries * 1e6,
                floorPerEntry, floorPerEntry / firstFloor, rss / 1024.0);
    std::fflush(stdout);
    fs::remove_all(options.work);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: zarc-bench --tool PATH --floor PATH --work DIRECTORY [--tunes N]\n"
                 "                  [--entries N] [--runs N] [--seed N] [--scaling]\n");
    return 2;
  }
  fs::remove_all(options.work);
  fs::create_directories(options.work);
  if (options.scaling) {
    scaling(options);
  } else {
    compareRuns(options);
  }
  return 0;
}
