#include "makeupdate/tune_edits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sidtune/edit_fields.h"
#include "sidtune/my_sid_tune.h"

namespace makeupdate {

const KeywordKind kEditOrder[] = {keyword::kFixLoad,   keyword::kSongs,   keyword::kSpeed,
                                  keyword::kInitPlay,  keyword::kFlags,   keyword::kMusPlayer,
                                  keyword::kPlaySid,   keyword::kClock,   keyword::kSidModel,
                                  keyword::kFreePages, keyword::kCredits, keyword::kTitle,
                                  keyword::kAuthor,    keyword::kReleased};
const size_t kEditOrderCount = sizeof kEditOrder / sizeof kEditOrder[0];

namespace {

// The longest text a TITLE, AUTHOR, RELEASED or CREDITS line may hold.
constexpr size_t kLongestText = 32;

const char* const kClockWords[] = {"UNKNOWN", "PAL", "NTSC", "ANY"};
const char* const kSidModelWords[] = {"UNKNOWN", "6581", "8580", "ANY"};

const uint8_t* bytesOf(const std::string& image) {
  return reinterpret_cast<const uint8_t*>(image.data());
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string hexPair(unsigned first, unsigned second) { return hex(first) + "," + hex(second); }

// Whether `text` can stand as a value line that the run reads back as it is:
// no line end inside, not blank (a blank title is reported as missing), and
// within the length the run keeps.
bool writableText(const char* text) {
  size_t length = std::strlen(text);
  if (length == 0 || length > kLongestText) return false;
  bool blank = true;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') return false;
    if (!(c == ' ' || c == '\t' || c == '\v' || c == '\f')) blank = false;
  }
  return !blank;
}

// The speeds the file keeps of the first `songs` songs.
uint32_t speedMask(const sidTune& tune, int songs) {
  uint32_t mask = 0;
  songs = std::min(std::min(songs, static_cast<int>(tune.info().songCount)), 32);
  for (int i = 0; i < songs; ++i) {
    if (tune.songSpeed(i) != 0) mask |= 1u << i;
  }
  return mask;
}

bool sameText(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// The text edits: one CREDITS entry where two or three texts change, since
// it takes fewer lines than two entries of their own.
bool addTextEdits(const TuneInfo& before, const TuneInfo& after, std::vector<TuneEdit>* edits) {
  static const KeywordKind kTextKinds[] = {keyword::kTitle, keyword::kAuthor, keyword::kReleased};
  bool changed[TuneInfo::kTextCount] = {};
  int changes = 0;
  bool starred = false;
  for (int i = 0; i < TuneInfo::kTextCount; ++i) {
    if (sameText(before.infoText[i], after.infoText[i])) continue;
    if (!writableText(after.infoText[i])) return false;
    changed[i] = true;
    ++changes;
    // CREDITS leaves a text that begins with "*" as it was.
    if (after.infoText[i][0] == '*') starred = true;
  }
  if (changes >= 2 && !starred) {
    TuneEdit credits{keyword::kCredits, {}};
    for (int i = 0; i < TuneInfo::kTextCount; ++i) {
      credits.values.push_back(changed[i] ? after.infoText[i] : "*");
    }
    edits->push_back(credits);
    return true;
  }
  for (int i = 0; i < TuneInfo::kTextCount; ++i) {
    if (changed[i]) edits->push_back(TuneEdit{kTextKinds[i], {after.infoText[i]}});
  }
  return true;
}

// MUSPLAYER, PLAYSID, CLOCK and SIDMODEL: one FLAGS entry where two or more
// change.
bool addFlagEdits(const TuneInfo& before, const TuneInfo& after, std::vector<TuneEdit>* edits) {
  bool rsid = before.compatibility >= 2 || after.compatibility >= 2;
  if (rsid && before.compatibility != after.compatibility) return false;
  std::string items[4];
  KeywordKind kinds[4] = {keyword::kMusPlayer, keyword::kPlaySid, keyword::kClock,
                          keyword::kSidModel};
  if (before.musPlayer != after.musPlayer) items[0] = after.musPlayer ? "1" : "0";
  if (before.compatibility != after.compatibility) items[1] = std::to_string(after.compatibility);
  if (before.clock != after.clock) items[2] = kClockWords[after.clock & 3];
  if (before.sidModel != after.sidModel) items[3] = kSidModelWords[after.sidModel & 3];
  int changes = 0;
  for (const std::string& item : items) changes += item.empty() ? 0 : 1;
  if (changes >= 2) {
    TuneEdit flags{keyword::kFlags, {}};
    for (const std::string& item : items) flags.values.push_back(item.empty() ? "*" : item);
    edits->push_back(flags);
    return true;
  }
  for (int i = 0; i < 4; ++i) {
    if (!items[i].empty()) edits->push_back(TuneEdit{kinds[i], {items[i]}});
  }
  return true;
}

}  // namespace

bool applyTuneEdits(std::string* image, const std::vector<TuneEdit>& edits, Version release) {
  for (const TuneEdit& edit : edits) {
    mySidTune tune(bytesOf(*image), image->size(), release);
    if (!tune.ok()) return false;
    EditFields fields;
    fields.clear();
    // The text edits take the slot of their kind, the others slot 0 on.
    int first = edit.kind <= keyword::kReleased ? static_cast<int>(edit.kind) : 0;
    for (size_t i = 0; i < edit.values.size() && first + i < EditFields::kSlotCount; ++i) {
      std::snprintf(fields.slot[first + i], sizeof fields.slot[0], "%s", edit.values[i].c_str());
    }
    if (!tune.applyEdit(fields, edit.kind)) return false;
    std::ostringstream saved;
    if (!tune.writeFile(saved, tune.fileImage())) return false;
    *image = saved.str();
  }
  return true;
}

bool findTuneEdits(const std::string& before, const std::string& after, Version release,
                   std::vector<TuneEdit>* edits) {
  edits->clear();
  mySidTune oldTune(bytesOf(before), before.size(), release);
  mySidTune newTune(bytesOf(after), after.size(), release);
  if (!oldTune.ok() || !newTune.ok()) return false;
  const TuneInfo& was = oldTune.info();
  const TuneInfo& is = newTune.info();
  if (is.loadAddress == static_cast<uint16_t>(was.loadAddress + 2) &&
      is.musicDataLength + 2 == was.musicDataLength) {
    edits->push_back(TuneEdit{keyword::kFixLoad, {}});
  }
  if (was.songCount != is.songCount || was.startSong != is.startSong) {
    edits->push_back(TuneEdit{keyword::kSongs,
                              {std::to_string(is.songCount) + "," + std::to_string(is.startSong)}});
  }
  // The speeds of an RSID tune are always written as 0; those of songs
  // beyond the old count are 0 until set.
  if (is.compatibility < 2 && speedMask(oldTune, is.songCount) != speedMask(newTune, 32)) {
    edits->push_back(TuneEdit{keyword::kSpeed, {hex(speedMask(newTune, 32))}});
  }
  if (was.initAddress != is.initAddress || was.playAddress != is.playAddress) {
    edits->push_back(TuneEdit{keyword::kInitPlay, {hexPair(is.initAddress, is.playAddress)}});
  }
  if (!addFlagEdits(was, is, edits)) return false;
  if (was.freePageStart != is.freePageStart || was.freePageCount != is.freePageCount) {
    edits->push_back(TuneEdit{keyword::kFreePages, {hexPair(is.freePageStart, is.freePageCount)}});
  }
  if (!addTextEdits(was, is, edits)) return false;
  // Saving normalises the header (and unpacks a packed tune), so a tune
  // whose fields all agree may still differ in bytes: a title set to itself
  // saves it.
  if (edits->empty()) {
    if (!writableText(was.infoText[0])) return false;
    edits->push_back(TuneEdit{keyword::kTitle, {was.infoText[0]}});
  }
  // The edits stand only where they give the new bytes.
  std::string image = before;
  return applyTuneEdits(&image, *edits, release) && image == after;
}

}  // namespace makeupdate
