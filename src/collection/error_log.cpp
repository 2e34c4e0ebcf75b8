#include "collection/error_log.h"

#include "fs/file_system.h"

const char* keywordLabel(KeywordKind kind, Version release) {
  // SPEED and SONGS never had labels of their own.
  static const char* const kLabels[] = {
      "TITLE: ",     "AUTHOR: ",  nullptr,     "UNKNOWN: ",  "UNKNOWN: ",   "CREDITS: ",
      "DELETE: ",    "MOVE: ",    "REPLACE: ", "MKDIR: ",    "FIXLOAD: ",   "INITPLAY: ",
      "MUSPLAYER: ", "PLAYSID: ", "CLOCK: ",   "SIDMODEL: ", "FREEPAGES: ", "FLAGS: ",
  };
  if (kind == keyword::kReleased) {
    // Collections before 5.1 call the released text a copyright.
    return compare3(release, 51) < 0 ? "COPYRIGHT: " : "RELEASED: ";
  }
  if (kind >= sizeof kLabels / sizeof kLabels[0]) return "UNKNOWN: ";
  return kLabels[kind];
}

void logError(const ErrorLog& log, const char* subject, const char* message, int32_t lineNumber) {
  log.stream << "Line " << lineNumber << ", " << keywordLabel(log.kind, log.release) << message
             << '\n'
             << std::flush;
  log.stream << "    " << subject << '\n' << std::flush;
  // The log may be a terminal, where someone reads it.
  fsys::noteCallAround();
  ++*log.count;
}
