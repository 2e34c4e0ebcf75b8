// The y/n consent prompt of the start-up. Setting ZARC_NO_PROMPT, to any
// value, answers every prompt with yes, for unattended runs.
#pragma once

#include <ostream>

// False when ZARC_NO_PROMPT is present, also with an empty value.
bool promptsEnabled();

// Writes "Do you wish to continue? (y/n) : " to `stream` and reads the
// answer as a whole line: blanks and line ends before it are skipped, its
// first other character decides and the rest of that line is dropped.
// Returns false for anything but y or Y, and at the end of the input: the
// run then ends with status 0. With `lineEndAfterAnswer` a line end follows
// the answer on standard output, also when the run then ends. With
// `answerWithYes` (a dry run's) or without promptsEnabled() the prompt is
// printed and answered with yes without waiting.
bool askToContinue(std::ostream& stream, bool lineEndAfterAnswer, bool answerWithYes);
