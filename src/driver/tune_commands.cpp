#include "driver/tune_commands.h"

#include "driver/program_state.h"

// Not yet built: the entry's value lines are consumed.
void executeTuneEdit(int32_t) {
  int valueLines = currentKind == keyword::kCredits   ? 3
                   : currentKind == keyword::kFlags   ? 4
                   : currentKind == keyword::kFixLoad ? 0
                                                      : 1;
  for (int i = 0; i < valueLines; ++i) scriptFile.readLine();
}
