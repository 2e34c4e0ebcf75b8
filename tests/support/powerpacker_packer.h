// A PowerPacker "PP20" packer for tests and fuzzing: whole packed files made
// from bytes, and hand-made streams written token by token.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace testsupport {

enum class PowerPackerLevel { kFast, kMediocre, kGood, kVeryGood, kBest };

constexpr PowerPackerLevel kAllPowerPackerLevels[] = {
    PowerPackerLevel::kFast, PowerPackerLevel::kMediocre, PowerPackerLevel::kGood,
    PowerPackerLevel::kVeryGood, PowerPackerLevel::kBest};

// The level's efficiency bytes: the offset widths of match kinds 0 to 3.
std::array<uint8_t, 4> powerPackerEfficiency(PowerPackerLevel level);
// The text a decoder reports for a file of that level.
const char* powerPackerLevelText(PowerPackerLevel level);

// What a stream holds, so that a test can show which features it exercises.
struct PowerPackerStats {
  uint64_t literalRuns = 0;
  uint64_t longestLiteralRun = 0;
  uint64_t matchesOfKind[4] = {};
  uint64_t narrowKind3 = 0;  // kind 3 with a 7-bit offset
  uint64_t wideKind3 = 0;    // kind 3 with the level's widest offset
  uint64_t longestMatch = 0;
};

// Writes a stream in the order a decoder reads it. Literals and matches are
// described in terms of the unpacked file; the stream holds them from its
// end towards its start.
class PowerPackerStream {
 public:
  static constexpr int kFewestDiscardedBits = -1;

  explicit PowerPackerStream(PowerPackerLevel level);

  // Appends raw bits, the value's most significant first.
  PowerPackerStream& bits(uint32_t value, unsigned count);
  // A run of literals that ends just below what the stream described so far.
  PowerPackerStream& literals(const uint8_t* bytes, uint64_t count);
  PowerPackerStream& literals(const char* text);
  // A match of kind 0, 1 or 2 (2, 3 or 4 bytes). The source of each byte lies
  // offset + 1 bytes above it.
  PowerPackerStream& match(unsigned kind, uint32_t offset);
  // A match of kind 3: at least 5 bytes, with a 7-bit or the level's widest
  // offset.
  PowerPackerStream& longMatch(uint32_t offset, uint64_t length, bool wideOffset);

  uint64_t describedLength() const { return describedLength_; }
  const PowerPackerStats& stats() const { return stats_; }

  // Returns the whole file. `discardedBits` is the last byte: with
  // kFewestDiscardedBits, the stream fills its words exactly; otherwise (0 to
  // 31) unused bits follow the stream's end.
  std::vector<uint8_t> file(int discardedBits = kFewestDiscardedBits) const;

 private:
  std::array<uint8_t, 4> widths_;
  std::vector<bool> bits_;
  bool afterLiterals_ = false;
  uint64_t describedLength_ = 0;
  PowerPackerStats stats_;
};

struct PowerPackerOptions {
  bool literalsOnly = false;      // the whole data becomes one literal run
  bool wideKind3Offsets = false;  // kind 3 never takes a 7-bit offset
  int discardedBits = PowerPackerStream::kFewestDiscardedBits;
};

// Packs data of up to 0xFFFFFF bytes into a PP20 file image with a greedy
// match finder. `stats`, when given, receives what the stream holds.
std::vector<uint8_t> packPowerPacker(const std::vector<uint8_t>& data, PowerPackerLevel level,
                                     const PowerPackerOptions& options = {},
                                     PowerPackerStats* stats = nullptr);

}  // namespace testsupport
