// The value lines of one tune command, carried from the script to the edit of
// the tune: four text slots, each up to kSlotLength characters.
#pragma once

struct EditFields {
  static constexpr int kSlotCount = 4;
  static constexpr int kSlotLength = 33;

  char slot[kSlotCount][kSlotLength + 1] = {};

  void clear() {
    for (auto& text : slot) text[0] = '\0';
  }
};
