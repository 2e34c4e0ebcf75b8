/*
 * Builds the tool's output as whole strings, so that a test can compare a stream with one expected
 * value. The first greeting is the base text and ends in the prompt; its two variants add the line
 * ends that follow, two after an answer read from the input and one when the prompt was answered
 * without it. The two error summaries share one helper in the same way and differ in what they
 * tell the user to read. Comparison is byte for byte, so a blank or line end changed here must
 * change in the tool as well.
 */
#include "e2e/tool_texts.h"

#include <cstdio>

namespace e2e {

std::string greeting(const std::string& documents) {
  return "\nZARC Update Tool   Version 2.8.8\n\n"
         "For this tool to work correctly, you must unzip/copy the desired update\n"
         "directly within the ZARC main directory (named ``ZarcTunes'' if you haven't\n"
         "renamed it).  Once you have done this your directory structure should have\n"
         "a similar path as the following:    ZarcTunes/update/\n"
         "The device can vary as well as the name of the main ZARC directory.\n"
         "In addition, the main ZARC directory doesn't have to be at the root of\n"
         "the selected device.\n"
         "\n"
         "To see exactly what this tool will do to the ZARC, you can view the file\n"
         "``UpdateXY.zrc'' (where XY stands for the update number).  That file is\n"
         "used for input, but it is written for you to view as well.  It contains\n"
         "explanations as to why certain tunes are being replaced, deleted, etc.\n"
         "The file ``UpdateXY.zrc'' will reside in the ``" +
         documents +
         "'' directory after\n"
         "the tool terminates successfully.  All files in the update directory will\n"
         "be removed except the executables.  We recommend that after you unzip the\n"
         "collection that you first listen to the tunes before running this tool.\n"
         "Otherwise, you might have to spend a little more time searching for them\n"
         "within the massive collection (you can always re-unzip it later though).\n"
         "\n"
         "Finally, you must run the tool from within the update directory.\n"
         "(Don't forget to backup your ZARC!)  " +
         kPrompt;
}

std::string greetingAnsweredYes(const std::string& documents) {
  return greeting(documents) + "\n\n";
}

std::string greetingWithoutPrompt(const std::string& documents) {
  return greeting(documents) + "\n";
}

std::string warningBlock() {
  // The explicit std::string is needed because kPrompt is a pointer, and C++ cannot add a literal
  // and a pointer.
  return std::string(
             "***************\n"
             "*** WARNING ***\n"
             "***************\n"
             "\n"
             "Errors will likely occur if you continue.\n") +
         kPrompt;
}

std::string progress(const std::vector<int>& percents) {
  std::string text = "Working :   0%";
  for (int percent : percents) {
    // "%3d%%" gives four characters for 0 to 999, so 7 becomes "  7%"; the ending zero fits as
    // well.
    char shown[8];
    std::snprintf(shown, sizeof shown, "%3d%%", percent);
    // Four backspaces go back over exactly the four characters shown last. With {50} the text is "
    // 0%", four backspaces, " 50%", four backspaces, "100%".
    text += std::string("\b\b\b\b") + shown;
  }
  return text + "\b\b\b\b100%\n\n";
}

std::string successText(const std::string& documents) {
  return "Update was successful! Update directory is no longer needed.\n"
         "\n"
         "P.S. - Check the update file in the ``" +
         documents +
         "'' directory for\n"
         "answers as to why certain tunes were added (if concerned).\n";
}

namespace {

std::string summaryReading(int errors, const std::string& whatToRead) {
  // The contact must be a macro for a string literal, since the compiler joins it to its
  // neighbours. The plural is fixed: one error reads "1 errors encountered."
  return std::to_string(errors) + " errors encountered.\n" + "Please read " + whatToRead +
         ", and ``Readme.1st'' in the update archive.\n" +
         "Email " ZARC_MAINTAINERS_CONTACT " if you encounter any unsolvable problems.\n";
}

}  // namespace

std::string errorSummary(int errors, const std::string& logName) {
  return summaryReading(errors, "``" + logName + "''");
}

std::string errorSummaryWithoutLog(int errors) {
  return summaryReading(errors, "the messages above");
}

}  // namespace e2e
