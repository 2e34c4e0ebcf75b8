// Version numbers of the collection and of update scripts: major * 10 + minor,
// one decimal digit of minor (release 5.1 is 51); 0 stands for no version.
#pragma once

#include <cstddef>
#include <cstdint>

using Version = uint32_t;

// Reads "major.minor" the way the scripts and documentation write it: each
// part counts 0 when it cannot be read, so "5" is 50, "5.12" is 51, "" is 0.
Version parseVersion(const char* text);
// Writes "major.minor" (51 gives "5.1", 100 gives "10.0") into buffer.
void formatVersion(Version version, char* buffer, size_t capacity);
// Three-way compare of unsigned numbers: -1, 0 or 1.
int compare3(uint32_t a, uint32_t b);
