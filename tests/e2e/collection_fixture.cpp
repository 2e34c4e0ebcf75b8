/*
 * Builds a scratch collection under the temporary directory, runs the tool inside it as a child
 * process and collects what it printed. The constructor makes the root that the other members
 * resolve their relative paths against, and the destructor deletes it. Tests first write the tree
 * and script, then call run, then read back files, the log or the listing. A run forks, wires
 * three pipes to the child, and exchanges input and output in one poll loop until both outputs
 * close or the time is up. The child is then reaped and its wait status turned into a RunResult.
 */
#include "e2e/collection_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Long enough for a sanitized build on a busy machine, short enough that a
// tool waiting for input it will never get fails the test instead of hanging.
constexpr auto kRunTimeout = std::chrono::seconds(60);

// Pads to two digits up to 99 and leaves larger numbers as they are: 7 with the stem "Update"
// gives "Update07.zrc", 100 gives "Update100.zrc".
std::string numbered(const char* stem, int number) {
  char name[32];
  std::snprintf(name, sizeof name, number <= 99 ? "%s%02d.zrc" : "%s%d.zrc", stem, number);
  return name;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closes an open descriptor and marks it closed, which poll then passes over.
void closeOnce(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// The child's side of the three pipes; never returns.
[[noreturn]] void execTool(const RunOptions& options, const std::string& directory,
                           int pipes[3][2]) {
  dup2(pipes[0][0], STDIN_FILENO);
  dup2(pipes[1][1], STDOUT_FILENO);
  dup2(pipes[2][1], STDERR_FILENO);
  // The copies on descriptors 0 to 2 are enough. A write end of the input pipe left open here
  // would keep the tool from ever seeing the end of its own input.
  for (int i = 0; i < 3; ++i) {
    close(pipes[i][0]);
    close(pipes[i][1]);
  }
  // Failures leave through _exit, which runs no destructors and flushes no inherited stdio
  // buffers; the test's buffered output would otherwise appear twice.
  if (chdir(directory.c_str()) != 0) _exit(126);
  // Nothing is taken over from the test's own environment, so a ZARC_NO_PROMPT set in the
  // developer's shell cannot change a result.
  std::vector<std::string> variables = options.environment;
  if (options.noPrompt) variables.push_back("ZARC_NO_PROMPT=" + *options.noPrompt);
  std::vector<char*> environment;
  // The pointers lead into the strings, so the vector must not grow after this loop.
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::vector<std::string> strings = {options.programPath};
  strings.insert(strings.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> arguments;
  for (std::string& argument : strings) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  execve(options.executable.c_str(), arguments.data(), environment.data());
  _exit(127);
}

}  // namespace

CollectionFixture::CollectionFixture() {
  std::string pattern = (fs::temp_directory_path() / "zarc-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  makeDirectory("update");
}

CollectionFixture::~CollectionFixture() {
  std::error_code ignored;
  // A directory is visited before the iterator enters it, so its permissions are restored in time
  // to list and empty it. Links are passed over, as changing permissions through one would reach
  // its target.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

std::string CollectionFixture::path(const std::string& relative) const {
  return root_ + "/" + relative;
}

void CollectionFixture::makeDirectory(const std::string& relative) const {
  fs::create_directories(path(relative));
}

void CollectionFixture::writeFile(const std::string& relative, const std::string& content) const {
  fs::path target = path(relative);
  fs::create_directories(target.parent_path());
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file) throw std::runtime_error("cannot write " + target.string());
}

void CollectionFixture::remove(const std::string& relative) const {
  fs::remove_all(path(relative));
}

void CollectionFixture::makeCollection(int updateNumber, const std::string& release) const {
  writeFile("DOCUMENTS/ZARC.txt", "ZARC - the collection\nRelease " + release + "\n");
  if (updateNumber > 1) {
    writeFile("DOCUMENTS/" + scriptName(updateNumber - 1), "; the previous update\n");
  }
  // Update 48 gets MUSICIANS/V/Vennick_Ada, update 46 gets Vennick_Ada and update 6 gets VENNICK.
  makeDirectory(updateNumber >= 47  ? "MUSICIANS/V/Vennick_Ada"
                : updateNumber >= 7 ? "Vennick_Ada"
                                    : "VENNICK");
}

void CollectionFixture::writeScript(int updateNumber, const std::string& content) const {
  writeFile("update/" + scriptName(updateNumber), content);
}

void CollectionFixture::copyTree(const std::string& source) const {
  fs::copy(source, root_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

bool CollectionFixture::exists(const std::string& relative) const {
  std::error_code ignored;
  // Looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path(relative), ignored));
}

std::string CollectionFixture::readFile(const std::string& relative) const {
  std::ifstream file(path(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string CollectionFixture::errorLog(int updateNumber) const {
  return readFile("update/" + errorLogName(updateNumber));
}

std::string CollectionFixture::listTree() const {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    // The undo record is the tool's own, not part of the collection.
    if (entry.path().filename() == ".zarc-undo") {
      it.disable_recursion_pending();
      continue;
    }
    std::string relative = fs::relative(entry.path(), root_).string();
    paths.insert(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
  }
  std::string listing;
  for (const auto& relative : paths) listing += relative + "\n";
  return listing;
}

RunResult CollectionFixture::run(const RunOptions& options) const {
  // The tool may end before it has read all the input offered.
  signal(SIGPIPE, SIG_IGN);
  int pipes[3][2];
  for (auto& pipe : pipes) {
    if (::pipe(pipe) != 0) throw std::runtime_error("pipe failed");
  }
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) execTool(options, path(options.workingDirectory), pipes);

  // The parent must give up the child's ends. While it held a write end of an output pipe, reading
  // that pipe would never reach its end.
  close(pipes[0][0]);
  close(pipes[1][1]);
  close(pipes[2][1]);
  int input = pipes[0][1];
  int outputs[2] = {pipes[1][0], pipes[2][0]};
  // With blocking descriptors, a large write could stall here while the tool itself waits for its
  // output to be read.
  for (int fd : {input, outputs[0], outputs[1]}) setNonBlocking(fd);

  RunResult result;
  std::string* captured[2] = {&result.out, &result.err};
  size_t written = 0;
  if (options.input.empty()) closeOnce(&input);
  auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  bool timedOut = false;
  while (outputs[0] >= 0 || outputs[1] >= 0) {
    pollfd watched[3] = {{input, POLLOUT, 0}, {outputs[0], POLLIN, 0}, {outputs[1], POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole run, so a tool that keeps printing does not extend it.
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (poll(watched, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // An error or hang-up also leads to the write, whose failure closes the input; poll would
    // otherwise report the same condition again at once, round after round.
    if (input >= 0 && (watched[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(input, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == options.input.size()) closeOnce(&input);
    }
    for (int i = 0; i < 2; ++i) {
      if (outputs[i] < 0 || !(watched[i + 1].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(outputs[i], buffer, sizeof buffer);
      if (n > 0) {
        captured[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        closeOnce(&outputs[i]);
      }
    }
  }
  closeOnce(&input);
  closeOnce(&outputs[0]);
  closeOnce(&outputs[1]);
  // The kill has to come before the wait, which has no time limit of its own.
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A timed-out run gives -1 with killed false, so killed stands for a SIGKILL that did not come
  // from this function's timeout.
  result.status = WIFEXITED(status) && !timedOut ? WEXITSTATUS(status) : -1;
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && !timedOut;
  return result;
}

RunResult CollectionFixture::run(const std::string& input) const {
  RunOptions options;
  options.input = input;
  return run(options);
}

RunResult CollectionFixture::runWithoutPrompts() const {
  RunOptions options;
  options.noPrompt = "1";
  return run(options);
}

std::string CollectionFixture::scriptName(int updateNumber) {
  return numbered("Update", updateNumber);
}

std::string CollectionFixture::errorLogName(int updateNumber) {
  return numbered("Errors", updateNumber);
}

}  // namespace e2e
