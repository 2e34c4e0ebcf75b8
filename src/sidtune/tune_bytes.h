// Bounds-checked access to the bytes of a tune file: the big-endian header
// fields and the little-endian load address in front of the C64 data.
#pragma once

#include <cstdint>

// True when count bytes from offset lie within size; the form cannot wrap.
inline bool fitsWithin(uint64_t size, uint64_t offset, uint64_t count) {
  return offset <= size && count <= size - offset;
}

// Reads from a byte image it does not own. Every read returns false, leaving
// the value untouched, when the field does not lie wholly within the image.
class ByteReader {
 public:
  ByteReader(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  bool readU8(uint64_t offset, uint8_t* value) const {
    if (!fitsWithin(size_, offset, 1)) return false;
    *value = bytes_[offset];
    return true;
  }
  bool readU16BE(uint64_t offset, uint16_t* value) const {
    if (!fitsWithin(size_, offset, 2)) return false;
    *value = static_cast<uint16_t>(bytes_[offset] << 8 | bytes_[offset + 1]);
    return true;
  }
  bool readU16LE(uint64_t offset, uint16_t* value) const {
    if (!fitsWithin(size_, offset, 2)) return false;
    *value = static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    return true;
  }
  bool readU32BE(uint64_t offset, uint32_t* value) const {
    if (!fitsWithin(size_, offset, 4)) return false;
    *value = static_cast<uint32_t>(bytes_[offset]) << 24 |
             static_cast<uint32_t>(bytes_[offset + 1]) << 16 |
             static_cast<uint32_t>(bytes_[offset + 2]) << 8 | bytes_[offset + 3];
    return true;
  }
  bool readBytes(uint64_t offset, uint8_t* destination, uint64_t count) const {
    if (!fitsWithin(size_, offset, count)) return false;
    for (uint64_t i = 0; i < count; ++i) destination[i] = bytes_[offset + i];
    return true;
  }

 private:
  const uint8_t* bytes_;
  uint64_t size_;
};

// Writes into a byte image it does not own. Every write returns false, leaving
// the image untouched, when the field does not lie wholly within it.
class ByteWriter {
 public:
  ByteWriter(uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  bool writeU8(uint64_t offset, uint8_t value) {
    if (!fitsWithin(size_, offset, 1)) return false;
    bytes_[offset] = value;
    return true;
  }
  bool writeU16BE(uint64_t offset, uint16_t value) {
    if (!fitsWithin(size_, offset, 2)) return false;
    bytes_[offset] = static_cast<uint8_t>(value >> 8);
    bytes_[offset + 1] = static_cast<uint8_t>(value);
    return true;
  }
  bool writeU16LE(uint64_t offset, uint16_t value) {
    if (!fitsWithin(size_, offset, 2)) return false;
    bytes_[offset] = static_cast<uint8_t>(value);
    bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
    return true;
  }
  bool writeU32BE(uint64_t offset, uint32_t value) {
    if (!fitsWithin(size_, offset, 4)) return false;
    bytes_[offset] = static_cast<uint8_t>(value >> 24);
    bytes_[offset + 1] = static_cast<uint8_t>(value >> 16);
    bytes_[offset + 2] = static_cast<uint8_t>(value >> 8);
    bytes_[offset + 3] = static_cast<uint8_t>(value);
    return true;
  }
  bool writeBytes(uint64_t offset, const uint8_t* source, uint64_t count) {
    if (!fitsWithin(size_, offset, count)) return false;
    for (uint64_t i = 0; i < count; ++i) bytes_[offset + i] = source[i];
    return true;
  }

 private:
  uint8_t* bytes_;
  uint64_t size_;
};
