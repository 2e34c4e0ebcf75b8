// The tool's command line: the options are read before anything is printed
// or touched, so that a mistyped option can never start an update.
#pragma once

#include <string>

struct CommandLine {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool undo = false;
  // Empty when not given.
  std::string logFile;
  std::string changesFile;
};

// Reads the arguments behind the program path. Returns false, with what is
// wrong in `problem` (one line without its end), for an unknown option, a
// word that is no option, an option without its FILE, or options that do
// not go together.
bool parseCommandLine(int argc, const char* const* argv, CommandLine* result, std::string* problem);

// The text of --help, for standard output.
const char* usageText();
// The short usage message that follows a problem on standard error.
const char* usageHint();
