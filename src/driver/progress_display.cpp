#include "driver/progress_display.h"

#include <iomanip>
#include <iostream>

ProgressDisplay startProgress(int scriptLineCount) {
  ProgressDisplay display;
  display.step = static_cast<float>(scriptLineCount + 1) / 100.0f;
  display.nextThreshold = display.step;
  return display;
}

bool advanceProgress(ProgressDisplay* display, int64_t lineNumber) {
  float line = static_cast<float>(lineNumber);
  // Once at 100 % the thresholds no longer matter; stopping there also keeps
  // a line far beyond the counted length from looping on a threshold that a
  // float step cannot raise any more.
  while (display->percent < 100 && line >= display->nextThreshold) {
    ++display->percent;
    display->nextThreshold += display->step;
  }
  if (display->percent == display->shownPercent) return false;
  display->shownPercent = display->percent;
  return true;
}

void showProgress(const ProgressDisplay& display) {
  std::cout << std::setw(3) << display.percent << '%' << std::flush;
}
