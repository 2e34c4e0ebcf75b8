// The tune keywords run by the built tool on tunes made by the tests: the
// header bytes the tool writes back and the error log it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/collection_fixture.h"
#include "support/powerpacker_packer.h"
#include "support/tune_builder.h"

namespace {

using testsupport::buildTune;
using testsupport::rsidFields;
using testsupport::TuneFields;

constexpr int kUpdate = 48;
const std::string kTune = "MUSICIANS/A/Adams_Bob/Tune.sid";
// The same tune as a maintainer might write it in the script.
const std::string kScriptPath = "musicians/a/ADAMS_BOB/tune.SID";
// The tool runs in the update directory, so its log names the tune from there, in the spelling on
// disk and not in the script's.
const std::string kResolved = "../" + kTune;

// The iterator pair keeps zero bytes, at which a conversion through a C string would stop.
std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A collection at `release` holding the tune, with the script written.
struct TuneRun {
  e2e::CollectionFixture collection;
  e2e::RunResult result;

  TuneRun(const std::string& tuneBytes, const std::string& script,
          const std::string& release = "5.0") {
    collection.makeCollection(kUpdate, release);
    collection.writeFile(kTune, tuneBytes);
    collection.writeScript(kUpdate, script);
    result = collection.runWithoutPrompts();
  }
  std::string tune() const { return collection.readFile(kTune); }
  std::string log() const { return collection.errorLog(kUpdate); }
};

struct TuneEditCase {
  const char* name;
  // The script; every "@" stands for the tune's path as written there.
  const char* script;
  // Functions instead of values let the table name `plain` itself or a lambda without captures,
  // and the fields are built only when the test runs.
  TuneFields (*before)();
  // The tune as it must be saved: always version 2 or more, the load address
  // in front of the data.
  TuneFields (*after)();
};

// "TITLE\n@\nNew Title\n" becomes the keyword, the path in the script's odd letter case, and the
// title. A script in these tables therefore cannot contain an "@" of its own.
std::string withPath(const char* script) {
  std::string text;
  for (const char* c = script; *c != '\0'; ++c) {
    if (*c == '@') {
      text += kScriptPath;
    } else {
      text += *c;
    }
  }
  return text;
}

// The common starting point. A case changes just the fields its keyword should change, so a
// keyword that also touched another one would fail the comparison.
TuneFields plain() {
  TuneFields fields;
  fields.name = "Old Name";
  fields.author = "Old Author";
  fields.released = "1986 Old";
  return fields;
}

// The names become parts of gtest test names, so they must be unique and consist of letters and
// digits.
const TuneEditCase kEdits[] = {
    {"Title", "TITLE\n@\nNew Title\n", plain,
     [] {
       TuneFields f = plain();
       f.name = "New Title";
       return f;
     }},
    {"Author", "AUTHOR\n@\nNew Author\n", plain,
     [] {
       TuneFields f = plain();
       f.author = "New Author";
       return f;
     }},
    {"Released", "RELEASED\n@\n1988 New\n", plain,
     [] {
       TuneFields f = plain();
       f.released = "1988 New";
       return f;
     }},
    {"CopyrightBelowRelease51IsAReleasedEntry", "COPYRIGHT\n@\n1989 New\n", plain,
     [] {
       TuneFields f = plain();
       f.released = "1989 New";
       return f;
     }},
    {"TwoEntriesUnderOneKeywordActInTurn", "TITLE\n@\nFirst\n@\nSecond\n", plain,
     [] {
       // The second path has no keyword line before it: TITLE stays in force, and the later title
       // replaces the earlier one.
       TuneFields f = plain();
       f.name = "Second";
       return f;
     }},
    {"CreditsWithStarsChangeOnlyTheOtherTexts", "CREDITS\n@\n*\nNew Author\n*\n", plain,
     [] {
       // The three lines are title, author and released text in this order, and a star keeps the
       // text already there.
       TuneFields f = plain();
       f.author = "New Author";
       return f;
     }},
    {"Speed", "SPEED\n@\nffffffff\n",
     [] {
       TuneFields f = plain();
       f.songs = 3;
       return f;
     },
     [] {
       // Of the 32 bits given, only those of existing songs are saved: three songs leave the
       // lowest three bits, 7.
       TuneFields f = plain();
       f.songs = 3;
       f.speedMask = 7;
       return f;
     }},
    {"Songs", "SONGS\n@\n5,2\n", plain,
     [] {
       TuneFields f = plain();
       f.songs = 5;
       f.startSong = 2;
       return f;
     }},
    {"FixLoadDropsTheSecondLoadAddress", "FIXLOAD\n@\n",
     [] {
       TuneFields f = plain();
       f.data = {0x02, 0x10, 0xA9, 0x00, 0x60};
       return f;
     },
     [] {
       // The first two data bytes, 02 10, are an address with the low byte first, 0x1002. They
       // leave the data and become the load address; the other three bytes stay.
       TuneFields f = plain();
       f.loadAddress = 0x1002;
       f.data = {0xA9, 0x00, 0x60};
       return f;
     }},
    {"InitPlay", "INITPLAY\n@\n2000,2003\n", plain,
     [] {
       // The script's addresses are hexadecimal without a prefix.
       TuneFields f = plain();
       f.initAddress = 0x2000;
       f.playAddress = 0x2003;
       return f;
     }},
    {"MusPlayer", "MUSPLAYER\n@\n1\n", plain,
     [] {
       TuneFields f = plain();
       f.flags = 0x0001;
       return f;
     }},
    {"PlaySid", "PLAYSID\n@\n1\n", plain,
     [] {
       TuneFields f = plain();
       f.flags = 0x0002;
       return f;
     }},
    {"Clock", "CLOCK\n@\nNTSC\n", plain,
     [] {
       TuneFields f = plain();
       // The clock has two bits of the flags, 0x0004 for PAL and 0x0008 for NTSC.
       f.flags = 0x0008;
       return f;
     }},
    {"SidModel", "SIDMODEL\n@\n8580\n", plain,
     [] {
       TuneFields f = plain();
       // The model's two bits follow those of the clock: 0x0010 for 6581 and 0x0020 for 8580.
       f.flags = 0x0020;
       return f;
     }},
    {"FreePages", "FREEPAGES\n@\nc0,10\n", plain,
     [] {
       TuneFields f = plain();
       // Both numbers are hexadecimal, so "10" means sixteen pages.
       f.freePageStart = 0xC0;
       f.freePageCount = 0x10;
       return f;
     }},
    {"FlagsWithAStarKeepThatItem", "FLAGS\n@\n1\n*\nPAL\n6581\n",
     [] {
       TuneFields f = plain();
       f.flags = 0x0002;
       return f;
     },
     [] {
       // The lines set, in turn, the MUS player bit, keep the PlaySID bit 0x0002 that the tune
       // already had, and set PAL and 6581. Together that is 0x0017.
       TuneFields f = plain();
       f.flags = 0x0001 | 0x0002 | 0x0004 | 0x0010;
       return f;
     }},
    {"AVersion1TuneIsSavedInTheCurrentForm", "TITLE\n@\nNew Title\n",
     [] {
       // Version 1 headers are shorter; the file still needs 126 bytes.
       TuneFields f = plain();
       f.version = 1;
       f.loadAddressInHeader = true;
       // A version 1 header has 118 bytes, so 16 bytes of data bring the file to 134, above that
       // minimum.
       f.data.assign(16, 0xEA);
       return f;
     },
     [] {
       TuneFields f = plain();
       f.name = "New Title";
       f.data.assign(16, 0xEA);
       return f;
     }},
};

// gtest finds this by the argument's type, so it must stay in the same namespace. Without it a
// failure would print the raw bytes of the struct.
void PrintTo(const TuneEditCase& c, std::ostream* out) { *out << c.name; }

class TuneEditTest : public testing::TestWithParam<TuneEditCase> {};

TEST_P(TuneEditTest, RewritesTheHeaderInPlace) {
  const TuneEditCase& c = GetParam();
  TuneRun run(bytesOf(buildTune(c.before())), withPath(c.script));
  EXPECT_EQ(run.log(), "");
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  // The whole file is compared, so a stray change to another header field or to the music data
  // fails too.
  EXPECT_EQ(run.tune(), bytesOf(buildTune(c.after())));
}

INSTANTIATE_TEST_SUITE_P(Keywords, TuneEditTest, testing::ValuesIn(kEdits),
                         [](const testing::TestParamInfo<TuneEditCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TuneCommandTest, APackedTuneIsSavedUnpacked) {
  TuneFields after = plain();
  after.name = "Unpacked";
  // The input is packed, but the expected file is the plain build of the edited fields: the tool
  // must unpack to edit and must not pack again.
  std::vector<uint8_t> packed =
      testsupport::packPowerPacker(buildTune(plain()), testsupport::PowerPackerLevel::kBest);
  TuneRun run(bytesOf(packed), withPath("TITLE\n@\nUnpacked\n"));
  EXPECT_EQ(run.log(), "");
  EXPECT_EQ(run.tune(), bytesOf(buildTune(after)));
}

TEST(TuneCommandTest, CopyrightFromRelease51OnChangesNothing) {
  std::string tune = bytesOf(buildTune(plain()));
  // Two entries show that each value line is still passed over: one taken for a path would be a
  // missing tune and appear in the log.
  TuneRun run(tune, withPath("COPYRIGHT\n@\n1989 New\n@\n1990 New\n"), "5.1");
  EXPECT_EQ(run.log(), "");
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.tune(), tune);
}

// Every kind passes over exactly its own value lines when the tune is
// missing, so the DELETE entry behind it still runs.
TEST(TuneCommandTest, AMissingTuneSkipsExactlyItsValueLines) {
  const struct {
    const char* keyword;
    int valueLines;
    const char* label;
  } kKinds[] = {
      {"TITLE", 1, "TITLE: "},         {"AUTHOR", 1, "AUTHOR: "},
      {"RELEASED", 1, "COPYRIGHT: "},  {"SPEED", 1, "UNKNOWN: "},
      {"SONGS", 1, "UNKNOWN: "},       {"CREDITS", 3, "CREDITS: "},
      {"FIXLOAD", 0, "FIXLOAD: "},     {"INITPLAY", 1, "INITPLAY: "},
      {"MUSPLAYER", 1, "MUSPLAYER: "}, {"PLAYSID", 1, "PLAYSID: "},
      {"CLOCK", 1, "CLOCK: "},         {"SIDMODEL", 1, "SIDMODEL: "},
      {"FREEPAGES", 1, "FREEPAGES: "}, {"FLAGS", 4, "FLAGS: "},
      {"COPYRIGHT", 1, "COPYRIGHT: "},
  };
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.keyword);
    std::string script = std::string(kind.keyword) + "\nMUSICIANS/None.sid\n";
    // The value lines name an existing file that is no tune, so a wrong count shows either way.
    // For TITLE the script is TITLE, None, Victim, DELETE, Victim: skipping no line would try
    // Victim as a tune and log more, while skipping two would swallow DELETE and leave the file in
    // place.
    for (int i = 0; i < kind.valueLines; ++i) script += "MUSICIANS/Victim.sid\n";
    script += "DELETE\nMUSICIANS/Victim.sid\n";
    e2e::CollectionFixture collection;
    collection.makeCollection(kUpdate, "5.0");
    collection.writeFile("MUSICIANS/Victim.sid", "x");
    collection.writeScript(kUpdate, script);
    e2e::RunResult result = collection.runWithoutPrompts();
    EXPECT_EQ(collection.errorLog(kUpdate), std::string("Line 2, ") + kind.label +
                                                "File not found or permission denied.\n"
                                                "    MUSICIANS/None.sid\n");
    EXPECT_FALSE(collection.exists("MUSICIANS/Victim.sid"));
    // One logged error is enough for this status, although the DELETE succeeded.
    EXPECT_EQ(result.status, 255);
  }
}

struct TuneFailureCase {
  const char* name;
  const char* script;
  std::string tune;
  // The whole log, with "@" for the resolved tune path.
  const char* log;
  // The tune as it must be left; empty when it must stay as it was.
  std::string savedTune;
  const char* release;
};

// The counterpart of withPath for expected logs, where the tune appears under its resolved path.
std::string withResolved(const char* log) {
  std::string text;
  for (const char* c = log; *c != '\0'; ++c) {
    if (*c == '@') {
      text += kResolved;
    } else {
      text += *c;
    }
  }
  return text;
}

std::vector<TuneFailureCase> failureCases() {
  // This and the next helper give the bytes of the plain tune with a single text replaced, for
  // cases that save something despite a message.
  auto titled = [](const std::string& name) {
    TuneFields f = plain();
    f.name = name;
    return bytesOf(buildTune(f));
  };
  auto authored = [](const std::string& author) {
    TuneFields f = plain();
    f.author = author;
    return bytesOf(buildTune(f));
  };
  std::string tune = bytesOf(buildTune(plain()));
  TuneFields shortData = plain();
  // One byte is too short to hold the two-byte address that FIXLOAD takes from the data.
  shortData.data = {0x60};
  std::string rsid = bytesOf(buildTune(rsidFields()));
  // The first 32 of these 40 characters, up to "Too", are what a credit field can hold.
  const std::string longTitle = "A Title Of Forty Characters, Too Long!!!";
  // A complaint about a text carries the number of its own line, 3 or 4 here, or 0 when the script
  // has already ended; failures to load, change or save the tune carry the path's line, 2. A blank
  // text is reported and still saved, whereas a refused value leaves the file alone. Values are
  // matched by letter case: "pal" is refused where "PAL" is accepted.
  return {
      {"ATooLongTitleIsCut", "TITLE\n@\nA Title Of Forty Characters, Too Long!!!\n", tune,
       "Line 3, TITLE: SID credit string too long.\n    @\n", titled(longTitle.substr(0, 32)),
       "5.0"},
      {"ATitleOfExactly32CharactersFits", "TITLE\n@\nThirty-Two Characters, Exactly!!\n", tune, "",
       titled("Thirty-Two Characters, Exactly!!"), "5.0"},
      {"ABlankTitleIsReportedAndSet", "TITLE\n@\n   \n", tune,
       "Line 3, TITLE: Premature end of update script?\n    @\n", titled("   "), "5.0"},
      {"AScriptEndingAfterThePathSetsAnEmptyTitle", "TITLE\n@", tune,
       "Line 0, TITLE: Premature end of update script?\n    @\n", titled(""), "5.0"},
      {"ABlankCreditsLineIsReported", "CREDITS\n@\n*\n\n*\n", tune,
       "Line 4, CREDITS: Premature end of update script?\n    @\n", authored(""), "5.0"},
      {"AFlagsLineIsCutWithoutAMessage",
       "FLAGS\n@\n*\n*\n*\n* and a note longer than thirty-two characters\n", tune, "", tune,
       "5.0"},
      {"AFileThatIsNoTuneIsLeftAlone", "TITLE\n@\nNew\n", "just some text\n",
       "Line 2, TITLE: Could not load sidtune file.\n    @\n"
       "Line 2, TITLE: Could not save sidtune file.\n    @\n",
       "", "5.0"},
      {"ARefusedValueSavesNothing", "CLOCK\n@\npal\n", tune,
       "Line 2, CLOCK: Problem writing new sidtune info.\n    @\n", "", "5.0"},
      {"SpeedOfAnRsidTuneIsRefused", "SPEED\n@\n1\n", rsid,
       "Line 2, UNKNOWN: Problem writing new sidtune info.\n    @\n", "", "5.0"},
      {"FixLoadNeedsTwoBytesOfMusicData", "FIXLOAD\n@\n", bytesOf(buildTune(shortData)),
       "Line 2, FIXLOAD: Problem writing new sidtune info.\n    @\n", "", "5.0"},
      // The init address would fall below the new load address: the tool
      // could not load what it saved.
      {"FixLoadOfAnRsidTuneStartingAtItsLoadAddressIsRefused", "FIXLOAD\n@\n", rsid,
       "Line 2, FIXLOAD: Problem writing new sidtune info.\n    @\n", "", "5.0"},
  };
}

TEST(TuneCommandTest, FailuresAreLoggedAndNothingBrokenIsSaved) {
  for (const TuneFailureCase& c : failureCases()) {
    SCOPED_TRACE(c.name);
    TuneRun run(c.tune, withPath(c.script), c.release);
    EXPECT_EQ(run.log(), withResolved(c.log));
    // The expected status follows from the log: empty means 0, any message means 255.
    EXPECT_EQ(run.result.status, c.log[0] == '\0' ? 0 : 255);
    EXPECT_EQ(run.tune(), c.savedTune.empty() ? c.tune : c.savedTune);
    // No temporary file may remain, whether the save went through or was refused.
    EXPECT_EQ(run.collection.listTree().find(".zarc-tmp"), std::string::npos);
  }
}

TEST(TuneCommandTest, BlankCreditsAreAcceptedInAnUpdateFrom23To24) {
  TuneFields after = plain();
  after.author = "";
  // The collection is at 2.3 to agree with the script's first line. At 5.0 the same blank author
  // line is reported, as ABlankCreditsLineIsReported shows.
  TuneRun run(bytesOf(buildTune(plain())),
              withPath("#PreviousVersion: 2.3\n#ResultingVersion: "
                       "2.4\nCREDITS\n@\n*\n\n*\n"),
              "2.3");
  EXPECT_EQ(run.log(), "");
  EXPECT_EQ(run.tune(), bytesOf(buildTune(after)));
}

// A save that cannot even create its temporary file leaves the tune whole.
TEST(TuneCommandTest, ATuneWhoseNameFillsADirectoryEntryIsSaved) {
  // The temporary file of the save is named after the tune, cut to fit.
  const std::string longName = "MUSICIANS/" + std::string(251, 'x') + ".sid";
  TuneFields fields = plain();
  std::string tune = bytesOf(buildTune(fields));
  // The original bytes were taken above, so from here on the fields describe the expected result.
  fields.name = "New";
  e2e::CollectionFixture collection;
  collection.makeCollection(kUpdate, "5.0");
  // The name has 251 + 4 = 255 bytes, the limit on common Linux file systems, so a temporary name
  // made by only adding to it could not be created.
  collection.writeFile(longName, tune);
  collection.writeScript(kUpdate, "TITLE\n" + longName + "\nNew\n");
  e2e::RunResult result = collection.runWithoutPrompts();
  EXPECT_EQ(collection.errorLog(kUpdate), "");
  EXPECT_EQ(collection.readFile(longName), bytesOf(buildTune(fields)));
  EXPECT_EQ(result.status, 0);
}

}  // namespace
