/*
 * Numeric fields are formatted into a fixed buffer first, then the four texts are appended to a
 * growing string, so their length never meets the buffer's limit.
 */
#include "sidtune/tune_info.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The two format names are long; their usual short names keep the line short.
const char* formatName(const char* formatText) {
  if (formatText == nullptr) return "(none)";
  if (std::strcmp(formatText, tunetext::kPsidFormat) == 0) return "PSID";
  if (std::strcmp(formatText, tunetext::kRsidFormat) == 0) return "RSID";
  // Any other text, such as the "N/A" of a tune that failed to load, passes through unchanged.
  return formatText;
}

void appendQuoted(std::string& line, const char* label, const char* text) {
  line += ' ';
  line += label;
  line += "=\"";
  // Appending needs a non-null pointer, so a missing text prints as empty quotes.
  line += text != nullptr ? text : "";
  line += '"';
}

}  // namespace

std::string describe(const TuneInfo& info) {
  char numbers[320];
  // At most 319 characters are kept; the arguments must match the format in order and width.
  std::snprintf(
      numbers, sizeof numbers,
      "%s v%u load=$%04X init=$%04X play=$%04X songs=%u start=%u clock=%u mus=%d compat=%" PRIu32
      " sid=$%02X extra=$%04X fixload=%d pages=$%02X+$%02X length=%" PRIu64 "/%" PRIu64,
      formatName(info.formatText), info.headerVersion, info.loadAddress, info.initAddress,
      info.playAddress, info.songCount, info.startSong, info.clock, info.musPlayer ? 1 : 0,
      info.compatibility, info.sidModel, info.extraSidAddresses, info.fixLoad ? 1 : 0,
      info.freePageStart, info.freePageCount, info.fileLength, info.musicDataLength);
  std::string line = numbers;
  appendQuoted(line, "title", info.infoText[0]);
  appendQuoted(line, "author", info.infoText[1]);
  appendQuoted(line, "released", info.infoText[2]);
  appendQuoted(line, "status", info.statusText);
  return line;
}
