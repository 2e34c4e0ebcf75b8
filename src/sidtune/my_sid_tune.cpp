// The tune edits of the update script: how each value line is read and when
// a value is refused.
#include "sidtune/my_sid_tune.h"

#include <cstdlib>
#include <cstring>

namespace {

// A slot as a terminated text, even when the script filled it to the end.
struct SlotText {
  char text[EditFields::kSlotLength + 1] = {};
};

SlotText slotText(const EditFields& fields, int slot) {
  SlotText copy;
  std::memcpy(copy.text, fields.slot[slot], EditFields::kSlotLength);
  return copy;
}

// Leading white space and a sign are accepted; reading stops at the first
// character that is no digit, and no digits read as 0. Values beyond 64 bits
// are held at the signed limits.
int64_t readDecimal(const char* text) { return std::strtoll(text, nullptr, 10); }

// A decimal 0 or 1; returns false for any other number.
bool readSwitch(const char* text, bool* set) {
  int64_t number = readDecimal(text);
  *set = number == 1;
  return number == 0 || number == 1;
}

// As readDecimal, with an optional "0x" prefix; a minus sign negates the
// unsigned value, and values beyond 64 bits read as all ones. Script values
// never carry "$", so "$1000" reads as 0.
uint64_t readHexadecimal(const char* text) { return std::strtoull(text, nullptr, 16); }

// "first,second", cut at the first comma; without a comma the second part is
// empty and reads as 0.
struct NumberPair {
  char first[EditFields::kSlotLength + 1] = {};
  char second[EditFields::kSlotLength + 1] = {};
};

// Returns false when the text is empty or begins with a comma.
bool splitPair(const char* text, NumberPair* pair) {
  if (text[0] == '\0' || text[0] == ',') return false;
  const char* comma = std::strchr(text, ',');
  size_t firstLength = comma != nullptr ? static_cast<size_t>(comma - text) : std::strlen(text);
  std::memcpy(pair->first, text, firstLength);
  if (comma != nullptr) std::strcpy(pair->second, comma + 1);
  return true;
}

constexpr int kNotAccepted = -1;

// The words of CLOCK and SIDMODEL, compared with the whole value exactly.
struct WordCode {
  const char* word;
  int clock;
  int sidModel;
};

constexpr WordCode kWordCodes[] = {
    {"UNKNOWN", 0, 0},         {"PAL", 1, kNotAccepted},  {"NTSC", 2, kNotAccepted},
    {"6581", kNotAccepted, 1}, {"8580", kNotAccepted, 2}, {"ANY", 3, 3},
    {"EITHER", 3, 3},
};

const WordCode* findWord(const char* text) {
  for (const WordCode& entry : kWordCodes) {
    if (std::strcmp(entry.word, text) == 0) return &entry;
  }
  return nullptr;
}

// CREDITS and FLAGS leave a field unchanged when its value begins with "*".
bool keepsField(const char* text) { return text[0] == '*'; }

}  // namespace

bool mySidTune::applyEdit(const EditFields& fields, KeywordKind kind) {
  const SlotText value = slotText(fields, 0);
  switch (kind) {
    case keyword::kTitle:
    case keyword::kAuthor:
    case keyword::kReleased: {
      int index = static_cast<int>(kind);
      setInfoText(index, slotText(fields, index).text, EditFields::kSlotLength);
      return true;
    }
    case keyword::kSpeed:
      // RSID tunes drive every song from the CIA timer.
      if (info_.compatibility == 2) return false;
      setSongSpeeds(static_cast<uint32_t>(readHexadecimal(value.text)));
      return true;
    case keyword::kSongs: {
      NumberPair pair;
      if (!splitPair(value.text, &pair)) return false;
      info_.songCount = static_cast<uint16_t>(readDecimal(pair.first));
      info_.startSong = static_cast<uint16_t>(readDecimal(pair.second));
      return true;
    }
    case keyword::kCredits:
      for (int k = 0; k < TuneInfo::kTextCount; ++k) {
        SlotText text = slotText(fields, k);
        if (!keepsField(text.text)) setInfoText(k, text.text, EditFields::kSlotLength);
      }
      return true;
    case keyword::kFixLoad:
      // The load address moves up by 2 under an unchanged init address, which
      // an RSID tune's init may then precede.
      return applyLoadFix(true, info_.initAddress, info_.playAddress) &&
             (!ok_ || passesReaderChecks());
    case keyword::kInitPlay: {
      NumberPair pair;
      if (!splitPair(value.text, &pair)) return false;
      info_.initAddress = static_cast<uint16_t>(readHexadecimal(pair.first));
      info_.playAddress = static_cast<uint16_t>(readHexadecimal(pair.second));
      return checkEntryPoints();
    }
    case keyword::kMusPlayer:
      return setMusPlayer(value.text);
    case keyword::kPlaySid:
      return setPlaySid(value.text);
    case keyword::kClock:
      return setClock(value.text);
    case keyword::kSidModel:
      return setSidModel(value.text);
    case keyword::kFreePages: {
      NumberPair pair;
      if (!splitPair(value.text, &pair)) return false;
      info_.freePageStart = static_cast<uint8_t>(readHexadecimal(pair.first));
      info_.freePageCount = static_cast<uint8_t>(readHexadecimal(pair.second));
      return checkFreePages();
    }
    case keyword::kFlags: {
      // The first item that fails ends the edit; the items before it stay.
      const SlotText mus = slotText(fields, 0);
      const SlotText playSid = slotText(fields, 1);
      const SlotText clock = slotText(fields, 2);
      const SlotText model = slotText(fields, 3);
      return (keepsField(mus.text) || setMusPlayer(mus.text)) &&
             (keepsField(playSid.text) || setPlaySid(playSid.text)) &&
             (keepsField(clock.text) || setClock(clock.text)) &&
             (keepsField(model.text) || setSidModel(model.text));
    }
    default:
      return false;
  }
}

bool mySidTune::setMusPlayer(const char* text) {
  bool set;
  if (!readSwitch(text, &set)) return false;
  info_.musPlayer = set;
  return true;
}

bool mySidTune::setPlaySid(const char* text) {
  bool set;
  // RSID tunes run in a real C64 environment; PlaySID features do not apply.
  if (!readSwitch(text, &set) || info_.compatibility > 1) return false;
  info_.compatibility = set ? 1 : 0;
  return true;
}

bool mySidTune::setClock(const char* text) {
  const WordCode* entry = findWord(text);
  if (entry == nullptr || entry->clock == kNotAccepted) return false;
  info_.clock = static_cast<uint8_t>(entry->clock);
  return true;
}

bool mySidTune::setSidModel(const char* text) {
  const WordCode* entry = findWord(text);
  if (entry == nullptr || entry->sidModel == kNotAccepted) return false;
  info_.sidModel = static_cast<uint8_t>(entry->sidModel);
  return true;
}
