/*
 * Formats script names and reads releases; matchKeyword moves the cursor behind the matched word,
 * so parseVersion sees only what follows it.
 */
#include "script/update_files.h"

#include <cstdio>

std::string updateScriptName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "Update%02d.zrc", number);
  return name;
}

Version releaseIn(TextFile& file) {
  Version release = 0;
  for (int line = 0; line < kDocumentationLines && !file.isEof(); ++line) {
    if (!file.readLine()) break;
    if (file.matchKeyword("release", true)) release = parseVersion(file.getCursor());
  }
  return release;
}
