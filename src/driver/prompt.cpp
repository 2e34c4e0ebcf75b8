#include "driver/prompt.h"

#include <cstdlib>
#include <iostream>
#include <limits>

#include "fs/file_system.h"

bool promptsEnabled() { return std::getenv("ZARC_NO_PROMPT") == nullptr; }

bool askToContinue(std::ostream& stream, bool lineEndAfterAnswer, bool answerWithYes) {
  stream << "Do you wish to continue? (y/n) : " << std::flush;
  if (!answerWithYes && promptsEnabled()) {
    // Whoever answers may change the collection meanwhile.
    fsys::noteCallAround();
    char answer = '\0';
    // A closed input gives no answer, and no answer is no consent.
    bool answered = static_cast<bool>(std::cin >> answer);
    // The rest of the line belongs to this answer: "yes" must not leave "es"
    // to answer the next prompt.
    if (answered) std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (lineEndAfterAnswer) std::cout << '\n';
    if (!answered || (answer != 'y' && answer != 'Y')) return false;
  }
  std::cout << '\n';
  return true;
}
