// zarc-sidinfo: prints the information fields of tune files as zarc-update
// reads them, one block per file, so that a maintainer can see what a script
// entry will change and check what it did.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "fs/posix_file_system.h"
#include "script/version.h"
#include "sidinfo/tune_report.h"
#include "sidtune/powerpacker_decoder.h"
#include "sidtune/sid_tune.h"

namespace {

// The reader checks relocation pages from release 3.9 on; tunes are read as
// in a collection of today unless asked otherwise.
constexpr Version kDefaultRelease = 51;

constexpr char kUsage[] =
    "Usage: zarc-sidinfo [--release VERSION] FILE...\n"
    "Prints the information fields of PSID/RSID tune files as zarc-update reads them.\n"
    "A FILE of - reads one tune from standard input.\n"
    "\n"
    "  --release VERSION  read as a collection of that release does (default 5.1)\n"
    "  -h, --help         show this text\n"
    "  -V, --version      show the version\n";

// The argument that names standard input rather than a file; it is also the
// name the block and the messages show.
constexpr char kStandardInput[] = "-";

void usageError(const char* problem, const char* argument) {
  std::fprintf(stderr, "zarc-sidinfo: %s%s\n", problem, argument);
  std::fputs("Try 'zarc-sidinfo --help' for more information.\n", stderr);
}

// Accepts the release as the documentation file writes it: "5.1" or "5".
bool readRelease(const char* text, Version* release) {
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  *release = parseVersion(text);
  return true;
}

void fileError(const char* path, const std::string& reason) {
  std::fprintf(stderr, "zarc-sidinfo: %s: %s\n", path, reason.c_str());
}

// The loader only says that a file could not be opened; people need to know
// why. Asked after the failure, so a file that changed in between is told
// with the loader's own words.
std::string openFailure(fsys::FileSystem& system, const sidTune& tune, const char* path) {
  fsys::FileStatus status;
  if (fsys::status(system, path, true, &status)) {
    if (status.isDirectory) return std::strerror(EISDIR);
    if (!status.isRegular) return "is not a regular file";
  }
  int error = fsys::openForReadingError(system, path);
  return error != 0 ? std::strerror(error) : loadFailure(tune);
}

// Reads all of standard input, which may be a pipe; returns false, with the
// system's error number in errno, when reading fails.
bool readStandardInput(std::vector<uint8_t>* bytes) {
  uint8_t piece[65536];
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, piece, sizeof piece);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes->insert(bytes->end(), piece, piece + got);
  }
}

// Prints the block of one file, or of standard input for "-"; returns false,
// with a message on standard error, when it does not load as a tune.
bool showTune(fsys::FileSystem& system, const char* path, bool first, Version release) {
  bool fromInput = std::strcmp(path, kStandardInput) == 0;
  std::vector<uint8_t> input;
  if (fromInput && !readStandardInput(&input)) {
    fileError(path, std::strerror(errno));
    return false;
  }
  // Standard input may end before the first byte (read a second time, or
  // nothing sent); the loader takes that as an empty file.
  sidTune tune =
      fromInput ? sidTune(input.data(), input.size(), release) : sidTune(system, path, release);
  if (!tune.ok()) {
    bool notOpened = !fromInput && std::strcmp(tune.statusText(), tunetext::kCouldNotOpen) == 0;
    fileError(path, notOpened ? openFailure(system, tune, path) : loadFailure(tune));
    return false;
  }
  const char* packing = powerPacker.wasPacked() ? powerPacker.message() : nullptr;
  std::printf("%s%s\n%s", first ? "" : "\n", path, tuneReport(tune, packing).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fsys::PosixFileSystem disk;
  Version release = kDefaultRelease;
  std::vector<const char*> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
      files.push_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0) {
      std::printf("zarc-sidinfo %s\n", ZARC_VERSION);
      return 0;
    } else if (std::strcmp(argument, "--release") == 0 ||
               std::strncmp(argument, "--release=", 10) == 0) {
      const char* value = argument[9] == '=' ? argument + 10 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!readRelease(value, &release)) {
        usageError("--release needs a version such as 5.1, not: ", value != nullptr ? value : "");
        return 2;
      }
    } else {
      usageError("unknown option: ", argument);
      return 2;
    }
  }
  if (files.empty()) {
    usageError("no tune file named", "");
    return 2;
  }
  bool allLoaded = true;
  bool first = true;
  for (const char* path : files) {
    if (showTune(disk, path, first, release)) {
      first = false;
    } else {
      allLoaded = false;
    }
  }
  std::fflush(stdout);
  return allLoaded ? 0 : 1;
}
