// The tool's fixed texts as they appear on its standard streams, for
// end-to-end tests that compare whole outputs byte for byte.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// The banner, the introduction naming `documents` and the first prompt, as
// far as they are written before the first answer is read.
std::string greeting(const std::string& documents = "../DOCUMENTS");

constexpr const char kPrompt[] = "Do you wish to continue? (y/n) : ";

// The greeting and the first prompt answered with yes from the input.
std::string greetingAnsweredYes(const std::string& documents = "../DOCUMENTS");
// The greeting when ZARC_NO_PROMPT answers the prompt.
std::string greetingWithoutPrompt(const std::string& documents = "../DOCUMENTS");

// The WARNING block up to its prompt.
std::string warningBlock();

// "Working : " and the percentages shown in turn, from 0 % to the final 100 %
// and the line ends behind it; `percents` are those shown in between.
std::string progress(const std::vector<int>& percents);

// The success text after a clean run.
std::string successText(const std::string& documents = "../DOCUMENTS");

// The summary on standard error after `errors` errors.
std::string errorSummary(int errors, const std::string& logName);
// The same when the log could not be created and the entries stand above.
std::string errorSummaryWithoutLog(int errors);

}  // namespace e2e
