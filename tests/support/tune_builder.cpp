/*
 * Assembles tune files in memory: a zeroed header filled at fixed offsets, then an optional load
 * address, then the program bytes. The four-byte writer is built on the two-byte one, and both can
 * also patch a finished image. Disk access goes through the string-based file helpers.
 */
#include "support/tune_builder.h"

#include <algorithm>

#include "support/temp_dir.h"

namespace testsupport {

namespace {

// The published header layout, kept apart from the tool's own constants so
// that a wrong offset in the tool cannot hide behind the same wrong offset here.
constexpr size_t kVersion1HeaderSize = 0x76;
constexpr size_t kVersion2HeaderSize = 0x7C;

// Cuts at 32 bytes without adding a terminator, so a full name at 0x16 ends right before the
// author at 0x36. Shorter text leaves the zeros already there.
void putText(std::vector<uint8_t>& bytes, size_t offset, const std::string& text) {
  size_t length = std::min<size_t>(text.size(), 32);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

TuneFields rsidFields() {
  TuneFields fields;
  fields.magic = "RSID";
  fields.loadAddress = 0x0801;
  fields.initAddress = 0x0801;
  fields.playAddress = 0;
  return fields;
}

// at() throws std::out_of_range for an offset beyond the buffer, which is never grown.
void putU16BE(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value >> 8);
  bytes.at(offset + 1) = static_cast<uint8_t>(value);
}

void putU32BE(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  putU16BE(bytes, offset, static_cast<uint16_t>(value >> 16));
  putU16BE(bytes, offset + 2, static_cast<uint16_t>(value));
}

std::vector<uint8_t> buildTune(const TuneFields& fields) {
  size_t headerSize = fields.version < 2 ? kVersion1HeaderSize : kVersion2HeaderSize;
  size_t dataOffset = fields.dataOffset < 0 ? headerSize : static_cast<size_t>(fields.dataOffset);
  // The larger size wins: in version 2, dataOffset 0x80 adds four zero bytes from 0x7C on, while
  // 0x10 still gets the full header, so the field writes below stay in range.
  std::vector<uint8_t> bytes(std::max(headerSize, dataOffset), 0);
  for (size_t i = 0; i < 4 && i < fields.magic.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(fields.magic[i]);
  }
  putU16BE(bytes, 0x04, fields.version);
  putU16BE(bytes, 0x06, static_cast<uint16_t>(dataOffset));
  putU16BE(bytes, 0x08, fields.loadAddressInHeader ? fields.loadAddress : 0);
  putU16BE(bytes, 0x0A, fields.initAddress);
  putU16BE(bytes, 0x0C, fields.playAddress);
  putU16BE(bytes, 0x0E, fields.songs);
  putU16BE(bytes, 0x10, fields.startSong);
  putU32BE(bytes, 0x12, fields.speedMask);
  putText(bytes, 0x16, fields.name);
  putText(bytes, 0x36, fields.author);
  putText(bytes, 0x56, fields.released);
  if (fields.version >= 2) {
    putU16BE(bytes, 0x76, fields.flags);
    bytes[0x78] = fields.freePageStart;
    bytes[0x79] = fields.freePageCount;
    bytes[0x7A] = fields.secondSid;
    bytes[0x7B] = fields.thirdSid;
  }
  // Low byte first, unlike the header: 0x1000 becomes 00 10. With the default version 2 offset the
  // pair sits at 0x7C and 0x7D, and the program starts at 0x7E.
  if (!fields.loadAddressInHeader) {
    bytes.push_back(static_cast<uint8_t>(fields.loadAddress));
    bytes.push_back(static_cast<uint8_t>(fields.loadAddress >> 8));
  }
  bytes.insert(bytes.end(), fields.data.begin(), fields.data.end());
  return bytes;
}

void writeTuneFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> readTuneFile(const std::string& path) {
  std::string bytes = readFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace testsupport
