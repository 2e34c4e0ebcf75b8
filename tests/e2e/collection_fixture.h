// A throw-away collection on disk for end-to-end runs of the built tool: the
// tree, the script and the documentation are written with chosen letter case,
// the tool is run from inside it, and what it printed and left is read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// What one run of the tool produced.
struct RunResult {
  std::string out;      // standard output
  std::string err;      // standard error
  int status = -1;      // exit status as the shell sees it; -1 when killed
  bool killed = false;  // ended by SIGKILL, also when the tool sent it itself
};

struct RunOptions {
  // Bytes on standard input; the input ends behind them.
  std::string input;
  // The value of ZARC_NO_PROMPT; the variable is absent when unset. The rest
  // of the environment is always empty.
  std::optional<std::string> noPrompt;
  // Further variables, as "NAME=value".
  std::vector<std::string> environment;
  // The program to run, and the path it sees as its first argument.
  std::string executable = ZARC_UPDATE_BINARY;
  std::string programPath = ZARC_UPDATE_BINARY;
  // The arguments behind the program path.
  std::vector<std::string> arguments;
  // The working directory, relative to the collection's main directory.
  std::string workingDirectory = "update";
};

class CollectionFixture {
 public:
  // Creates an empty main directory with an empty `update` directory.
  CollectionFixture();
  // Removes the whole tree, also parts the tool made read-only.
  ~CollectionFixture();
  CollectionFixture(const CollectionFixture&) = delete;
  CollectionFixture& operator=(const CollectionFixture&) = delete;

  // The main directory's absolute path.
  const std::string& root() const { return root_; }
  // The absolute path of a path relative to the main directory.
  std::string path(const std::string& relative) const;

  // Creates a directory and the directories above it, named as given.
  void makeDirectory(const std::string& relative) const;
  // Writes a file, creating the directories above it.
  void writeFile(const std::string& relative, const std::string& content) const;
  // Removes a file or a directory with everything in it.
  void remove(const std::string& relative) const;
  // Copies everything inside the directory `source` into the main directory.
  void copyTree(const std::string& source) const;
  // A typical collection for update `updateNumber` of a collection at release
  // `release` (such as "5.1"): DOCUMENTS/ZARC.txt naming the release, the
  // previous update's script in DOCUMENTS and the sentinel directory of that
  // update number.
  void makeCollection(int updateNumber, const std::string& release) const;
  // Writes update/UpdateNN.zrc (UpdateN.zrc from 100 on).
  void writeScript(int updateNumber, const std::string& content) const;

  bool exists(const std::string& relative) const;
  // The file's bytes; empty when it cannot be read.
  std::string readFile(const std::string& relative) const;
  // update/ErrorsNN.zrc as it was left behind.
  std::string errorLog(int updateNumber) const;
  // Every path below the main directory, sorted, one a line, directories with
  // a trailing "/".
  std::string listTree() const;

  // Runs the tool and waits for it; a run that outlasts a generous timeout
  // is killed.
  RunResult run(const RunOptions& options) const;
  // Runs with prompts answered from `input`.
  RunResult run(const std::string& input) const;
  // Runs with ZARC_NO_PROMPT set, so no prompt waits for an answer.
  RunResult runWithoutPrompts() const;

  // "Update07.zrc", "Update100.zrc": the script's name as the tool builds it.
  static std::string scriptName(int updateNumber);
  // "Errors07.zrc", "Errors100.zrc".
  static std::string errorLogName(int updateNumber);

 private:
  std::string root_;
};

}  // namespace e2e
