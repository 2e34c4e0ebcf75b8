// What a loaded tune says about itself: the fields of its PSID/RSID header as
// the tool holds them between loading and saving, and a one-line text of them.
#pragma once

#include <cstdint>
#include <string>

// The texts that formatText and statusText point to when a load fails or
// names the format, for those who tell the outcomes apart.
namespace tunetext {
inline constexpr char kCouldNotOpen[] = "ERROR: Could not open file for binary input";
inline constexpr char kCouldNotLoad[] = "ERROR: Could not load input file";
inline constexpr char kFileIsEmpty[] = "ERROR: File is empty";
inline constexpr char kUnknownFormat[] = "ERROR: Could not determine file format";
inline constexpr char kPsidFormat[] = "PlaySID one-file format (PSID)";
inline constexpr char kRsidFormat[] = "Real C64 one-file format (RSID)";
}  // namespace tunetext

struct TuneInfo {
  // Title, author and release text, in this order.
  static constexpr int kTextCount = 3;
  // Each text store holds up to 80 characters and a terminating zero byte.
  static constexpr int kTextStoreSize = 81;

  // As read, raised to 2 when smaller: every tune is saved as version 2 or later.
  uint16_t headerVersion = 0;
  const char* formatText = "N/A";
  uint16_t loadAddress = 0;
  uint16_t initAddress = 0;
  uint16_t playAddress = 0;
  // Counted from 1.
  uint16_t startSong = 0;
  uint16_t songCount = 0;
  // 0 unknown, 1 PAL, 2 NTSC, 3 PAL and NTSC.
  uint8_t clock = 0;
  bool musPlayer = false;
  // 0 plain C64 PSID, 1 PlaySID-specific PSID, 2 RSID, 3 RSID started from BASIC.
  uint32_t compatibility = 0;
  // Two bits per SID chip, first chip lowest: 0 unknown, 1 6581, 2 8580, 3 either.
  uint8_t sidModel = 0;
  // The second-SID (high byte) and third-SID (low byte) address bytes, kept as read.
  uint16_t extraSidAddresses = 0;
  // The music data begins with a second copy of the load address.
  bool fixLoad = false;
  uint8_t freePageStart = 0;
  uint8_t freePageCount = 0;
  // Each points at its own text store inside the tune object.
  const char* infoText[kTextCount] = {};
  // Of the unpacked file.
  uint64_t fileLength = 0;
  uint64_t musicDataLength = 0;
  const char* statusText = "N/A";
};

// Every field on one line, addresses and pages in hexadecimal, for tests and
// diagnostics, such as
// PSID v2 load=$1000 init=$1000 play=$1003 songs=1 start=1 clock=0 mus=0 compat=0
// sid=$00 extra=$0000 fixload=0 pages=$00+$00 length=127/3 title="" author=""
// released="" status="No errors"
std::string describe(const TuneInfo& info);
