/*
 * Checks the words in which a tune is described, and those for a tune that does not load. reportOf
 * turns a set of fields into the bytes of a tune, loads them and returns the report; valueOf picks
 * one line out of it. One test compares a whole report, layout included, and the table kFields
 * then varies a few fields at a time and looks at a single line. The last test gives bytes that
 * cannot load to loadFailure.
 */
#include "sidinfo/tune_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/version.h"
#include "support/temp_dir.h"
#include "support/tune_builder.h"

namespace {

// The collection release the tunes of these tests belong to.
Version testRelease = 0;

using testsupport::buildTune;
using testsupport::rsidFields;
using testsupport::TuneFields;

// The release is a global because reportOf, a free function, reads it when it loads a tune. Tests
// have to use this fixture, as without SetUp the release could still be 0.
class TuneReportTest : public ::testing::Test {
 protected:
  // Free pages are checked as in today's collections.
  void SetUp() override { testRelease = 51; }
};

std::string reportOf(const TuneFields& fields, const char* packing = nullptr) {
  std::vector<uint8_t> bytes = buildTune(fields);
  sidTune tune(bytes.data(), bytes.size(), testRelease);
  // Does not stop the test, so a tune that fails to load is named by its status and the report is
  // still asked for.
  EXPECT_TRUE(tune.ok()) << tune.statusText();
  return tuneReport(tune, packing);
}

// The value on the line of `label`, or "(no line)".
std::string valueOf(const std::string& report, const std::string& label) {
  // The two blanks and the colon make the label match as a whole, not as the end of a longer one.
  // The value then runs from the first byte behind the padding to the end of the line.
  std::string key = "  " + label + ":";
  size_t at = report.find(key);
  if (at == std::string::npos) return "(no line)";
  size_t start = report.find_first_not_of(' ', at + key.size());
  return report.substr(start, report.find('\n', start) - start);
}

TEST_F(TuneReportTest, ReportShowsEveryFieldInWords) {
  TuneFields fields;
  fields.name = "Space Theme";
  fields.author = "Bob Adams";
  fields.released = "1987 Galaxy Soft";
  fields.songs = 3;
  fields.startSong = 2;
  // Bit 0 stands for song 1, so a mask of 2 puts song 2 alone on the CIA timer.
  fields.speedMask = 2;
  // 0x04 is the PAL clock and 0x10 the 6581 model.
  fields.flags = 0x0014;
  // Sixteen pages from $C0 end at $CF, as the start page counts as one of them.
  fields.freePageStart = 0xC0;
  fields.freePageCount = 0x10;
  EXPECT_EQ(reportOf(fields, "PowerPacker: best compression"),
            "  format:         PlaySID one-file format (PSID)\n"
            "  header version: 2\n"
            "  title:          \"Space Theme\"\n"
            "  author:         \"Bob Adams\"\n"
            "  released:       \"1987 Galaxy Soft\"\n"
            "  songs:          3, start song 2\n"
            "  load address:   $1000\n"
            "  init address:   $1000\n"
            "  play address:   $1003\n"
            "  speeds:         1 VBI, 2 CIA, 3 VBI\n"
            "  clock:          PAL\n"
            "  SID model:      6581\n"
            "  free pages:     $C0-$CF (16 pages)\n"
            "  MUS player:     no\n"
            "  compatibility:  C64\n"
            "  music data:     3 bytes\n"
            "  packed:         yes (PowerPacker: best compression)\n");
}

// One row of the table: how to make the tune, the label to look up and the exact text expected
// there. `fields` is a plain function pointer, so lambdas in the table cannot capture anything.
struct FieldCase {
  const char* name;
  TuneFields (*fields)();
  const char* label;
  const char* value;
};

TuneFields psid() { return TuneFields(); }

TuneFields withSpeeds(uint16_t songs, uint32_t mask) {
  TuneFields f;
  f.songs = songs;
  f.speedMask = mask;
  return f;
}

// The second chip's model is in bits 6 and 7 of the flags and the third's in bits 8 and 9. 0x0090
// therefore means a 6581 with an 8580 as second chip. An address byte of 0x42 stands for $D420,
// and 0 leaves the address out of the report.
TuneFields withFlags(uint16_t version, uint16_t flags, uint8_t second = 0, uint8_t third = 0) {
  TuneFields f;
  f.version = version;
  f.flags = flags;
  f.secondSid = second;
  f.thirdSid = third;
  return f;
}

// The count includes the start page, so 0xC0 with a count of 1 is shown as "$C0-$C0".
TuneFields withPages(uint8_t start, uint8_t count) {
  TuneFields f;
  f.freePageStart = start;
  f.freePageCount = count;
  return f;
}

TuneFields versionOne() {
  TuneFields f;
  f.version = 1;
  f.loadAddressInHeader = true;
  // The shorter header of version 1 still needs a whole file behind it.
  f.data = std::vector<uint8_t>(8, 0xEA);
  return f;
}

// Speed mask 0x0F00 sets bits 8 to 11, which are songs 9 to 12, and neighbouring songs of one
// speed are joined into a run. Rows that expect "(no line)" set the flags and address of a chip
// that the header version does not have yet, and the report has to leave it out.
const FieldCase kFields[] = {
    {"OneSong", psid, "speeds", "VBI"},
    {"EverySongOnTheTimer", [] { return withSpeeds(3, 0xFFFFFFFF); }, "speeds", "CIA (every song)"},
    {"RunsOfSongs", [] { return withSpeeds(12, 0x0F00); }, "speeds", "1-8 VBI, 9-12 CIA"},
    {"RsidSongsRunOnTheTimer",
     [] {
       TuneFields f = rsidFields();
       f.songs = 2;
       return f;
     },
     "speeds", "CIA (every song)"},
    {"ClockUnknown", [] { return withFlags(2, 0x0000); }, "clock", "unknown"},
    {"ClockNtsc", [] { return withFlags(2, 0x0008); }, "clock", "NTSC"},
    {"ClockBoth", [] { return withFlags(2, 0x000C); }, "clock", "PAL and NTSC"},
    {"MusDataReadsAsBothClocks", [] { return withFlags(2, 0x0001); }, "clock", "PAL and NTSC"},
    {"MusPlayer", [] { return withFlags(2, 0x0001); }, "MUS player", "yes"},
    {"Model8580", [] { return withFlags(2, 0x0020); }, "SID model", "8580"},
    {"ModelEither", [] { return withFlags(2, 0x0030); }, "SID model", "either"},
    {"VersionTwoHasNoSecondChip", [] { return withFlags(2, 0x03D0, 0x42); }, "second SID",
     "(no line)"},
    {"SecondChipWithAddress", [] { return withFlags(3, 0x0090, 0x42); }, "second SID",
     "8580 at $D420"},
    {"SecondChipModelOnly", [] { return withFlags(3, 0x0050); }, "second SID", "6581"},
    {"VersionThreeHasNoThirdChip", [] { return withFlags(3, 0x0310, 0x42, 0x50); }, "third SID",
     "(no line)"},
    {"ThirdChip", [] { return withFlags(4, 0x0310, 0x42, 0x50); }, "third SID", "either at $D500"},
    {"PlaySidSpecific", [] { return withFlags(2, 0x0002); }, "compatibility", "PlaySID-specific"},
    {"Rsid", rsidFields, "compatibility", "real C64"},
    {"RsidFromBasic",
     [] {
       TuneFields f = rsidFields();
       // The same bit means PlaySID-specific in a PSID tune; in an RSID tune it means a start from
       // BASIC.
       f.flags = 0x0002;
       f.initAddress = 0;
       return f;
     },
     "compatibility", "real C64, started from BASIC"},
    {"NoPagesGiven", psid, "free pages", "not given"},
    {"NoPageFree", [] { return withPages(0xFF, 0x10); }, "free pages", "none (start page $FF)"},
    {"OnePage", [] { return withPages(0xC0, 1); }, "free pages", "$C0-$C0 (1 page)"},
    {"OldVersionIsSavedAsTwo", versionOne, "header version", "1 (saved as 2)"},
    {"LoadAddressInTheHeader", versionOne, "load address", "$1000 (in the header)"},
    {"SecondLoadAddress",
     [] {
       TuneFields f;
       // The first two bytes are an address with the low byte first, $1002, close to the load
       // address. They still count among the 4 bytes of music data.
       f.data = {0x02, 0x10, 0xEA, 0xEA};
       return f;
     },
     "music data", "4 bytes, beginning with a second load address $1002"},
    {"TextsShowEveryByte",
     [] {
       TuneFields f;
       // The byte above ASCII appears as its hex code, quote and backslash are escaped, and the
       // closing quote makes the blank at the end visible.
       f.name = "J\xE9r \"Q\" \\ ";
       return f;
     },
     "title", "\"J\\xE9r \\\"Q\\\" \\\\ \""},
    {"NotPacked", psid, "packed", "no"},
};

TEST_F(TuneReportTest, FieldsAreShownInWords) {
  for (const FieldCase& c : kFields) {
    // The row's name goes into the message, as all rows share this one check.
    EXPECT_EQ(valueOf(reportOf(c.fields()), c.label), c.value) << c.name;
  }
}

TEST_F(TuneReportTest, LoadFailuresAreSaidInWords) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* words;
  };
  const Case cases[] = {
      {{}, "is empty"},
      {{'h', 'e', 'l', 'l', 'o', '\n', 'w', 'o', 'r', 'l', 'd'}, "is not a PSID or RSID tune"},
      // A packed file whose stream needs words before the start of the file.
      {{'P', 'P', '2', '0', 9, 9, 9, 9, 0, 0, 0, 0, 0, 1, 0, 0},
       "is PowerPacker-packed, but its packed data is corrupt"},
  };
  for (const Case& c : cases) {
    // For the empty case data() may be null, with a size of 0, and the tune has to report it as
    // empty.
    sidTune tune(c.bytes.data(), c.bytes.size(), testRelease);
    // Ends the test if a tune loads after all, as there would be no failure to put into words.
    ASSERT_FALSE(tune.ok());
    EXPECT_EQ(loadFailure(tune), c.words) << tune.statusText();
  }
  // Needs the constructor that reads from a disk: bytes already in memory cannot fail to open.
  sidTune missing(testsupport::disk(), "/nonexistent/zarc/tune.sid", testRelease);
  EXPECT_EQ(loadFailure(missing), "cannot be opened");
}

}  // namespace
