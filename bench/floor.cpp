// The floor of the benchmark: applies an update's changes with every on-disk
// path already known, doing the same file-system work as the tool needs to be
// safe (temporary file, rename into place), so the tool's time can be compared
// with the file-system work alone.
//
// Usage: zarc-bench-floor [--sync] <collection main directory> <operations file>
// With --sync every temporary file is flushed to the device before its rename,
// as the tool does: on a disk the flushes take most of the time, and a floor
// without them would measure little but them.
// Each line of the operations file is one operation, fields separated by tabs:
//   E path offset text [offset text ...]  rewrite the tune with these header texts
//   C source destination                  copy, then remove the source
//   R path                                remove a file
//   D path                                remove an empty directory
//   M path                                create a directory
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kTextFieldSize = 32;

// Set once by --sync.
bool flushToDevice = false;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "zarc-bench-floor: %s %s: %s\n", what.c_str(), path.c_str(),
               std::strerror(errno));
  std::exit(1);
}

std::string beside(const std::string& path, const std::string& suffix) {
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, nameStart) + "." + path.substr(nameStart) + suffix;
}

void writeAll(int fd, const void* bytes, size_t size, const std::string& path) {
  const auto* data = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0) fail("cannot write", path);
    data += put;
    size -= static_cast<size_t>(put);
  }
}

// Writes `bytes` to a temporary file beside `target`, flushes it to the
// device with --sync, and returns its name.
std::string writeTemporary(const std::string& target, const std::string& suffix,
                           const std::vector<char>& bytes, mode_t permissions) {
  std::string temporary = beside(target, suffix);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", temporary);
  writeAll(fd, bytes.data(), bytes.size(), temporary);
  if (permissions != 0 && fchmod(fd, permissions) != 0) fail("cannot chmod", temporary);
  if ((flushToDevice && fsync(fd) != 0) || close(fd) != 0) fail("cannot flush", temporary);
  return temporary;
}

std::vector<char> readAll(const std::string& path, mode_t* permissions) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) fail("cannot open", path);
  std::vector<char> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) fail("cannot read", path);
    done += static_cast<size_t>(got);
  }
  close(fd);
  *permissions = info.st_mode & 07777;
  return bytes;
}

void editTune(const std::vector<std::string>& fields) {
  const std::string& path = fields[1];
  mode_t permissions = 0;
  std::vector<char> bytes = readAll(path, &permissions);
  for (size_t i = 2; i + 1 < fields.size(); i += 2) {
    size_t offset = std::stoul(fields[i]);
    const std::string& text = fields[i + 1];
    if (offset + kTextFieldSize > bytes.size()) fail("header too short", path);
    std::memset(bytes.data() + offset, 0, kTextFieldSize);
    std::memcpy(bytes.data() + offset, text.data(), std::min(text.size(), kTextFieldSize));
  }
  std::string temporary = writeTemporary(path, ".zarc-tmp", bytes, permissions);
  if (rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename", temporary);
}

// Renames `from` to `to`, which must not exist. Where the file system refuses
// renameat2's flag (exFAT through FUSE does), the name is checked first and
// renamed over: a gap in which another program could take the name, but the
// floor is alone in its copy. Hard links, the other way to the same end, are
// not to be had on FAT file systems either.
void renameWithoutReplacing(const std::string& from, const std::string& to) {
  // Set at the first refusal, so the rest of the run does not ask again.
  static bool noReplaceRefused = false;
  if (!noReplaceRefused) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail("cannot rename", from);
    noReplaceRefused = true;
  }
  struct stat info;
  if (lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    fail("cannot rename onto", to);
  }
  if (errno != ENOENT) fail("cannot look at", to);
  if (rename(from.c_str(), to.c_str()) != 0) fail("cannot rename", from);
}

void moveFile(const std::string& source, const std::string& destination) {
  mode_t unused = 0;
  std::vector<char> bytes = readAll(source, &unused);
  std::string temporary =
      writeTemporary(destination, ".zarc-copy-" + std::to_string(getpid()), bytes, 0);
  renameWithoutReplacing(temporary, destination);
  if (unlink(source.c_str()) != 0) fail("cannot remove", source);
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = argc > 1 && std::strcmp(argv[1], "--sync") == 0 ? 2 : 1;
  if (argc != first + 2) {
    std::fprintf(stderr, "usage: zarc-bench-floor [--sync] <collection> <operations>\n");
    return 2;
  }
  flushToDevice = first == 2;
  // Read as it goes, like the tool reads its script.
  std::ifstream input(argv[first + 1]);
  if (!input) fail("cannot open", argv[first + 1]);
  if (chdir(argv[first]) != 0) fail("cannot enter", argv[first]);
  for (std::string line; std::getline(input, line);) {
    std::vector<std::string> op = split(line);
    switch (op[0][0]) {
      case 'E':
        editTune(op);
        break;
      case 'C':
        moveFile(op[1], op[2]);
        break;
      case 'R':
        if (unlink(op[1].c_str()) != 0) fail("cannot remove", op[1]);
        break;
      case 'D':
        if (rmdir(op[1].c_str()) != 0) fail("cannot remove", op[1]);
        break;
      case 'M':
        if (mkdir(op[1].c_str(), 0777) != 0) fail("cannot create", op[1]);
        break;
      default:
        fail("unknown operation", op[0]);
    }
  }
  return 0;
}
