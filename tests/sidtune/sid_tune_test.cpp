/*
 * Checks how a tune is loaded from disk and from memory: which input is refused and with what
 * status, how song numbers are normalised, and that a packed tune ends up as its unpacked
 * contents. Test input is mostly made by buildTune, sometimes packed, and the loaded tune is
 * turned into short text by outcome or itemsOf for comparison. The release number is shared by the
 * tests, and those that get as far as reading tune bytes set it to 39 before constructing a tune.
 */
#include "sidtune/sid_tune.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/version.h"
#include "sidtune/my_sid_tune.h"
#include "support/failing_reads.h"
#include "support/powerpacker_packer.h"
#include "support/temp_dir.h"
#include "support/tune_builder.h"
#include "support/tune_snapshot.h"

namespace {

// The collection release the tunes of these tests belong to.
Version testRelease = 0;

using testsupport::buildTune;
using testsupport::FailingReads;
using testsupport::kAllPowerPackerLevels;
using testsupport::packPowerPacker;
using testsupport::PowerPackerLevel;
using testsupport::rsidFields;
using testsupport::TempDir;
using testsupport::TuneFields;
using testsupport::tuneSnapshot;
using testsupport::writeTuneFile;

// ok, format and status, and whether an image is held, in one line.
std::string outcome(const sidTune& tune) {
  // The std::string around the first choice makes + join text rather than work on pointers. Since
  // " | image" is added only for a non-empty image, an expected text without it also asserts that
  // no image is held.
  return std::string(tune.ok() ? "ok" : "failed") + " | " + tune.info().formatText + " | " +
         tune.statusText() + (tune.fileImage().empty() ? "" : " | image");
}

// The items of the tune's description with the given names, such as
// "fixload=1 length=129/3".
std::string itemsOf(const sidTune& tune, std::initializer_list<const char*> names) {
  // The added space gives the last item an end to search for.
  std::string text = describe(tune.info()) + " ";
  std::string items;
  for (const char* name : names) {
    // The leading space makes the whole name match, so "load" does not hit "fixload=", and + 1
    // steps over it. For an absent name find gives npos, which + 1 wraps to 0, so the first word
    // of the description comes back and the comparison fails visibly.
    size_t at = text.find(std::string(" ") + name + "=") + 1;
    if (!items.empty()) items += ' ';
    items += text.substr(at, text.find(' ', at) - at);
  }
  return items;
}

// A literal passed directly is cut at its first zero byte; give the string an explicit length to
// keep such bytes.
std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(SidTuneTest, TuneWithoutFileNameIsEmpty) {
  // A null file name is no error: the status stays "N/A" and the fields keep their initial values.
  sidTune tune(testsupport::disk(), nullptr, testRelease);
  EXPECT_EQ(outcome(tune), "failed | N/A | N/A");
  EXPECT_EQ(describe(tune.info()),
            "N/A v0 load=$0000 init=$0000 play=$0000 songs=0 start=0 clock=0 mus=0 compat=0 "
            "sid=$00 extra=$0000 fixload=0 pages=$00+$00 length=0/0 title=\"\" author=\"\" "
            "released=\"\" status=\"N/A\"");
}

TEST(SidTuneTest, FilesThatAreNoTunesFailWithTheirStatus) {
  testRelease = 39;
  TempDir dir;
  // The tag is right but the efficiency bytes are not recognised, so the file counts as an unknown
  // format and not as a corrupt packed one. A well-formed tune follows, which leaves the header as
  // the only reason for refusal.
  std::vector<uint8_t> unknownEfficiency = bytesOf(std::string("PP20\x09\x0A\x0B\x0C", 8));
  std::vector<uint8_t> tune = buildTune(TuneFields());
  unknownEfficiency.insert(unknownEfficiency.end(), tune.begin(), tune.end());
  // Zeroing the last eight bytes keeps the length and the header, so the file is still recognised
  // as packed and fails only while unpacking, which starts from the end in this format.
  std::vector<uint8_t> corrupt = packPowerPacker(tune, PowerPackerLevel::kGood);
  corrupt.resize(corrupt.size() - 8);
  corrupt.insert(corrupt.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  } const cases[] = {
      {"empty", {}, "failed | N/A | ERROR: File is empty"},
      {"one byte", {'P'}, "failed | N/A | ERROR: Could not determine file format"},
      {"five bytes", bytesOf("PSID\x01"), "failed | N/A | ERROR: Could not determine file format"},
      {"unknown packing efficiency", unknownEfficiency,
       "failed | N/A | ERROR: Could not determine file format"},
      {"corrupt packed tune", corrupt, "failed | N/A | PowerPacker: Packed data is corrupt"},
      {"packed empty file", packPowerPacker({}, PowerPackerLevel::kFast),
       "failed | N/A | ERROR: File is empty"},
  };
  for (const auto& c : cases) {
    writeTuneFile(dir.at("tune.sid"), c.bytes);
    EXPECT_EQ(outcome(mySidTune(testsupport::disk(), dir.at("tune.sid").c_str(), testRelease)),
              c.expected)
        << c.name;
    // Both ways of loading must give the same status. For the empty case data() may be null, with
    // size 0.
    EXPECT_EQ(outcome(mySidTune(c.bytes.data(), c.bytes.size(), testRelease)), c.expected)
        << c.name;
  }
}

TEST(SidTuneTest, PathsThatAreNoFilesCannotBeOpened) {
  TempDir dir;
  const char* kCannotOpen = "failed | N/A | ERROR: Could not open file for binary input";
  EXPECT_EQ(outcome(mySidTune(testsupport::disk(), dir.at("missing.sid").c_str(), testRelease)),
            kCannotOpen);
  // POSIX lets a directory be opened for reading, yet it must be refused with the status of a
  // failed open, not that of a failed read.
  EXPECT_EQ(outcome(mySidTune(testsupport::disk(), dir.path().c_str(), testRelease)), kCannotOpen);
}

TEST(SidTuneTest, TuneThatCannotBeReadWholeIsNotLoaded) {
  testRelease = 39;
  TempDir dir;
  const std::vector<uint8_t> plain = buildTune(TuneFields());
  const std::vector<uint8_t> packed = packPowerPacker(plain, PowerPackerLevel::kGood);
  writeTuneFile(dir.at("plain.sid"), plain);
  writeTuneFile(dir.at("packed.sid"), packed);
  const char* kCannotLoad = "failed | N/A | ERROR: Could not load input file";
  const char* kCorrupt = "failed | N/A | PowerPacker: Packed data is corrupt";
  const char* kLoaded = "ok | PlaySID one-file format (PSID) | No errors | image";
  // Reading breaks off at offset failAt. When that equals the file size the failure is never
  // reached, so the last row for each file shows that the same bytes load when read whole.
  const struct {
    const char* name;
    uint64_t failAt;
    const char* expected;
  } cases[] = {
      {"plain.sid", 0, kCannotLoad},
      {"plain.sid", 8, kCannotLoad},
      {"plain.sid", plain.size() - 1, kCannotLoad},
      {"plain.sid", plain.size(), kLoaded},
      // Only a whole header tells a packed file, which a failed read leaves corrupt.
      {"packed.sid", 7, kCannotLoad},
      {"packed.sid", 8, kCorrupt},
      {"packed.sid", packed.size() - 1, kCorrupt},
      {"packed.sid", packed.size(), kLoaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " failing at byte " + std::to_string(c.failAt));
    FailingReads disk(c.failAt);
    mySidTune tune(disk, dir.at(c.name).c_str(), testRelease);
    EXPECT_EQ(outcome(tune), c.expected);
    // A failed load must not leave the length of the part that was read.
    if (!tune.ok()) {
      EXPECT_EQ(tune.info().fileLength, 0u);
    }
  }
}

TEST(SidTuneTest, RefusedTuneKeepsTheFieldsReadBeforeTheRefusal) {
  testRelease = 39;
  TuneFields fields = rsidFields();
  // This is one below $07E8, the lowest load address the RSID format permits. The refusal comes
  // after the header fields were stored, and they stay readable beside the error.
  fields.loadAddress = 0x07E7;
  std::vector<uint8_t> bytes = buildTune(fields);
  mySidTune tune(bytes.data(), bytes.size(), testRelease);
  EXPECT_EQ(outcome(tune), "failed | N/A | ERROR: Could not determine file format");
  EXPECT_EQ(tune.info().compatibility, 2u);
  EXPECT_EQ(tune.info().loadAddress, 0x07E7);
}

TEST(SidTuneTest, SongCountAndStartSongAreNormalised) {
  testRelease = 39;
  // A count of 0 becomes 1 and a count above 256 becomes 256. The start song is checked against
  // the limited count: 300/257 gives 256/1, although 257 lies within the original 300. A start
  // song of 0 also becomes 1.
  struct {
    uint16_t songs;
    uint16_t startSong;
    uint16_t expectedSongs;
    uint16_t expectedStart;
  } const cases[] = {
      {0, 0, 1, 1}, {3, 0, 3, 1},         {3, 3, 3, 3},
      {3, 4, 3, 1}, {300, 256, 256, 256}, {300, 257, 256, 1},
  };
  for (const auto& c : cases) {
    TuneFields fields;
    fields.songs = c.songs;
    fields.startSong = c.startSong;
    std::vector<uint8_t> bytes = buildTune(fields);
    mySidTune tune(bytes.data(), bytes.size(), testRelease);
    EXPECT_EQ(tune.info().songCount, c.expectedSongs) << c.songs << "/" << c.startSong;
    EXPECT_EQ(tune.info().startSong, c.expectedStart) << c.songs << "/" << c.startSong;
  }
}

TEST(SidTuneTest, SecondCopyOfTheLoadAddressIsDetected) {
  testRelease = 39;
  // Data counts as starting with a second copy when its first two bytes, low byte first, equal the
  // load address plus 2: for $1000 that is 02 10. The reported data length still includes those
  // bytes. The file length is 124 header bytes, 2 for the load address and the data, so three data
  // bytes give 129/3.
  struct {
    uint16_t load;
    std::vector<uint8_t> data;
    int dataOffset;
    const char* expected;
  } const cases[] = {
      {0x1000, {0x02, 0x10, 0xEA}, -1, "fixload=1 length=129/3"},
      {0x1000, {0x00, 0x10, 0xEA}, -1, "fixload=0 length=129/3"},
      {0x0FFE, {0x00, 0x10}, -1, "fixload=1 length=128/2"},
      // The sum does not wrap: $FFFE + 2 is never $0000.
      {0xFFFE, {0x00, 0x00}, -1, "fixload=0 length=128/2"},
      {0xFFFF, {0x01, 0x00}, -1, "fixload=0 length=128/2"},
      {0x1000, {}, -1, "fixload=0 length=126/0"},
      // One data byte behind a load address in the header.
      {0x1000, {0x02}, 125, "fixload=0 length=126/1"},
  };
  for (const auto& c : cases) {
    TuneFields fields;
    fields.loadAddress = fields.initAddress = c.load;
    // An offset of -1 leaves the placing to the builder, with the load address in front of the
    // data. The row with offset 125 moves the address into the header, so its file is 125 + 1 =
    // 126 bytes. That single 02 matches the low byte of $1002 but cannot hold a whole copy.
    fields.loadAddressInHeader = c.dataOffset >= 0;
    fields.dataOffset = c.dataOffset;
    fields.data = c.data;
    std::vector<uint8_t> bytes = buildTune(fields);
    mySidTune tune(bytes.data(), bytes.size(), testRelease);
    EXPECT_EQ(itemsOf(tune, {"fixload", "length"}), c.expected) << c.load;
  }
}

TEST(SidTuneTest, PackedTuneLoadsUnpackedAtEveryLevel) {
  testRelease = 39;
  TempDir dir;
  TuneFields fields;
  fields.name = "Packed";
  fields.data.assign(600, 0xEA);
  const std::vector<uint8_t> plain = buildTune(fields);
  for (PowerPackerLevel level : kAllPowerPackerLevels) {
    std::vector<uint8_t> packed = packPowerPacker(plain, level);
    writeTuneFile(dir.at("packed.sid"), packed);
    mySidTune tune(testsupport::disk(), dir.at("packed.sid").c_str(), testRelease);
    EXPECT_EQ(outcome(tune), "ok | PlaySID one-file format (PSID) | No errors | image");
    // Length and image describe the unpacked tune, not the smaller or larger file on disk.
    EXPECT_EQ(tune.info().fileLength, plain.size());
    EXPECT_EQ(tune.fileImage(), plain);
    // Unpacking must not depend on the source, so the same packed bytes from memory have to give
    // an equal snapshot.
    mySidTune fromMemory(packed.data(), packed.size(), testRelease);
    EXPECT_EQ(tuneSnapshot(fromMemory), tuneSnapshot(tune));
  }
}

}  // namespace
