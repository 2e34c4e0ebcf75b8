/*
 * Reads the arguments into a freshly reset CommandLine and stops at the first problem, leaving a
 * message for the user. Each argument is tried as a group of short letters, then as a long flag,
 * then as an option with a FILE. Conflicts between options are checked after the loop, so the
 * order in which they are given does not matter.
 */
#include "driver/command_line.h"

#include <cstring>

namespace {

// Kept in step by hand with setShortOption, setLongFlag and kFileOptions.
constexpr char kUsageText[] =
    "Usage: zarc-update [OPTION]...\n"
    "Runs the update script of a ZARC collection update. Start it from the\n"
    "update directory inside the collection's main directory (ZarcTunes/update).\n"
    "\n"
    "  -n, --dry-run       show what the update would do, changing nothing\n"
    "      --log FILE      with --dry-run: write the error log the update would\n"
    "                      leave into FILE\n"
    "      --changes FILE  with --dry-run: write the paths the update would add (+),\n"
    "                      remove (-) and change (M) into FILE\n"
    "      --undo          take back the last update run recorded in this directory\n"
    "  -h, --help          show this text and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Environment: ZARC_NO_PROMPT, when set, answers every prompt with yes.\n";

constexpr char kUsageHint[] =
    "Usage: zarc-update [OPTION]...\n"
    "Try 'zarc-update --help'.\n";

// An option that takes a FILE, as "--log FILE" or "--log=FILE".
struct FileOption {
  const char* name;
  // Names the field to fill, so one loop in parseCommandLine can store the value of any entry.
  std::string CommandLine::*value;
};

constexpr FileOption kFileOptions[] = {
    {"--log", &CommandLine::logFile},
    {"--changes", &CommandLine::changesFile},
};

// Sets the flag of a short option letter; false for an unknown letter.
bool setShortOption(char letter, CommandLine* result) {
  switch (letter) {
    case 'h':
      result->help = true;
      return true;
    case 'V':
      result->version = true;
      return true;
    case 'n':
      result->dryRun = true;
      return true;
    default:
      return false;
  }
}

// Compares whole arguments, so "--undo=1" is no flag and ends as an unrecognized option.
bool setLongFlag(const char* argument, CommandLine* result) {
  if (std::strcmp(argument, "--help") == 0) {
    result->help = true;
  } else if (std::strcmp(argument, "--version") == 0) {
    result->version = true;
  } else if (std::strcmp(argument, "--dry-run") == 0) {
    result->dryRun = true;
  } else if (std::strcmp(argument, "--undo") == 0) {
    result->undo = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool parseCommandLine(int argc, const char* const* argv, CommandLine* result,
                      std::string* problem) {
  *result = CommandLine();
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A lone "-" and an empty argument are refused here along with plain words.
    if (argument[0] != '-' || argument[1] == '\0') {
      *problem = std::string("unexpected argument '") + argument + "'";
      return false;
    }
    if (argument[1] != '-') {
      // Letters can be grouped: "-nh" sets dryRun and help. Those before an unknown letter stay
      // set although parsing fails.
      for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
        if (!setShortOption(*letter, result)) {
          *problem = std::string("invalid option -- '") + *letter + "'";
          return false;
        }
      }
      continue;
    }
    if (setLongFlag(argument, result)) continue;
    bool known = false;
    for (const FileOption& option : kFileOptions) {
      size_t nameLength = std::strlen(option.name);
      if (std::strncmp(argument, option.name, nameLength) != 0) continue;
      const char* rest = argument + nameLength;
      const char* value = nullptr;
      if (rest[0] == '=') {
        value = rest + 1;
      } else if (rest[0] == '\0') {
        // Takes the next argument whatever it looks like: "--log --undo" names a file "--undo" and
        // does not set undo.
        value = i + 1 < argc ? argv[++i] : nullptr;
      } else {
        // Only the prefix matched, as "--logs" does with "--log"; another entry may still fit.
        continue;
      }
      // Null means the option came last; empty comes from "--log=" or an empty argument. The check
      // after the loop reads an empty field as "not given", so an empty name cannot be accepted.
      if (value == nullptr || value[0] == '\0') {
        *problem = std::string("option '") + option.name + "' needs a FILE";
        return false;
      }
      // A repeated option overwrites the earlier value, so the last one counts.
      result->*option.value = value;
      known = true;
      break;
    }
    // A bare "--" also ends here, since it is not treated as the end of the options.
    if (!known) {
      *problem = std::string("unrecognized option '") + argument + "'";
      return false;
    }
  }
  if (!result->dryRun && (!result->logFile.empty() || !result->changesFile.empty())) {
    *problem = "--log and --changes go with --dry-run only";
    return false;
  }
  if (result->dryRun && result->undo) {
    *problem = "--dry-run and --undo do not go together";
    return false;
  }
  return true;
}

const char* usageText() { return kUsageText; }

const char* usageHint() { return kUsageHint; }
