/*
 * Packs versions into one integer, so that ordinary comparison orders them; %1u stops after one
 * minor digit, and a missing minor stays 0.
 */
#include "script/version.h"

#include <cstdio>

Version parseVersion(const char* text) {
  int major = 0;
  unsigned minor = 0;
  if (text == nullptr || std::sscanf(text, "%d.%1u", &major, &minor) < 1) return 0;
  return static_cast<Version>(major) * 10 + minor;
}

void formatVersion(Version version, char* buffer, size_t capacity) {
  std::snprintf(buffer, capacity, "%d.%1u", static_cast<int>(version / 10), version % 10);
}

int compare3(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
