/*
 * Checks how PSID and RSID headers are read, refused, decoded and written back. Cases take default
 * fields, change a few and turn them into file bytes with buildTune. HeaderProbe hands the bytes
 * straight to the header reader to get its message, while the decode and save tests load a
 * mySidTune and compare snapshot items or whole files. Both take testRelease when constructed, so
 * it must be set first. File sizes in the cases add up from a header of 118 bytes in versions 0
 * and 1 or 124 from version 2 on, two bytes for a load address in front of the data, and the data.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "script/version.h"
#include "sidtune/my_sid_tune.h"
#include "support/temp_dir.h"
#include "support/tune_builder.h"
#include "support/tune_snapshot.h"

namespace {

// The collection release the tunes of these tests belong to.
Version testRelease = 0;

using testsupport::buildTune;
using testsupport::changedItems;
using testsupport::putU16BE;
using testsupport::rsidFields;
using testsupport::songSpeedsText;
using testsupport::TuneFields;
using testsupport::tuneSnapshot;
using testsupport::writtenBytes;

// Exposes the header reader, whose messages the loader hides behind "N/A".
class HeaderProbe : public sidTune {
 public:
  // The null file name leaves the object without a tune, so read() starts from a state no header
  // has touched.
  HeaderProbe() : sidTune(testsupport::disk(), nullptr, testRelease) {}
  // "accepted", the message left in formatText, or "(none)".
  std::string read(const std::vector<uint8_t>& bytes) {
    if (readHeader(bytes.data(), bytes.size())) return "accepted";
    // A null formatText is a refusal without a message, as for input of five bytes or less.
    return info_.formatText != nullptr ? info_.formatText : "(none)";
  }
};

// Gives the item list that changedItems compares, so the strings in the decode table name the
// differing items in this order.
std::string fieldsAndSpeeds(const sidTune& tune) {
  return describe(tune.info()) + " " + songSpeedsText(tune);
}

// A new probe for each call keeps the message of an earlier header from passing as the result of
// this one.
std::string readHeaderOf(const std::vector<uint8_t>& bytes) { return HeaderProbe().read(bytes); }

// A std::string carries its length, so "PSID\0\1" built with length 6 keeps its zero byte.
std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The function comes first so that the base can be left out. The base is copied, which lets cases
// share one without altering it.
TuneFields with(std::function<void(TuneFields&)> change, TuneFields fields = TuneFields()) {
  change(fields);
  return fields;
}

// A PSID tune of dataLength bytes at load whose header names the free pages.
std::vector<uint8_t> tuneWithFreePages(uint16_t load, uint8_t start, uint8_t count,
                                       size_t dataLength = 3) {
  return buildTune(with([&](TuneFields& f) {
    // Init equals load, so it lies on the first data byte and cannot be the cause of a refusal.
    f.loadAddress = f.initAddress = load;
    f.freePageStart = start;
    // The range ends on start + count - 1: $04 with $9C pages ends on $9F and is accepted, while
    // one page more reaches $A0 and is refused. $F0 with $20 pages would run past $FF and is
    // refused too. With a start of $FF or a count of 0 the tune is accepted whatever the other
    // byte holds.
    f.freePageCount = count;
    // The length decides the tune's last page: 0x200 bytes at $1000 end on page $11.
    f.data.assign(dataLength, 0xEA);
  }));
}

std::vector<uint8_t> rsidTune(std::function<void(TuneFields&)> change) {
  return buildTune(with(change, rsidFields()));
}

std::vector<uint8_t> withDataOffset(std::vector<uint8_t> bytes, uint16_t dataOffset) {
  // The data offset stands at 0x06, high byte first. The data itself does not move, so the header
  // no longer matches the layout of the file.
  putU16BE(bytes, 0x06, dataOffset);
  return bytes;
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  Version release;
  const char* expected;
};

// Magic and version are checked before the length, so six bytes that claim version 5 give the
// version message and not the one for a truncated file.
TEST(PsidFormatTest, ReaderRefusesWithItsMessageInOrderAndAcceptsAtTheBoundaries) {
  const char* kTruncated = "ERROR: File is most likely truncated";
  const char* kInvalid = "ERROR: File contains invalid data";
  const char* kBadReloc = "ERROR: File contains bad reloc data";
  // Two data bytes behind the 124-byte header make 126, the shortest file the reader accepts.
  const TuneFields headerLoad = with([](TuneFields& f) {
    f.loadAddressInHeader = true;
    f.data = {0x60, 0x60};
  });
  // A data offset equal to the file length leaves no music data and is accepted when the header
  // has the load address; one more is truncated. When the load address stands in front of the
  // data, two bytes must follow the offset: in a 126-byte file 125 leaves one and is refused,
  // while 124 leaves exactly two.
  const HeaderCase cases[] = {
      {"five bytes", bytesOf(std::string("PSID\0", 5)), 39, "(none)"},
      {"six bytes of version 1", bytesOf(std::string("PSID\0\1", 6)), 39, kTruncated},
      {"PSID version 5", buildTune(with([](TuneFields& f) { f.version = 5; })), 39,
       "Unsupported PSID version"},
      {"PSID version 5 checked before length", bytesOf(std::string("PSID\0\5", 6)), 39,
       "Unsupported PSID version"},
      // The shorter version 1 header does not lower the length needed.
      {"PSID version 0 of 125 bytes", buildTune(with([](TuneFields& f) {
         f.version = 0;
         // 118 header bytes, two for the load address and these five make 125, one short of the
         // minimum.
         f.data.assign(5, 0xEA);
       })),
       39, kTruncated},
      {"PSID version 0 of 126 bytes", buildTune(with([](TuneFields& f) {
         f.version = 0;
         f.data.assign(6, 0xEA);
       })),
       39, "accepted"},
      {"PSID version 4", buildTune(with([](TuneFields& f) { f.version = 4; })), 39, "accepted"},
      {"RSID version 1", rsidTune([](TuneFields& f) { f.version = 1; }), 39,
       "Unsupported RSID version"},
      {"RSID version 5", rsidTune([](TuneFields& f) { f.version = 5; }), 39,
       "Unsupported RSID version"},
      {"unknown magic", buildTune(with([](TuneFields& f) { f.magic = "PSIX"; })), 39,
       "Unsupported file format"},
      {"125 bytes", buildTune(with([](TuneFields& f) { f.data = {0x60}; }, headerLoad)), 39,
       kTruncated},
      {"126 bytes, load address in the header", buildTune(headerLoad), 39, "accepted"},
      {"data offset one beyond the end", withDataOffset(buildTune(headerLoad), 127), 39,
       kTruncated},
      {"data offset at the end, load address in the header",
       withDataOffset(buildTune(headerLoad), 126), 39, "accepted"},
      {"one byte left for the load address",
       withDataOffset(buildTune(with([](TuneFields& f) { f.data.clear(); })), 125), 39, kTruncated},
      {"load address exactly fills the file",
       buildTune(with([](TuneFields& f) { f.data.clear(); })), 39, "accepted"},
      {"RSID load address in the header",
       rsidTune([](TuneFields& f) { f.loadAddressInHeader = true; }), 39, kInvalid},
      {"RSID play address", rsidTune([](TuneFields& f) { f.playAddress = 0x0803; }), 39, kInvalid},
      {"RSID speed mask", rsidTune([](TuneFields& f) { f.speedMask = 1; }), 39, kInvalid},
      {"RSID BASIC with an init address", rsidTune([](TuneFields& f) { f.flags = 0x0002; }), 39,
       kInvalid},
      {"RSID BASIC without init address", rsidTune([](TuneFields& f) {
         f.flags = 0x0002;
         // A tune started from BASIC has to have init 0. The case before this one keeps the
         // default init address and is refused for it.
         f.initAddress = 0;
       }),
       39, "accepted"},
      {"RSID BASIC loaded at $07E7", rsidTune([](TuneFields& f) {
         f.flags = 0x0002;
         f.initAddress = 0;
         // One below the lowest RSID load address, which holds for tunes started from BASIC as
         // well.
         f.loadAddress = 0x07E7;
       }),
       39, kInvalid},
      {"RSID loaded at $07E7", rsidTune([](TuneFields& f) {
         f.loadAddress = 0x07E7;
         // With 0 the init address follows the load address, so the load address alone causes the
         // refusal.
         f.initAddress = 0;
       }),
       39, kInvalid},
      {"RSID loaded at $07E8", rsidTune([](TuneFields& f) {
         f.loadAddress = 0x07E8;
         f.initAddress = 0;
       }),
       39, "accepted"},
      {"RSID init at $A000", rsidTune([](TuneFields& f) {
         // The data covers $9FFF to $A001, so init at $A000 lies inside it and is refused for its
         // address range alone.
         f.loadAddress = 0x9FFF;
         f.initAddress = 0xA000;
       }),
       39, kInvalid},
      {"RSID init at $C000",
       rsidTune([](TuneFields& f) { f.loadAddress = f.initAddress = 0xC000; }), 39, "accepted"},
      {"RSID init at $D000", rsidTune([](TuneFields& f) {
         // As at $A000, the data starts one byte lower so that init lies inside it.
         f.loadAddress = 0xCFFF;
         f.initAddress = 0xD000;
       }),
       39, kInvalid},
      {"RSID init below the data", rsidTune([](TuneFields& f) { f.initAddress = 0x0800; }), 39,
       kInvalid},
      {"RSID init at the last data byte", rsidTune([](TuneFields& f) { f.initAddress = 0x0803; }),
       39, "accepted"},
      {"RSID init behind the data", rsidTune([](TuneFields& f) { f.initAddress = 0x0804; }), 39,
       kInvalid},
      {"RSID without music data", rsidTune([](TuneFields& f) { f.data.clear(); }), 39, kInvalid},
      {"free pages $04-$9F beside the tune", tuneWithFreePages(0xC000, 0x04, 0x9C), 39, "accepted"},
      {"free pages reaching $A0", tuneWithFreePages(0xC000, 0x04, 0x9D), 39, kBadReloc},
      {"free pages past $FF", tuneWithFreePages(0x1000, 0xF0, 0x20), 39, kBadReloc},
      {"free pages from $03", tuneWithFreePages(0x1000, 0x03, 0x01), 39, kBadReloc},
      {"free pages from $A0", tuneWithFreePages(0x1000, 0xA0, 0x01), 39, kBadReloc},
      {"free pages from $C0", tuneWithFreePages(0x1000, 0xC0, 0x01), 39, "accepted"},
      {"free pages from $D0", tuneWithFreePages(0x1000, 0xD0, 0x01), 39, kBadReloc},
      {"free pages start $FF", tuneWithFreePages(0x1000, 0xFF, 0x10), 39, "accepted"},
      {"no free pages", tuneWithFreePages(0x1000, 0xA0, 0x00), 39, "accepted"},
      {"free pages on the tune's first page", tuneWithFreePages(0x1000, 0x10, 0x01), 39, kBadReloc},
      {"free pages on the tune's last page", tuneWithFreePages(0x1000, 0x11, 0x01, 0x200), 39,
       kBadReloc},
      {"free pages behind the tune's last page", tuneWithFreePages(0x1000, 0x12, 0x01, 0x200), 39,
       "accepted"},
      {"free pages inside the tune, touching neither end",
       tuneWithFreePages(0x1000, 0x11, 0x01, 0x300), 39, "accepted"},
      {"bad free pages before release 3.9", tuneWithFreePages(0x1000, 0x03, 0x01), 38, "accepted"},
  };
  for (const HeaderCase& c : cases) {
    // Must come before readHeaderOf, whose probe takes the release on construction. The last case
    // is accepted under 38 although the same free pages are refused under 39.
    testRelease = c.release;
    EXPECT_EQ(readHeaderOf(c.bytes), c.expected) << c.name;
  }
}

TEST(PsidFormatTest, EveryHeaderShorterThan126BytesIsRefused) {
  testRelease = 39;
  // The plain tune has 129 bytes, so each prefix is a valid file that was merely cut.
  const std::vector<uint8_t> valid = buildTune(TuneFields());
  for (size_t length = 0; length < 126; ++length) {
    std::vector<uint8_t> prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
    // Six bytes hold the magic and the version, the least the reader needs before it leaves a
    // message.
    EXPECT_EQ(readHeaderOf(prefix), length <= 5 ? "(none)" : "ERROR: File is most likely truncated")
        << length << " bytes";
  }
}

struct DecodeCase {
  const char* name;
  TuneFields fields;
  // Items not named here must equal those of the plain tune, so an empty string states that the
  // changed fields have no effect.
  const char* changes;
};

// What the reader makes of a header, stated as the difference to a plain
// version 2 PSID tune.
TEST(PsidFormatTest, ReaderDecodesFieldsByVersion) {
  testRelease = 39;
  // In the flags bit 0 is MUS, bit 1 is PlaySID (BASIC in RSID tunes), bits 2 and 3 are the clock,
  // and each SID model takes two bits from bit 4 on. 0x0006 is thus PlaySID with clock 1, and
  // 0x0008 is clock 2.
  const DecodeCase cases[] = {
      {"MUS flag implies both clocks", with([](TuneFields& f) { f.flags = 0x0001; }),
       "clock=3 mus=1"},
      {"PlaySID flag and PAL", with([](TuneFields& f) { f.flags = 0x0006; }), "clock=1 compat=1"},
      {"NTSC", with([](TuneFields& f) { f.flags = 0x0008; }), "clock=2"},
      {"version 2 reads the first SID model only", with([](TuneFields& f) { f.flags = 0x03F0; }),
       "sid=$03"},
      {"version 3 adds the second SID model", with([](TuneFields& f) {
         f.version = 3;
         // Sets three SID models to 3. Version 2 reads the first pair and gets $03, version 3
         // reads two and gets $0F, version 4 reads three and gets $3F.
         f.flags = 0x03F0;
       }),
       "v3 sid=$0F"},
      {"version 4 adds the third SID model", with([](TuneFields& f) {
         f.version = 4;
         f.flags = 0x03F0;
       }),
       "v4 sid=$3F"},
      {"reserved flag bits are ignored", with([](TuneFields& f) { f.flags = 0xFC00; }), ""},
      {"version 2 ignores the extra SID bytes", with([](TuneFields& f) {
         f.secondSid = 0x42;
         f.thirdSid = 0x50;
       }),
       ""},
      {"version 3 keeps the extra SID bytes", with([](TuneFields& f) {
         f.version = 3;
         f.secondSid = 0x42;
         f.thirdSid = 0x50;
       }),
       "v3 extra=$4250"},
      {"free pages", with([](TuneFields& f) {
         // The plain tune lies on page $10, where these free pages begin, so it has to move away.
         f.loadAddress = f.initAddress = 0xC000;
         f.freePageStart = 0x10;
         f.freePageCount = 0x20;
       }),
       "load=$C000 init=$C000 pages=$10+$20"},
      {"free pages start $FF drops the count", with([](TuneFields& f) {
         f.freePageStart = 0xFF;
         f.freePageCount = 0x20;
       }),
       "pages=$FF+$00"},
      {"no free pages drops the start", with([](TuneFields& f) { f.freePageStart = 0xA0; }), ""},
      // The two bytes where a version 2 header keeps its flags belong to the
      // data here: they would read as the MUS flag and second-SID bits.
      {"version 1 has no flags", with([](TuneFields& f) {
         f.version = 1;
         f.loadAddress = f.initAddress = 0x0301;
         // Eight bytes bring the file to 118 + 2 + 8 = 128. The default three would make 123,
         // below the minimum of 126.
         f.data.assign(8, 0xEA);
       }),
       "load=$0301 init=$0301 length=128/8"},
      {"version 0 reads as version 1", with([](TuneFields& f) {
         f.version = 0;
         f.data.assign(8, 0xEA);
       }),
       "length=128/8"},
      {"load address in the header", with([](TuneFields& f) { f.loadAddressInHeader = true; }),
       "length=127/3"},
      {"init address 0 starts at the load address", with([](TuneFields& f) { f.initAddress = 0; }),
       ""},
      {"RSID", rsidFields(), "RSID load=$0801 init=$0801 play=$0000 compat=2 speeds=C"},
      {"RSID started from BASIC keeps init 0",
       with(
           [](TuneFields& f) {
             f.flags = 0x0002;
             // Here 0 stays 0 and is not replaced by the load address, and the compatibility reads
             // as 3 where a plain RSID tune has 2.
             f.initAddress = 0;
           },
           rsidFields()),
       "RSID load=$0801 init=$0000 play=$0000 compat=3 speeds=C"},
      {"texts stop at a zero byte, 32 bytes need none", with([](TuneFields& f) {
         // The explicit length of 7 puts "junk" into the field behind the zero byte.
         f.name = std::string("AB\0junk", 7);
         f.author = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
       }),
       "title=\"AB\" author=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\""},
      {"songs and start song", with([](TuneFields& f) {
         f.songs = 3;
         f.startSong = 2;
         // 5 is binary 101, so songs 1 and 3 read as C and song 2 as 0.
         f.speedMask = 5;
       }),
       "songs=3 start=2 speeds=C0C"},
  };
  const std::vector<uint8_t> plainBytes = buildTune(TuneFields());
  mySidTune plain(plainBytes.data(), plainBytes.size(), testRelease);
  for (const DecodeCase& c : cases) {
    std::vector<uint8_t> bytes = buildTune(c.fields);
    mySidTune tune(bytes.data(), bytes.size(), testRelease);
    EXPECT_EQ(changedItems(fieldsAndSpeeds(plain), fieldsAndSpeeds(tune)), c.changes) << c.name;
  }
}

struct SaveCase {
  const char* name;
  Version release;
  TuneFields input;
  // Goes through buildTune like the input, so the comparison covers the whole file byte by byte.
  TuneFields expected;
};

// Every tune is written back in one form: a 124-byte header of version 2 or
// later with the load address in front of the data.
TEST(PsidFormatTest, LoadAndSaveWritesTheNormalisedHeader) {
  // Versions 0 and 1 have the shorter header and need the longer data to reach 126 bytes. The
  // expected version 2 file carries the same eight bytes.
  auto longTune = [](TuneFields f) {
    f.data.assign(8, 0xEA);
    return f;
  };
  const TuneFields v4 = with([](TuneFields& f) {
    f.version = 4;
    // Keeps the tune clear of the free pages $10 to $2F.
    f.loadAddress = f.initAddress = 0xC000;
    // Sets the PlaySID bit, both clock bits and the three SID models but not MUS. The case for
    // release 3.8 adds MUS and expects it to be the one flag that remains.
    f.flags = 0x03FE;
    f.freePageStart = 0x10;
    f.freePageCount = 0x20;
  });
  const SaveCase cases[] = {
      {"version 1 becomes version 2", 39,
       with([](TuneFields& f) { f.version = 1; }, longTune(TuneFields())), longTune(TuneFields())},
      {"version 0 becomes version 2", 39,
       with([](TuneFields& f) { f.version = 0; }, longTune(TuneFields())), longTune(TuneFields())},
      {"the load address moves in front of the data", 39,
       with([](TuneFields& f) { f.loadAddressInHeader = true; }), TuneFields()},
      {"the speed mask keeps the bits of existing songs", 39, with([](TuneFields& f) {
         f.songs = 3;
         // The low three bits are 010, so song 2 alone is marked. The higher bits belong to no
         // song and are written as zero, which leaves 2.
         f.speedMask = 0xFFFFFFFA;
       }),
       with([](TuneFields& f) {
         f.songs = 3;
         f.speedMask = 2;
       })},
      {"the speed mask of 40 songs covers the first 32", 39, with([](TuneFields& f) {
         f.songs = 40;
         // Bits 0 and 31 belong to songs 1 and 32, the two ends of what the mask can hold; songs
         // 33 to 40 must not disturb them.
         f.speedMask = 0x80000001;
       }),
       with([](TuneFields& f) {
         f.songs = 40;
         f.speedMask = 0x80000001;
       })},
      {"more than 256 songs become 256", 39, with([](TuneFields& f) { f.songs = 300; }),
       with([](TuneFields& f) { f.songs = 256; })},
      {"no songs become one", 39, with([](TuneFields& f) { f.songs = 0; }), TuneFields()},
      {"a start song beyond the count becomes 1", 39, with([](TuneFields& f) {
         f.songs = 3;
         f.startSong = 4;
       }),
       with([](TuneFields& f) { f.songs = 3; })},
      {"an init address of 0 becomes the load address", 39,
       with([](TuneFields& f) { f.initAddress = 0; }), TuneFields()},
      {"version 2 drops the extra SID bytes", 39, with([](TuneFields& f) {
         f.secondSid = 0x42;
         f.thirdSid = 0x50;
       }),
       TuneFields()},
      {"version 3 keeps the extra SID bytes", 39, with([](TuneFields& f) {
         f.version = 3;
         f.secondSid = 0x42;
         f.thirdSid = 0x50;
       }),
       with([](TuneFields& f) {
         f.version = 3;
         f.secondSid = 0x42;
         f.thirdSid = 0x50;
       })},
      {"version 4 keeps the extra SID bytes", 39, with([](TuneFields& f) {
         f.version = 4;
         f.secondSid = 0xD4;
         f.thirdSid = 0xDE;
       }),
       with([](TuneFields& f) {
         f.version = 4;
         f.secondSid = 0xD4;
         f.thirdSid = 0xDE;
       })},
      {"text bytes after a zero are cleared", 39,
       with([](TuneFields& f) { f.released = std::string("1987\0old", 8); }),
       with([](TuneFields& f) { f.released = "1987"; })},
      {"texts of 32 characters keep every byte", 39,
       with([](TuneFields& f) { f.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; }),
       with([](TuneFields& f) { f.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; })},
      {"from release 3.9 flags and free pages are kept", 39, v4, v4},
      {"from release 3.9 the MUS flag adds both clocks", 39,
       with([](TuneFields& f) { f.flags = 0x0001; }),
       with([](TuneFields& f) { f.flags = 0x000D; })},
      {"reserved flag bits are dropped", 39, with([](TuneFields& f) { f.flags = 0xFC08; }),
       with([](TuneFields& f) { f.flags = 0x0008; })},
      {"before release 3.9 only the MUS flag is kept", 38,
       with([](TuneFields& f) { f.flags |= 0x0001; }, v4),
       with(
           [](TuneFields& f) {
             f.flags = 0x0001;
             // Free pages fall away together with the other flags, while the version stays 4.
             f.freePageStart = f.freePageCount = 0;
           },
           v4)},
      {"RSID", 39, rsidFields(), rsidFields()},
      {"RSID started from BASIC", 39,
       with(
           [](TuneFields& f) {
             f.flags = 0x0002;
             f.initAddress = 0;
           },
           rsidFields()),
       with(
           [](TuneFields& f) {
             f.flags = 0x0002;
             f.initAddress = 0;
           },
           rsidFields())},
  };
  for (const SaveCase& c : cases) {
    testRelease = c.release;
    std::vector<uint8_t> bytes = buildTune(c.input);
    mySidTune tune(bytes.data(), bytes.size(), testRelease);
    // Ends the test at the first tune that is refused, since its written form would say nothing
    // about how a header is normalised.
    ASSERT_TRUE(tune.ok()) << c.name << ": " << tune.statusText();
    EXPECT_EQ(writtenBytes(tune), buildTune(c.expected)) << c.name;
  }
}

// Whatever form a tune was read in, saving and reading it again gives the
// same fields, speeds and music data, and saving again the same bytes.
TEST(PsidFormatTest, SaveAndReloadKeepsFieldsAndMusicData) {
  testRelease = 39;
  const TuneFields inputs[] = {
      TuneFields(),
      with([](TuneFields& f) {
        f.version = 1;
        f.loadAddressInHeader = true;
        f.songs = 5;
        f.startSong = 3;
        // 0x15 is binary 10101, which marks songs 1, 3 and 5.
        f.speedMask = 0x15;
        f.name = "Title";
        f.author = "Author";
        f.released = "1989 Group";
        // The load address is in the header, so ten bytes behind the 118 of version 1 make 128 and
        // pass the minimum.
        f.data.assign(10, 0x20);
      }),
      with([](TuneFields& f) {
        f.version = 4;
        f.flags = 0x03FF;
        f.secondSid = 0x42;
        f.thirdSid = 0x50;
        f.loadAddress = f.initAddress = 0xC000;
        f.freePageStart = 0x20;
        f.freePageCount = 0x40;
      }),
      with([](TuneFields& f) {
        // Loading cuts this to 256, which is why the reloaded tune is compared with the loaded one
        // and not with the input.
        f.songs = 300;
        f.speedMask = 0xF0F0F0F0;
        // Sets the data offset to 144, 20 bytes past the 124-byte header. Saving puts the data
        // right behind the header again.
        f.dataOffset = 0x90;
      }),
      with([](TuneFields& f) {
        // Begins with $1002, low byte first, which is the load address plus 2 and looks like a
        // second load address. Saving has to keep the two bytes as data.
        f.data = {0x02, 0x10, 0xEA};
      }),
      with([](TuneFields& f) { f.data.clear(); }),
      rsidFields(),
      with(
          [](TuneFields& f) {
            f.flags = 0x0002;
            f.initAddress = 0;
          },
          rsidFields()),
  };
  for (const TuneFields& input : inputs) {
    std::vector<uint8_t> bytes = buildTune(input);
    mySidTune loaded(bytes.data(), bytes.size(), testRelease);
    ASSERT_TRUE(loaded.ok()) << loaded.statusText();
    std::vector<uint8_t> saved = writtenBytes(loaded);
    mySidTune reloaded(saved.data(), saved.size(), testRelease);
    EXPECT_EQ(tuneSnapshot(reloaded), tuneSnapshot(loaded));
    // The first save already has the final form, so a second one must not change a byte, even one
    // that no snapshot item shows.
    EXPECT_EQ(writtenBytes(reloaded), saved) << tuneSnapshot(loaded);
  }
}

}  // namespace
