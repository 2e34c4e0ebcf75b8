// Builds PSID/RSID tune files from field values for tests: every header
// version, with the load address in the header or in front of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TuneFields {
  std::string magic = "PSID";
  uint16_t version = 2;
  // Where the data begins; -1 gives the version's header size (0x76 for
  // versions 0 and 1, 0x7C from 2 on). Larger offsets pad with zero bytes.
  int dataOffset = -1;
  uint16_t loadAddress = 0x1000;
  // When false the header's load address is 0 and the address precedes the
  // data, low byte first.
  bool loadAddressInHeader = false;
  uint16_t initAddress = 0x1000;
  uint16_t playAddress = 0x1003;
  uint16_t songs = 1;
  uint16_t startSong = 1;
  uint32_t speedMask = 0;
  // Raw field bytes: up to 32, longer texts are cut; the rest is zero.
  std::string name;
  std::string author;
  std::string released;
  // Flags, free pages and the extra SID bytes exist from version 2 on.
  uint16_t flags = 0;
  uint8_t freePageStart = 0;
  uint8_t freePageCount = 0;
  uint8_t secondSid = 0;
  uint8_t thirdSid = 0;
  // The C64 program bytes behind the load address.
  std::vector<uint8_t> data = std::vector<uint8_t>(3, 0xEA);
};

// A plain RSID tune loaded at $0801 whose init routine lies in its data.
TuneFields rsidFields();

std::vector<uint8_t> buildTune(const TuneFields& fields);

// Overwrites a big-endian header field of a built tune.
void putU16BE(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void putU32BE(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

// Whole tune files on disk, through the test file helpers (a failure fails
// the running test).
void writeTuneFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readTuneFile(const std::string& path);

}  // namespace testsupport
