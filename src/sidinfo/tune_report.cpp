/*
 * Turns a loaded tune into a block of labelled text lines, and a failed load into words for a
 * message. tuneReport fixes the order of the lines and gets most values from small helpers that
 * return text, which addLine appends behind a padded label. The values come from the tune's parsed
 * info, except that the header version and load address are also looked up in the stored file
 * image, to show where the two differ.
 */
#include "sidinfo/tune_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sidtune/powerpacker_decoder.h"
#include "sidtune/tune_bytes.h"

namespace {

// Header offsets of the two fields whose stored form the tool changes on
// saving: the version (raised to 2) and the load address (moved in front of
// the data).
constexpr size_t kVersionOffset = 0x04;
constexpr size_t kLoadAddressOffset = 0x08;

// The label and its colon are padded to 16 columns behind two blanks, so that the values line up;
// "header version:" takes 15 and leaves one blank.
void addLine(std::string& report, const char* label, const std::string& value) {
  char padded[32];
  std::snprintf(padded, sizeof padded, "  %-16s", (std::string(label) + ":").c_str());
  report += padded;
  report += value;
  report += '\n';
}

// The pattern must hold exactly one conversion, and one that takes an unsigned; text beyond 63
// characters is cut.
std::string format(const char* pattern, unsigned value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string address(uint16_t value) { return format("$%04X", value); }

uint16_t storedU16BE(const sidTune& tune, size_t offset) {
  const std::vector<uint8_t>& image = tune.fileImage();
  uint16_t value = 0;
  ByteReader(image.data(), image.size()).readU16BE(offset, &value);
  return value;
}

// Titles may hold any byte; only printable ASCII is shown as it is, so that a
// stray control byte cannot upset the terminal. Quotes show leading and
// trailing blanks.
std::string quoted(const char* text) {
  std::string shown = "\"";
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    // Without the cast a signed char of 0xE9 would widen to a negative number and print as more
    // than two hex digits.
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      shown += '\\';
      shown += *c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += *c;
    } else {
      shown += format("\\x%02X", byte);
    }
  }
  return shown + "\"";
}

const char* clockWord(uint8_t clock) {
  static const char* const kWords[] = {"unknown", "PAL", "NTSC", "PAL and NTSC"};
  // The mask keeps the index inside the four words whatever the byte holds.
  return kWords[clock & 3];
}

// One chip's two bits of the SID model field.
const char* modelWord(uint8_t sidModel, int chip) {
  static const char* const kWords[] = {"unknown", "6581", "8580", "either"};
  // Chip 0 has bits 0-1, chip 1 bits 2-3 and chip 2 bits 4-5: 0x24 reads as unknown, 6581, 8580.
  return kWords[(sidModel >> (2 * chip)) & 3];
}

const char* compatibilityWords(uint32_t compatibility) {
  switch (compatibility) {
    case 0:
      return "C64";
    case 1:
      return "PlaySID-specific";
    case 2:
      return "real C64";
    default:
      return "real C64, started from BASIC";
  }
}

std::string songsText(const TuneInfo& info) {
  return format("%u", info.songCount) + ", start song " + format("%u", info.startSong);
}

// Runs of songs with the same speed, such as "1-2 VBI, 3 CIA"; one word when
// every song has the same.
std::string speedsText(const sidTune& tune) {
  int songs =
      tune.info().songCount < sidTune::kMaxSongs ? tune.info().songCount : sidTune::kMaxSongs;
  auto word = [&](int index) { return tune.songSpeed(index) == 0 ? "VBI" : "CIA"; };
  std::string runs;
  int first = 0;
  // The loop goes one past the last song to close the final run, which covers indices first to i -
  // 1 and is printed counting from 1. With speeds 0, 0, 1, i = 2 closes "1-2 VBI" and i = 3 closes
  // "3 CIA". No songs give an empty text.
  for (int i = 1; i <= songs; ++i) {
    if (i < songs && std::strcmp(word(i), word(first)) == 0) continue;
    // If first is still 0 at the end, no run was closed before, so one word covers all songs.
    if (first == 0 && i == songs) return std::string(word(0)) + (songs > 1 ? " (every song)" : "");
    if (!runs.empty()) runs += ", ";
    runs += format("%u", static_cast<unsigned>(first + 1));
    if (i - 1 > first) runs += format("-%u", static_cast<unsigned>(i));
    runs += std::string(" ") + word(first);
    first = i;
  }
  return runs;
}

std::string headerVersionText(const sidTune& tune) {
  unsigned stored = storedU16BE(tune, kVersionOffset);
  std::string text = format("%u", stored);
  // A stored 1 that the loader holds as 2 shows as "1 (saved as 2)".
  if (stored != tune.info().headerVersion) {
    text += format(" (saved as %u)", tune.info().headerVersion);
  }
  return text;
}

std::string loadAddressText(const sidTune& tune) {
  std::string text = address(tune.info().loadAddress);
  // In the PSID format a zero field means that the first two data bytes hold the load address.
  if (storedU16BE(tune, kLoadAddressOffset) != 0) text += " (in the header)";
  return text;
}

// The extra chips exist from header version 3 (second) and 4 (third) on; their
// address byte gives the address $Dxx0.
void addExtraSid(std::string& report, const sidTune& tune, const char* label, int chip) {
  const TuneInfo& info = tune.info();
  if (info.headerVersion < 2 + chip) return;
  // The second chip's byte is the high half, the third's the low half: 0x4250 gives $D420 and
  // $D500.
  unsigned addressByte = chip == 1 ? info.extraSidAddresses >> 8 : info.extraSidAddresses & 0xFF;
  unsigned modelBits = (info.sidModel >> (2 * chip)) & 3;
  // A chip with model bits but no address still gets a line, only without the "at" part.
  if (addressByte == 0 && modelBits == 0) return;
  std::string text = modelWord(info.sidModel, chip);
  if (addressByte != 0) text += " at " + address(static_cast<uint16_t>(0xD000 | addressByte << 4));
  addLine(report, label, text);
}

std::string freePagesText(const TuneInfo& info) {
  // Tested before the count, which is ignored for this start page.
  if (info.freePageStart == 0xFF) return "none (start page $FF)";
  if (info.freePageCount == 0) return "not given";
  // The end page is inclusive, hence the - 1: start $20 with 4 pages gives "$20-$23 (4 pages)".
  // The mask wraps a range that runs past page $FF.
  unsigned end = (info.freePageStart + info.freePageCount - 1u) & 0xFF;
  return format("$%02X", info.freePageStart) + format("-$%02X", end) +
         format(info.freePageCount == 1 ? " (%u page)" : " (%u pages)", info.freePageCount);
}

std::string musicDataText(const TuneInfo& info) {
  char text[96];
  std::snprintf(text, sizeof text, "%" PRIu64 " bytes", info.musicDataLength);
  std::string shown = text;
  if (info.fixLoad) {
    // The cast keeps the sum to 16 bits, so $FFFF is followed by $0001.
    shown += ", beginning with a second load address " +
             address(static_cast<uint16_t>(info.loadAddress + 2));
  }
  return shown;
}

struct FailureWords {
  const char* statusText;
  const char* words;
};

// Keyed by the loader's own status texts; a status without a row here reaches the user in the
// loader's wording.
constexpr FailureWords kFailures[] = {
    {tunetext::kCouldNotOpen, "cannot be opened"},
    {tunetext::kCouldNotLoad, "cannot be read"},
    {tunetext::kFileIsEmpty, "is empty"},
    {tunetext::kUnknownFormat, "is not a PSID or RSID tune"},
    {kPowerPackerCorrupt, "is PowerPacker-packed, but its packed data is corrupt"},
};

}  // namespace

// A null packing means the tune was not packed. The lines for the extra chips may be missing; the
// others are printed for every tune.
std::string tuneReport(const sidTune& tune, const char* packing) {
  const TuneInfo& info = tune.info();
  std::string report;
  addLine(report, "format", info.formatText);
  addLine(report, "header version", headerVersionText(tune));
  addLine(report, "title", quoted(info.infoText[0]));
  addLine(report, "author", quoted(info.infoText[1]));
  addLine(report, "released", quoted(info.infoText[2]));
  addLine(report, "songs", songsText(info));
  addLine(report, "load address", loadAddressText(tune));
  addLine(report, "init address", address(info.initAddress));
  addLine(report, "play address", address(info.playAddress));
  addLine(report, "speeds", speedsText(tune));
  addLine(report, "clock", clockWord(info.clock));
  addLine(report, "SID model", modelWord(info.sidModel, 0));
  addExtraSid(report, tune, "second SID", 1);
  addExtraSid(report, tune, "third SID", 2);
  addLine(report, "free pages", freePagesText(info));
  addLine(report, "MUS player", info.musPlayer ? "yes" : "no");
  addLine(report, "compatibility", compatibilityWords(info.compatibility));
  addLine(report, "music data", musicDataText(info));
  addLine(report, "packed", packing != nullptr ? std::string("yes (") + packing + ")" : "no");
  return report;
}

std::string loadFailure(const sidTune& tune) {
  for (const FailureWords& failure : kFailures) {
    // Compares the characters, not the pointers, so the status need not be the same string object
    // as the constant.
    if (std::strcmp(tune.statusText(), failure.statusText) == 0) return failure.words;
  }
  return std::string("cannot be loaded: ") + tune.statusText();
}
