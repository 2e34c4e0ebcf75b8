/*
 * Checks that keyword edits change a loaded tune as expected and that the changes survive a save.
 * A test lists tunes as field sets, each with an edit and the outcome it should have. checkEdits
 * builds the file bytes, loads them, takes a text snapshot, applies the edit and compares the
 * snapshots, so a side effect on another snapshot item also fails the case. The last test writes
 * edited tunes and reads them back. Loading depends on the shared testRelease, which must be set
 * before a tune is constructed.
 */
#include "sidtune/my_sid_tune.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "script/version.h"
#include "support/temp_dir.h"
#include "support/tune_builder.h"
#include "support/tune_snapshot.h"

namespace {

// The collection release the tunes of these tests belong to.
Version testRelease = 0;

using namespace keyword;
using testsupport::buildTune;
using testsupport::changedItems;
using testsupport::rsidFields;
using testsupport::TuneFields;
using testsupport::tuneSnapshot;
using testsupport::writtenBytes;

// strncpy fills the rest of a slot with zeros but adds no terminator to a value of kSlotLength
// characters or more. Slots beyond the given values keep what EditFields starts with. The index is
// not checked, so the list must fit the slots.
EditFields editFields(std::vector<const char*> values) {
  EditFields fields;
  for (size_t k = 0; k < values.size(); ++k) {
    std::strncpy(fields.slot[k], values[k], EditFields::kSlotLength);
  }
  return fields;
}

// A PSID tune of three songs with texts, loaded at $1000.
TuneFields psid() {
  TuneFields fields;
  fields.songs = 3;
  fields.name = "Name";
  fields.author = "Author";
  fields.released = "1989 Group";
  return fields;
}

// Takes the fields by value, so the constants below can serve as bases for variants without being
// altered.
TuneFields change(TuneFields fields, std::function<void(TuneFields&)> how) {
  how(fields);
  return fields;
}

const TuneFields kPsid = psid();
const TuneFields kRsid = change(rsidFields(), [](TuneFields& f) { f.songs = 3; });
// Loaded at $C000 so that pages $04 to $9F lie beside the tune and can be named as free pages,
// which a tune at $1000 would overlap.
const TuneFields kHighPsid =
    change(psid(), [](TuneFields& f) { f.loadAddress = f.initAddress = 0xC000; });

struct EditCase {
  TuneFields tune;
  KeywordKind kind;
  std::vector<const char*> values;
  // The return value of applyEdit, checked apart from the changes because a refused edit may
  // already have stored its values: INITPLAY "0900,0" on the RSID tune returns false and leaves
  // init at $0900.
  bool accepted;
  // The items of the tune's snapshot that the edit changed.
  const char* changes;
};

std::string describeCase(const EditCase& c) {
  std::string text = "kind " + std::to_string(c.kind);
  for (const char* value : c.values) text += std::string(" \"") + value + "\"";
  return text;
}

void checkEdits(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    std::vector<uint8_t> bytes = buildTune(c.tune);
    mySidTune tune(bytes.data(), bytes.size(), testRelease);
    // A tune that does not load ends this helper and skips its remaining cases. The calling test
    // goes on, because a fatal assertion returns from its own function alone.
    ASSERT_TRUE(tune.ok()) << describeCase(c) << ": " << tune.statusText();
    std::string before = tuneSnapshot(tune);
    EXPECT_EQ(tune.applyEdit(editFields(c.values), c.kind), c.accepted) << describeCase(c);
    EXPECT_EQ(changedItems(before, tuneSnapshot(tune)), c.changes) << describeCase(c);
  }
}

// As long as a text field of the header, so it shows that the last character is kept.
const char* k32Characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

// TITLE, AUTHOR and RELEASED read the first, second and third slot, hence the empty strings in
// front. In CREDITS a value that begins with a star keeps its field, so "*x" leaves the title as
// it was, while " *" is stored as text and an empty value clears the field.
TEST(MySidTuneTest, TextEditsCopyTheValueAndCreditsKeepStarredFields) {
  checkEdits({
      {kPsid, kTitle, {"New title"}, true, "title=\"New title\""},
      {kPsid, kTitle, {k32Characters}, true, "title=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\""},
      {kPsid, kTitle, {" *padded "}, true, "title=\" *padded \""},
      {kPsid, kTitle, {""}, true, "title=\"\""},
      {kPsid, kAuthor, {"", "Someone"}, true, "author=\"Someone\""},
      {kPsid, kReleased, {"", "", "2024 Crew"}, true, "released=\"2024 Crew\""},
      {kPsid, kCredits, {"*", "New author", "*"}, true, "author=\"New author\""},
      {kPsid, kCredits, {"T", "A", "R"}, true, "title=\"T\" author=\"A\" released=\"R\""},
      {kPsid, kCredits, {"*x", "", " *"}, true, "author=\"\" released=\" *\""},
  });
}

// Numbers are read from the start of the value and trailing text is ignored: "  2 songs" gives 2,
// which is bit 1, so song 2 alone turns to C. "$ffffffff" does not begin with a hexadecimal digit
// and reads as 0; the starting mask of 7 makes that visible as 000.
TEST(MySidTuneTest, NumberValuesAreReadAndRefusedByKind) {
  // SONGS keeps the low 16 bits, so "65537,65538" becomes 1 and 2, whereas MUSPLAYER refuses
  // 4294967297 instead of cutting it down to 1. FREEPAGES keeps the low byte, so "120,110" becomes
  // $20 and $10. Pages "4,9c" end on $9F, which suits the tune at $C000 but overlaps the one at
  // $1000.
  checkEdits({
      // SPEED: a hexadecimal mask, bit n for song n + 1.
      {kPsid, kSpeed, {"ffffffff"}, true, "speeds=CCC"},
      {kPsid, kSpeed, {"0x5"}, true, "speeds=C0C"},
      {kPsid, kSpeed, {"  2 songs"}, true, "speeds=0C0"},
      {kPsid, kSpeed, {"-1"}, true, "speeds=CCC"},
      {kPsid, kSpeed, {"1ffffffffffffffffffff"}, true, "speeds=CCC"},
      {change(kPsid, [](TuneFields& f) { f.speedMask = 7; }),
       kSpeed,
       {"$ffffffff"},
       true,
       "speeds=000"},
      {change(kPsid, [](TuneFields& f) { f.songs = 34; }),
       kSpeed,
       {"100000001"},
       true,
       "speeds=C0000000000000000000000000000000C0"},
      {kRsid, kSpeed, {"0"}, false, ""},
      {change(kRsid,
              [](TuneFields& f) {
                // With this bit an RSID tune starts from BASIC, a form the reader accepts with an
                // init address of 0. SPEED is then allowed, unlike on the plain RSID tune.
                f.flags = 0x0002;
                f.initAddress = 0;
              }),
       kSpeed,
       {"0"},
       true,
       "speeds=000"},
      // SONGS: a decimal pair, count and start song, without range checks.
      {kPsid, kSongs, {"5,2"}, true, "songs=5 start=2 speeds=00000"},
      {kPsid, kSongs, {"5"}, true, "songs=5 start=0 speeds=00000"},
      {kPsid, kSongs, {" 2 , 7"}, true, "songs=2 start=7 speeds=00"},
      {kPsid, kSongs, {"65537,65538"}, true, "songs=1 start=2 speeds=0"},
      {kPsid, kSongs, {"0x10,1"}, true, "songs=0 speeds="},
      {kPsid, kSongs, {",2"}, false, ""},
      {kPsid, kSongs, {""}, false, ""},
      // INITPLAY: a hexadecimal pair; RSID tunes must keep their rules.
      {kPsid, kInitPlay, {"2000,2003"}, true, "init=$2000 play=$2003"},
      {kPsid, kInitPlay, {"0x2000"}, true, "init=$2000 play=$0000"},
      {kPsid, kInitPlay, {"12345,$1003"}, true, "init=$2345 play=$0000"},
      {kPsid, kInitPlay, {",1003"}, false, ""},
      {kRsid, kInitPlay, {"0802,0"}, true, "init=$0802"},
      {kRsid, kInitPlay, {"0802,1003"}, false, "init=$0802 play=$1003"},
      {kRsid, kInitPlay, {"0900,0"}, false, "init=$0900"},
      // MUSPLAYER and PLAYSID: decimal 0 or 1.
      {kPsid, kMusPlayer, {"1"}, true, "mus=1"},
      {kPsid, kMusPlayer, {"1 and more"}, true, "mus=1"},
      {kPsid, kMusPlayer, {"2"}, false, ""},
      {kPsid, kMusPlayer, {"4294967297"}, false, ""},
      {kPsid, kMusPlayer, {"-1"}, false, ""},
      {change(kPsid, [](TuneFields& f) { f.flags = 0x0001; }), kMusPlayer, {"*"}, true, "mus=0"},
      {kPsid, kPlaySid, {"1"}, true, "compat=1"},
      {change(kPsid, [](TuneFields& f) { f.flags = 0x0002; }), kPlaySid, {"0"}, true, "compat=0"},
      {kPsid, kPlaySid, {"2"}, false, ""},
      {kRsid, kPlaySid, {"0"}, false, ""},
      // FREEPAGES: a hexadecimal pair of bytes, normalised and checked.
      {kPsid, kFreePages, {"ff,10"}, true, "pages=$FF+$00"},
      {kPsid, kFreePages, {"a0,0"}, true, ""},
      {kHighPsid, kFreePages, {"4,9c"}, true, "pages=$04+$9C"},
      {kPsid, kFreePages, {"4,9c"}, false, "pages=$04+$9C"},
      {kHighPsid, kFreePages, {"a0,10"}, false, "pages=$A0+$10"},
      {kHighPsid, kFreePages, {"120,110"}, true, "pages=$20+$10"},
      {kPsid, kFreePages, {""}, false, ""},
  });
}

// Words are compared whole, including case and blanks, and a kind knows its own words alone:
// "6581" is no clock and "PAL" is no SID model.
TEST(MySidTuneTest, WordValuesMustMatchExactly) {
  const TuneFields threeSids = change(kPsid, [](TuneFields& f) {
    f.version = 4;
    // Gives the three SIDs model 1, two bits for each, which version 4 reads in full. The edit to
    // 6581 leaves $01 and UNKNOWN leaves $00, so both also clear the second and third model.
    f.flags = 0x0150;
  });
  checkEdits({
      {kPsid, kClock, {"PAL"}, true, "clock=1"},
      {kPsid, kClock, {"NTSC"}, true, "clock=2"},
      {kPsid, kClock, {"EITHER"}, true, "clock=3"},
      {kPsid, kClock, {"ANY"}, true, "clock=3"},
      {change(kPsid, [](TuneFields& f) { f.flags = 0x0004; }),
       kClock,
       {"UNKNOWN"},
       true,
       "clock=0"},
      {kPsid, kClock, {"pal"}, false, ""},
      {kPsid, kClock, {"PAL "}, false, ""},
      {kPsid, kClock, {"6581"}, false, ""},
      {kPsid, kClock, {"*"}, false, ""},
      {threeSids, kSidModel, {"6581"}, true, "sid=$01"},
      {kPsid, kSidModel, {"8580"}, true, "sid=$02"},
      {kPsid, kSidModel, {"EITHER"}, true, "sid=$03"},
      {threeSids, kSidModel, {"UNKNOWN"}, true, "sid=$00"},
      {kPsid, kSidModel, {"PAL"}, false, ""},
      {kPsid, kSidModel, {" 6581"}, false, ""},
  });
}

// The slots are MUSPLAYER, PLAYSID, clock and SID model, and a star skips one. Items before the
// failing one stay applied: with "1", "2", "PAL", "6581" the MUS item is set, the 2 is refused,
// and clock and model are not touched.
TEST(MySidTuneTest, FlagsApplyItemsInOrderUntilOneFails) {
  checkEdits({
      {kPsid, kFlags, {"*", "*", "NTSC", "*"}, true, "clock=2"},
      {kPsid, kFlags, {"1", "1", "PAL", "8580"}, true, "clock=1 mus=1 compat=1 sid=$02"},
      {kPsid, kFlags, {"1", "2", "PAL", "6581"}, false, "mus=1"},
      {kPsid, kFlags, {"*", "*", "*", "*"}, true, ""},
      {kPsid, kFlags, {"0", "0", "UNKNOWN", "pal"}, false, ""},
      {kRsid, kFlags, {"1", "0", "PAL", "6581"}, false, "mus=1"},
  });
}

// The fix raises the load address by 2 and drops two data bytes, whatever they hold. With fewer
// than two bytes it is refused and changes nothing.
TEST(MySidTuneTest, FixLoadSkipsTheSecondLoadAddressUnlessTooLittleDataIsLeft) {
  checkEdits({
      {change(kPsid,
              [](TuneFields& f) {
                // Low byte first this reads $1002, the load address plus 2. Once the two bytes are
                // gone, the snapshot's fixload item becomes 0.
                f.data = {0x02, 0x10, 0x60};
              }),
       kFixLoad,
       {},
       true,
       "load=$1002 fixload=0 length=0/1 data=60"},
      {change(kPsid,
              [](TuneFields& f) {
                f.data = {0x02, 0x10};
              }),
       kFixLoad,
       {},
       true,
       "load=$1002 fixload=0 length=0/0 data="},
      {change(kPsid, [](TuneFields& f) { f.data = {0x02}; }), kFixLoad, {}, false, ""},
      {change(kPsid, [](TuneFields& f) { f.data.clear(); }), kFixLoad, {}, false, ""},
      {change(kPsid,
              [](TuneFields& f) {
                // Adding 2 to $FFFF wraps within 16 bits to $0001.
                f.loadAddress = f.initAddress = 0xFFFF;
                f.data.assign(2, 0);
              }),
       kFixLoad,
       {},
       true,
       "load=$0001 length=0/0 data="},
  });
}

TEST(MySidTuneTest, FixLoadIsRefusedWhenTheTuneAsSavedWouldNotLoad) {
  Version saved = testRelease;
  // Free pages are checked from release 3.9 on, so the last case needs this value.
  testRelease = 39;
  checkEdits({
      // An init of 0 reads as the load address, which the fix leaves behind.
      {change(kRsid, [](TuneFields& f) { f.initAddress = 0; }),
       kFixLoad,
       {},
       false,
       "load=$0803 length=0/1 data=EA"},
      {change(kRsid, [](TuneFields& f) { f.initAddress = 0x0803; }),
       kFixLoad,
       {},
       true,
       "load=$0803 length=0/1 data=EA"},
      // The data's first page moves into the free pages.
      {change(kPsid,
              [](TuneFields& f) {
                // The fix moves the load address to $1000, and its page $10 is the one free page
                // named below.
                f.loadAddress = f.initAddress = 0x0FFE;
                f.freePageStart = 0x10;
                f.freePageCount = 1;
              }),
       kFixLoad,
       {},
       false,
       "load=$1000 length=0/1 data=EA"},
  });
  testRelease = saved;
}

// The values would be valid for FLAGS, so the refusal comes from the kind.
TEST(MySidTuneTest, KindsThatAreNoTuneEditsAreRefused) {
  for (KeywordKind kind : {kDelete, kMove, kReplace, kMkdir, kCopyright, kNone, 100u}) {
    checkEdits({{kPsid, kind, {"1", "1", "PAL", "6581"}, false, ""}});
  }
}

TEST(MySidTuneTest, TuneThatFailedToLoadTakesEditsButIsNotSaved) {
  testRelease = 39;
  mySidTune missing(testsupport::disk(), static_cast<const char*>(nullptr), testRelease);
  EXPECT_TRUE(missing.applyEdit(editFields({"1000,1003"}), kInitPlay));
  EXPECT_TRUE(missing.applyEdit(editFields({}), kFixLoad));
  EXPECT_FALSE(missing.saveToFile(testsupport::disk(), "never-written.sid", true));

  // A refused RSID file has already taken its compatibility, so SPEED stays
  // refused.
  std::vector<uint8_t> bytes =
      buildTune(change(kRsid, [](TuneFields& f) { f.loadAddress = f.initAddress = 0x07E7; }));
  // $07E7 is one below the lowest load address accepted for RSID tunes.
  mySidTune refused(bytes.data(), bytes.size(), testRelease);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.applyEdit(editFields({"1"}), kSpeed));
}

// What the edits change reaches the file as far as the header version and
// the collection's release let it.
TEST(MySidTuneTest, SavedEditsReadBackFromRelease39AndFlagsDropBefore) {
  // The expected changes are between the tune as first loaded and the saved file read again. SONGS
  // "0,9" is accepted as an edit, yet it comes back as one song that starts with song 1.
  struct {
    Version release;
    KeywordKind kind;
    std::vector<const char*> values;
    const char* changesAfterReload;
  } const cases[] = {
      {39, kTitle, {k32Characters}, "title=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\""},
      {39, kSongs, {"5,2"}, "songs=5 start=2 speeds=00000"},
      {39, kSongs, {"0,9"}, "songs=1 speeds=0"},
      {39, kSpeed, {"6"}, "speeds=0CC"},
      {39, kInitPlay, {"1001,1002"}, "init=$1001 play=$1002"},
      // The MUS flag reads back as both clocks.
      {39, kFlags, {"1", "1", "NTSC", "8580"}, "clock=3 mus=1 compat=1 sid=$02"},
      {39, kFlags, {"0", "1", "NTSC", "8580"}, "clock=2 compat=1 sid=$02"},
      {39, kFreePages, {"20,10"}, "pages=$20+$10"},
      {38, kFlags, {"1", "1", "NTSC", "8580"}, "clock=3 mus=1"},
      {38, kFreePages, {"20,10"}, ""},
  };
  for (const auto& c : cases) {
    // The original and the reloaded tune share one release; otherwise the comparison would also
    // show what another release makes of the header.
    testRelease = c.release;
    std::vector<uint8_t> bytes = buildTune(kPsid);
    mySidTune tune(bytes.data(), bytes.size(), testRelease);
    std::string before = tuneSnapshot(tune);
    ASSERT_TRUE(tune.applyEdit(editFields(c.values), c.kind));
    std::vector<uint8_t> saved = writtenBytes(tune);
    mySidTune reloaded(saved.data(), saved.size(), testRelease);
    EXPECT_EQ(changedItems(before, tuneSnapshot(reloaded)), c.changesAfterReload)
        << "release " << c.release << ", kind " << c.kind;
  }
}

}  // namespace
