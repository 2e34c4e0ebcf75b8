/*
 * Checks the PowerPacker decoder by its return value, output, message and reported state. Input
 * comes from the support packer, from hand-made streams or from short strings. A file holds an
 * 8-byte header, stream words of four bytes and a 4-byte trailer; the decoder reads the words from
 * the end towards the header and fills the output from its last byte to its first, which the
 * corrupt cases rely on. Results stay until the next call, so some tests unpack a good file first
 * to expose leftovers.
 */
#include "sidtune/powerpacker_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/powerpacker_packer.h"

namespace {

using testsupport::kAllPowerPackerLevels;
using testsupport::packPowerPacker;
using testsupport::PowerPackerLevel;
using testsupport::powerPackerLevelText;
using testsupport::PowerPackerOptions;
using testsupport::PowerPackerStats;
using testsupport::PowerPackerStream;

constexpr char kNotPacked[] = "Not compressed with PowerPacker (PP20)";
constexpr char kUnrecognized[] = "PowerPacker: Unrecognized compression method";
constexpr char kCorrupt[] = "PowerPacker: Packed data is corrupt";

// Takes a std::string because a literal with zero bytes keeps its full length when the string is
// built with an explicit one.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Deterministic bytes without structure for a packer to find.
std::vector<uint8_t> noise(size_t length, uint32_t seed) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned multiplication wraps modulo 2^32, so a seed gives the same bytes on any platform.
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the byte is taken from bits
    // 16 to 23.
    data.push_back(static_cast<uint8_t>(seed >> 16));
  }
  return data;
}

// Copies of every length class at near, middle and far distances, each
// followed by noise so that it stays the length it is, then a long run, a
// copy from far back and a long repeated pattern.
std::vector<uint8_t> compressibleData() {
  // At least 400 bytes must exist before the first copy from distance 400.
  std::vector<uint8_t> data = noise(600, 1);
  uint32_t seed = 2;
  for (size_t length : {2, 3, 4, 5, 9, 40}) {
    for (size_t distance : {3, 100, 400}) {
      // Copies byte by byte, so a length above the distance repeats what was just added: length 40
      // at distance 3 yields the same three bytes over and over.
      for (size_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
      // A new seed for each gap keeps the gaps from being copies of one another.
      std::vector<uint8_t> gap = noise(6, seed++);
      data.insert(data.end(), gap.begin(), gap.end());
    }
  }
  data.insert(data.end(), 1000, 0);
  // The vector holds 1897 bytes here: 600 of noise, 189 copied, 108 in gaps and 1000 zeros. The
  // copy therefore starts at index 97 and takes its 300 bytes from the leading noise, across the
  // zeros.
  for (size_t i = 0; i < 300; ++i) data.push_back(data[data.size() - 1800]);
  for (size_t i = 0; i < 2000; ++i) data.push_back(data[data.size() - 50]);
  return data;
}

std::vector<uint8_t> withUnpackedLength(std::vector<uint8_t> file, uint32_t length) {
  // The trailer is the unpacked length in three bytes, high byte first, and then the count of
  // discarded bits, which stays as it is. A length of 200 becomes 00 00 C8. The file must have at
  // least four bytes.
  size_t at = file.size() - 4;
  file[at] = static_cast<uint8_t>(length >> 16);
  file[at + 1] = static_cast<uint8_t>(length >> 8);
  file[at + 2] = static_cast<uint8_t>(length);
  return file;
}

std::vector<uint8_t> withLastByte(std::vector<uint8_t> file, uint8_t value) {
  // The last byte is the number of bits the decoder drops before it starts on the stream.
  file.back() = value;
  return file;
}

// Removes stream words next to the header, which a decoder reads last.
std::vector<uint8_t> withoutLastReadWords(std::vector<uint8_t> file, size_t words) {
  // Skips the 8 header bytes and cuts whole words, so the trailer and the remaining words still
  // line up. The stream must hold at least that many words.
  file.erase(file.begin() + 8, file.begin() + 8 + 4 * words);
  return file;
}

// The chained calls on the result add literals and matches in the order in which they are decoded.
PowerPackerStream fastStream() { return PowerPackerStream(PowerPackerLevel::kFast); }

class PowerPackerDecoderTest : public ::testing::Test {
 protected:
  bool unpack(const std::vector<uint8_t>& file) {
    return powerPacker.unpack(file.data(), file.size(), output_);
  }

  // Empty at the start of a test, since GoogleTest builds a new fixture for each one. Within a
  // test it carries over from one call to the next.
  std::vector<uint8_t> output_;
};

TEST_F(PowerPackerDecoderTest, RoundTripsAtEveryLevel) {
  const std::vector<uint8_t> compressible = compressibleData();
  const std::vector<uint8_t> incompressible = noise(3000, 7);
  PowerPackerOptions wideKind3;
  wideKind3.wideKind3Offsets = true;
  PowerPackerOptions literalsOnly;
  literalsOnly.literalsOnly = true;
  PowerPackerOptions noneDiscarded;
  // 0 here and 31 below are the two ends of the range the decoder accepts for the final byte.
  noneDiscarded.discardedBits = 0;
  PowerPackerOptions mostDiscarded;
  mostDiscarded.discardedBits = 31;
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    PowerPackerOptions options;
  } cases[] = {
      {"compressible", compressible, {}},
      {"compressible, wide kind 3 offsets", compressible, wideKind3},
      {"compressible, nothing discarded", compressible, noneDiscarded},
      {"compressible, 31 bits discarded", compressible, mostDiscarded},
      {"incompressible", incompressible, {}},
      {"incompressible, one literal run", incompressible, literalsOnly},
      {"empty", {}, {}},
      {"one byte", {0x42}, {}},
  };
  for (PowerPackerLevel level : kAllPowerPackerLevels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(powerPackerLevelText(level)) + ", " + c.name);
      std::vector<uint8_t> packed = packPowerPacker(c.data, level, c.options);
      // Shows that the requested count reached the file. For kFewestDiscardedBits the final byte
      // is not compared.
      if (c.options.discardedBits != PowerPackerStream::kFewestDiscardedBits) {
        ASSERT_EQ(packed.back(), c.options.discardedBits);
      }
      ASSERT_TRUE(unpack(packed)) << powerPacker.message();
      EXPECT_EQ(output_, c.data);
      // The message names the level, so this shows that the efficiency bytes were recognised as
      // those of this level and not merely as a known set.
      EXPECT_STREQ(powerPacker.message(), powerPackerLevelText(level));
      EXPECT_TRUE(powerPacker.wasPacked());
      EXPECT_EQ(powerPacker.unpackedLength(), c.data.size());
    }
  }
}

// Guards the round trips against test data that stops exercising the stream.
TEST_F(PowerPackerDecoderTest, RoundTripDataUsesEveryStreamFeature) {
  const std::vector<uint8_t> compressible = compressibleData();
  const std::vector<uint8_t> incompressible = noise(3000, 7);
  for (PowerPackerLevel level : kAllPowerPackerLevels) {
    SCOPED_TRACE(powerPackerLevelText(level));
    PowerPackerStats stats;
    std::vector<uint8_t> packed = packPowerPacker(compressible, level, {}, &stats);
    EXPECT_LT(packed.size(), compressible.size() / 2);
    EXPECT_GT(stats.literalRuns, 0u);
    EXPECT_GE(stats.longestLiteralRun, 4u) << "a run count longer than one part";
    for (uint64_t matches : stats.matchesOfKind) EXPECT_GT(matches, 0u);
    EXPECT_GT(stats.narrowKind3, 0u);
    EXPECT_GT(stats.wideKind3, 0u);
    // The 1000 zeros and the long repeated pattern are there to produce such a match.
    EXPECT_GT(stats.longestMatch, 500u);

    packed = packPowerPacker(incompressible, level, {}, &stats);
    // Noise offers nothing to save, so with header and trailer the packed file is no smaller than
    // its input.
    EXPECT_GE(packed.size(), incompressible.size());
    EXPECT_GE(stats.longestLiteralRun, 100u);
  }
}

TEST_F(PowerPackerDecoderTest, HandMadeStreamsUnpack) {
  // match(0, 0) copies two bytes starting from the one written last and turns "A" into "AAA";
  // offset 1 reaches one byte further, so "AB" becomes "ABAB". longMatch(1, 6, false) adds six
  // bytes to "xy". With a stored length of 0 a match bit ends in success, while a literal is
  // refused in CorruptStreamsAreRefused.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string unpacked;
  } cases[] = {
      {"match repeats the byte just written", fastStream().literals("A").match(0, 0).file(), "AAA"},
      {"match reaches the last byte of the output", fastStream().literals("AB").match(0, 1).file(),
       "ABAB"},
      {"long match with a narrow offset", fastStream().literals("xy").longMatch(1, 6, false).file(),
       "xyxyxyxy"},
      {"stored length 0 and a match bit", fastStream().bits(1, 1).file(), ""},
      // The stream's only bits come from the efficiency bytes.
      {"signature, efficiency and trailer only",
       bytes(std::string("PP20\x09\x09\x09\x09\x00\x00\x00\x00", 12)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(unpack(c.file)) << powerPacker.message();
    EXPECT_EQ(output_, bytes(c.unpacked));
    EXPECT_STREQ(powerPacker.message(), "PowerPacker: fast compression");
  }
}

// Fewer than four bytes or another signature count as not packed. Behind "PP20", an incomplete or
// unknown set of four efficiency bytes gives the message about the compression method instead.
TEST_F(PowerPackerDecoderTest, FilesNotPackedLeaveOutputUntouched) {
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {"", kNotPacked},
      {"P", kNotPacked},
      {"PP2", kNotPacked},
      {std::string("PP21\x09\x09\x09\x09\x00\x00\x00\x00", 12), kNotPacked},
      {std::string("pp20\x09\x09\x09\x09\x00\x00\x00\x00", 12), kNotPacked},
      {"PP20", kUnrecognized},
      {"PP20\x09", kUnrecognized},
      {"PP20\x09\x0a\x0c", kUnrecognized},
      {std::string("PP20\x09\x0a\x0b\x0c\x00\x00\x00\x00", 12), kUnrecognized},
      {std::string("PP20\x0a\x0a\x0a\x0a\x00\x00\x00\x00", 12), kUnrecognized},
  };
  const std::vector<uint8_t> earlier = {1, 2, 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    // A successful run first, so that no result of it may linger.
    ASSERT_TRUE(unpack(packPowerPacker(earlier, PowerPackerLevel::kBest)));
    // Marker bytes replace the unpacked data, so a resize, clear or write by the refused call
    // would show.
    output_ = {0xAA, 0x55};
    EXPECT_FALSE(unpack(bytes(c.file)));
    EXPECT_STREQ(powerPacker.message(), c.message);
    EXPECT_FALSE(powerPacker.wasPacked());
    EXPECT_EQ(powerPacker.unpackedLength(), 0u);
    EXPECT_EQ(output_, (std::vector<uint8_t>{0xAA, 0x55}));
  }
}

// The header is known in these files, so wasPacked is true and the output already has its stored
// length when decoding fails. In the 8-byte file the efficiency bytes also serve as the trailer,
// which gives a length of 0x090909, or 592137. A match with offset 1 after the lone "A" would need
// a source two bytes back.
TEST_F(PowerPackerDecoderTest, CorruptStreamsAreRefused) {
  // 200 literals take up 50 words of the stream, so ten can be removed and the decoder still gets
  // through many bytes before the words run out.
  std::vector<uint8_t> longRun(200, 'r');
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t storedLength;
  } cases[] = {
      {"first cycle starts with a match", fastStream().match(0, 0).file(), 2},
      {"stream needs words below the file's start",
       withoutLastReadWords(fastStream().literals(longRun.data(), longRun.size()).file(), 10), 200},
      {"file of signature and efficiency only", bytes("PP20\x09\x09\x09\x09"), 0x090909},
      {"literal finds the output full", withUnpackedLength(fastStream().literals("ABC").file(), 2),
       2},
      {"match finds the output full",
       withUnpackedLength(fastStream().literals("AB").match(1, 0).file(), 4), 4},
      {"match source at the output's end", fastStream().literals("A").match(0, 1).file(), 3},
      {"long match source beyond the output's end",
       fastStream().literals("AB").longMatch(100, 5, true).file(), 7},
      {"stored length 0 and a literal", withUnpackedLength(fastStream().literals("A").file(), 0),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output_ = {0xAA, 0x55};
    EXPECT_FALSE(unpack(c.file));
    EXPECT_STREQ(powerPacker.message(), kCorrupt);
    EXPECT_TRUE(powerPacker.wasPacked());
    EXPECT_EQ(powerPacker.unpackedLength(), c.storedLength);
    EXPECT_EQ(output_.size(), c.storedLength);
  }
}

TEST_F(PowerPackerDecoderTest, FinalByteAbove31IsCorrupt) {
  const std::vector<uint8_t> packed = packPowerPacker(bytes("final byte"), PowerPackerLevel::kGood);
  for (uint8_t finalByte : {32, 33, 255}) {
    SCOPED_TRACE(finalByte);
    EXPECT_FALSE(unpack(withLastByte(packed, finalByte)));
    EXPECT_STREQ(powerPacker.message(), kCorrupt);
    EXPECT_TRUE(powerPacker.wasPacked());
    // The output gets its stored size of 10 before the final byte is refused.
    EXPECT_EQ(output_.size(), 10u);
  }
}

TEST_F(PowerPackerDecoderTest, CorruptFileKeepsThePartlyWrittenOutput) {
  PowerPackerOptions literalsOnly;
  // A single literal run is written byte by byte until the output is full, so the partial result
  // is known exactly. The text has 20 characters; with 19 stored, the "w", decoded last, finds no
  // room.
  literalsOnly.literalsOnly = true;
  std::vector<uint8_t> packed =
      packPowerPacker(bytes("written from the end"), PowerPackerLevel::kFast, literalsOnly);
  // One byte short: the literal that would fill the first byte finds no room.
  EXPECT_FALSE(unpack(withUnpackedLength(packed, 19)));
  EXPECT_STREQ(powerPacker.message(), kCorrupt);
  EXPECT_TRUE(powerPacker.wasPacked());
  EXPECT_EQ(output_, bytes("ritten from the end"));
}

TEST_F(PowerPackerDecoderTest, FileCutShortIsCorruptOnlyBehindAWholeKnownHeader) {
  const std::vector<uint8_t> packed = packPowerPacker(bytes("cut short"), PowerPackerLevel::kGood);
  const struct {
    std::vector<uint8_t> start;
    bool packed;
    const char* message;
  } cases[] = {
      {{}, false, kNotPacked},
      {bytes("PP2"), false, kNotPacked},
      {bytes("PP20\x09\x0a\x0c"), false, kUnrecognized},
      {bytes(std::string("PP20\x09\x0a\x0b\x0c\x00", 9)), false, kUnrecognized},
      {bytes("PSID plain tune"), false, kNotPacked},
      {std::vector<uint8_t>(packed.begin(), packed.begin() + 8), true, kCorrupt},
      {std::vector<uint8_t>(packed.begin(), packed.end() - 1), true, kCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.start));
    // Gives message, wasPacked and unpackedLength values of a success, which refuseCut has to
    // replace.
    ASSERT_TRUE(unpack(packed));
    output_ = {0xAA, 0x55};
    // Behind a known header refuseCut empties the output and reports length 0, as the trailer with
    // the length stood at the end that was cut. unpack differs: it takes the last four bytes of an
    // 8-byte file for the trailer. Without a known header the output is left alone.
    powerPacker.refuseCut(c.start.data(), c.start.size(), output_);
    EXPECT_EQ(powerPacker.wasPacked(), c.packed);
    EXPECT_STREQ(powerPacker.message(), c.message);
    EXPECT_EQ(powerPacker.unpackedLength(), 0u);
    const std::vector<uint8_t> untouched = {0xAA, 0x55};
    EXPECT_EQ(output_, c.packed ? std::vector<uint8_t>() : untouched);
  }
}

}  // namespace
