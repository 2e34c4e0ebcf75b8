// Unpacks PowerPacker "PP20" files. The packed stream is read from the end of
// the file towards its start and fills the output from its last byte down to
// its first.
#include "sidtune/powerpacker_decoder.h"

#include <cstring>

PowerPackerDecoder powerPacker;

namespace {

constexpr char kNotPacked[] = "Not compressed with PowerPacker (PP20)";
constexpr char kUnrecognized[] = "PowerPacker: Unrecognized compression method";
constexpr const char* kCorrupt = kPowerPackerCorrupt;

// Signature and efficiency.
constexpr uint64_t kHeaderLength = 8;
// The 24-bit unpacked length and the count of bits to discard.
constexpr uint64_t kTrailerLength = 4;
// A discard count above this would shift a whole 32-bit word away.
constexpr unsigned kMostDiscardedBits = 31;

struct Level {
  uint8_t offsetWidths[4];  // in bits, for match kinds 0 to 3
  const char* text;
};

constexpr Level kLevels[] = {
    {{9, 9, 9, 9}, "PowerPacker: fast compression"},
    {{9, 10, 10, 10}, "PowerPacker: mediocre compression"},
    {{9, 10, 11, 11}, "PowerPacker: good compression"},
    {{9, 10, 12, 12}, "PowerPacker: very good compression"},
    {{9, 10, 12, 13}, "PowerPacker: best compression"},
};

// Returns the level of a file that starts with the signature and a known
// efficiency. Returns nullptr otherwise, with `refusal` saying why.
const Level* recognise(const uint8_t* file, uint64_t length, const char** refusal) {
  if (length < 4 || memcmp(file, "PP20", 4) != 0) {
    *refusal = kNotPacked;
    return nullptr;
  }
  if (length >= kHeaderLength) {
    for (const Level& level : kLevels) {
      if (memcmp(file + 4, level.offsetWidths, 4) == 0) return &level;
    }
  }
  *refusal = kUnrecognized;
  return nullptr;
}

// Takes the stream's bits from 32-bit big-endian words, from the last word
// towards the file's first byte, each word from its least significant bit.
// The signature and efficiency may be taken as stream words; a word that
// would lie before the file's start is never read: the reader then gives
// zero bits and reports that it failed.
class BackwardBitReader {
 public:
  // `streamEnd` is the offset just past the last stream word.
  BackwardBitReader(const uint8_t* file, uint64_t streamEnd, unsigned discardedBits)
      : file_(file), position_(streamEnd), bitsLeft_(32 - discardedBits) {
    nextWord();
    word_ >>= discardedBits;
  }

  // The first bit taken is the value's most significant.
  uint32_t read(unsigned count) {
    uint32_t value = 0;
    for (; count > 0; --count) {
      value = (value << 1) | (word_ & 1);
      word_ >>= 1;
      if (--bitsLeft_ == 0) {
        nextWord();
        bitsLeft_ = 32;
      }
    }
    return value;
  }

  bool failed() const { return failed_; }

 private:
  void nextWord() {
    if (position_ < 4) {
      failed_ = true;
      return;
    }
    position_ -= 4;
    const uint8_t* bytes = file_ + position_;
    word_ = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
            bytes[3];
  }

  const uint8_t* file_;
  uint64_t position_;  // offset of the word loaded last
  uint32_t word_ = 0;
  unsigned bitsLeft_;
  bool failed_ = false;
};

// Fills the output from its end towards its start. Nothing is written once
// the output is full, and a match never reads outside the bytes already
// written.
class BackwardOutput {
 public:
  BackwardOutput(uint8_t* start, uint64_t length)
      : start_(start), end_(length), position_(length) {}

  bool full() const { return position_ == 0; }

  // Returns false when the output is full.
  bool put(uint32_t byte) {
    if (full()) return false;
    start_[--position_] = static_cast<uint8_t>(byte);
    return true;
  }

  // Repeats `length` bytes found `offset` + 1 bytes above each byte written.
  // Returns false when the source lies at or beyond the output's end, or
  // when the output fills up before the last byte.
  bool copy(uint32_t offset, uint64_t length) {
    if (offset >= end_ - position_) return false;
    for (; length > 0; --length) {
      if (full()) return false;
      uint8_t byte = start_[position_ + offset];
      start_[--position_] = byte;
    }
    return true;
  }

 private:
  uint8_t* start_;
  uint64_t end_;
  uint64_t position_;  // lowest byte written so far
};

// Returns false when the stream is corrupt.
bool decode(BackwardBitReader& bits, BackwardOutput& output, const Level& level) {
  // Every cycle but one that finds the output full ends with a match: a run
  // of literals alone can only complete the output.
  do {
    if (bits.read(1) == 0) {
      uint64_t count = 1;
      uint32_t part;
      do {
        part = bits.read(2);
        count += part;
      } while (part == 3);
      for (; count > 0; --count) {
        if (!output.put(bits.read(8))) return false;
      }
    }
    if (!output.full()) {
      uint32_t kind = bits.read(2);
      unsigned width = level.offsetWidths[kind];
      uint64_t length = kind + 2;
      if (kind == 3 && bits.read(1) == 0) width = 7;
      uint32_t offset = bits.read(width);
      if (kind == 3) {
        length = 5;
        uint32_t part;
        do {
          part = bits.read(3);
          length += part;
        } while (part == 7);
      }
      if (!output.copy(offset, length)) return false;
    }
    // A stream that ran out still completes its cycle with zero bits, so
    // that it fails only here.
    if (bits.failed()) return false;
  } while (!output.full());
  return true;
}

}  // namespace

void PowerPackerDecoder::refuseCut(const uint8_t* start, uint64_t length,
                                   std::vector<uint8_t>& output) {
  wasPacked_ = false;
  unpackedLength_ = 0;
  if (recognise(start, length, &message_) == nullptr) return;
  wasPacked_ = true;
  message_ = kCorrupt;
  std::vector<uint8_t>().swap(output);
}

bool PowerPackerDecoder::unpack(const uint8_t* packed, uint64_t length,
                                std::vector<uint8_t>& output) {
  wasPacked_ = false;
  unpackedLength_ = 0;
  const Level* level = recognise(packed, length, &message_);
  if (level == nullptr) return false;
  wasPacked_ = true;

  const uint8_t* trailer = packed + length - kTrailerLength;
  unpackedLength_ = (uint64_t{trailer[0]} << 16) | (uint64_t{trailer[1]} << 8) | trailer[2];
  // Swapping releases the caller's earlier buffer and leaves exactly
  // unpackedLength bytes.
  std::vector<uint8_t>(unpackedLength_).swap(output);
  unsigned discardedBits = trailer[3];
  if (discardedBits > kMostDiscardedBits) {
    message_ = kCorrupt;
    return false;
  }

  BackwardBitReader bits(packed, length - kTrailerLength, discardedBits);
  BackwardOutput writer(output.data(), output.size());
  if (!decode(bits, writer, *level)) {
    message_ = kCorrupt;
    return false;
  }
  message_ = level->text;
  return true;
}
