#include "driver/program_state.h"

#include <iostream>

TextFile scriptFile(nullptr);
Version collectionRelease = 0;
KeywordKind currentKind = keyword::kNone;
std::ostream* errorLog = &std::cerr;
int32_t errorCount = 0;
bool blankValuesAllowed = false;
