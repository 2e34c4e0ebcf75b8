// The percentage shown while the script runs. The thresholds are sums of a
// single-precision step, so the numbers shown for a script of a given length
// are the same on every machine.
#pragma once

#include <cstdint>

struct ProgressDisplay {
  float step = 0;
  // The line number at which the percentage next goes up.
  float nextThreshold = 0;
  int32_t percent = 0;
  int32_t shownPercent = 0;
};

// A display at 0 % for a script of `scriptLineCount` lines.
ProgressDisplay startProgress(int scriptLineCount);

// Counts up to `lineNumber`, the number of the line just read. Returns true
// when the percentage reached differs from the one shown, which then counts
// as shown.
bool advanceProgress(ProgressDisplay* display, int64_t lineNumber);

// Writes the percentage, always 4 characters wide ("  0%" to "100%"), to
// standard output, so that four backspaces erase it.
void showProgress(const ProgressDisplay& display);
