// The information fields of a loaded tune in words, one "name: value" line
// each, as zarc-sidinfo shows them to the people who keep the collection.
#pragma once

#include <string>

#include "sidtune/sid_tune.h"

// The report of a tune that loaded. `packing` names how the file was stored:
// nullptr for a plain file, else the PowerPacker level text. Every line is
// indented by two blanks and ends with a line end; the labels line up.
std::string tuneReport(const sidTune& tune, const char* packing);

// Why a tune failed to load, in words, from its status text, such as "is not
// a PSID or RSID tune".
std::string loadFailure(const sidTune& tune);
