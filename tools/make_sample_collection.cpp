// Writes the sample collection of `make demo` (examples/collection): a small
// tree shaped like the real collection, with tunes made from field values and
// the tunes that the sample update brings. The update's script and Readme.1st
// are written by hand. After a change here, `make sample` writes the sample
// anew; the end-to-end tests check that the committed sample is what this
// program writes.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/powerpacker_packer.h"
#include "support/tune_builder.h"

using testsupport::TuneFields;

namespace {

std::string root;

void makeDirectories(const std::string& relative) {
  std::string path = root;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    path += "/" + relative.substr(start, end - start);
    mkdir(path.c_str(), 0755);
    start = end + 1;
  }
}

void write(const std::string& relative, const std::string& bytes) {
  size_t slash = relative.rfind('/');
  if (slash != std::string::npos) makeDirectories(relative.substr(0, slash));
  std::ofstream(root + "/" + relative, std::ios::binary) << bytes;
}

void writeTune(const std::string& relative, const std::vector<uint8_t>& bytes) {
  write(relative, std::string(bytes.begin(), bytes.end()));
}

void writeTune(const std::string& relative, const testsupport::TuneFields& fields) {
  writeTune(relative, testsupport::buildTune(fields));
}

// A few bytes of 6502 code that look like a player: init sets the volume,
// play returns. Repeated so that packing has something to find.
std::vector<uint8_t> program(size_t repeats) {
  std::vector<uint8_t> code;
  for (size_t i = 0; i < repeats; ++i) {
    for (uint8_t byte : {0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0xEA, 0xEA}) code.push_back(byte);
  }
  return code;
}

TuneFields psid(const std::string& name, const std::string& author, const std::string& released) {
  TuneFields fields;
  fields.name = name;
  fields.author = author;
  fields.released = released;
  fields.flags = 0x0014;  // PAL, MOS 6581
  fields.data = program(4);
  return fields;
}

// An RSID tune loaded at $0801, as the real C64 environment wants it.
TuneFields rsid(const std::string& name, const std::string& author, const std::string& released,
                size_t repeats) {
  TuneFields fields = testsupport::rsidFields();
  fields.name = name;
  fields.author = author;
  fields.released = released;
  fields.data = program(repeats);
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-DIRECTORY\n", argv[0]);
    return 2;
  }
  root = argv[1];
  makeDirectories("");

  write("DOCUMENTS/ZARC.txt",
        "ZARC - a sample of the collection for the zarc-update demo\n"
        "===========================================================\n"
        "\n"
        "Release 5.0\n"
        "\n"
        "This tree is shaped like the real collection: MUSICIANS/<letter>/<Name>\n"
        "for composers, GAMES for tunes from games, DOCUMENTS for the papers.\n");
  write("DOCUMENTS/Update47.zrc",
        "; ZARC Update #47\n"
        "#PreviousVersion: 4.9\n"
        "#ResultingVersion: 5.0\n"
        ";\n"
        "; Ada Vennick's first tune found its way into the collection.\n"
        "MKDIR\n"
        "MUSICIANS/V/Vennick_Ada\n");

  // Composers.
  writeTune("MUSICIANS/A/Adams_Bob/Intro.sid", psid("Intro", "Bob Adams", "1986 Bob Adams"));
  TuneFields space = psid("Space Theme (Part 1)", "B. Adams", "1987 Galaxy Soft");
  space.songs = 3;
  writeTune("MUSICIANS/A/Adams_Bob/Space_Theme.sid", space);
  writeTune("MUSICIANS/A/Adams_Bob/Old_Demo.sid",
            psid("Space Theme", "B. Adams", "1987 Galaxy Soft"));

  // A tune stored packed, as some older ones are.
  writeTune("MUSICIANS/B/Baker_Carl/Bouncing_Ball.sid",
            testsupport::packPowerPacker(
                testsupport::buildTune(psid("Bouncing Bal", "Carl Baker", "1988 Carl Baker")),
                testsupport::PowerPackerLevel::kBest));
  // A rip whose data begins with a second copy of the load address + 2.
  TuneFields loader = psid("Loader Tune", "Carl Baker", "1988 Carl Baker");
  loader.data = program(2);
  loader.data.insert(loader.data.begin(), {0x02, 0x10});
  writeTune("MUSICIANS/B/Baker_Carl/Loader_Tune.sid", loader);

  writeTune("MUSICIANS/C/Clark_Dana/Digi_Dream.sid",
            rsid("Digi Dream", "Dana Clark", "1989 Dana Clark", 4));
  TuneFields music = psid("Music Box", "Dana Clark", "1990 Dana Clark");
  music.version = 3;
  writeTune("MUSICIANS/C/Clark_Dana/Music_Box.sid", music);

  // An old version 1 file, its load address still in the header.
  TuneFields first = psid("First Steps", "Ada Vennick", "1985 Ada Vennick");
  first.version = 1;
  first.flags = 0;
  first.loadAddressInHeader = true;
  writeTune("MUSICIANS/V/Vennick_Ada/First_Steps.sid", first);

  // Filed under an unknown composer, and wrongly marked as MUS data.
  TuneFields rainy = psid("Rainy Day", "<?>", "1988 ?");
  rainy.flags |= 0x0001;
  writeTune("MUSICIANS/W/Wrong_Name/Rainy_Day.sid", rainy);

  // Composers the update leaves alone, with a header of every kind.
  TuneFields drive = psid("Night Drive", "Fay Ellis", "1987 Fay Ellis");
  drive.flags = 0x0028;  // NTSC, MOS 8580
  writeTune("MUSICIANS/E/Ellis_Fay/Night_Drive.sid", drive);
  TuneFields glider = psid("Glider", "Fay Ellis", "1988 Fay Ellis");
  glider.version = 3;
  glider.songs = 4;
  glider.speedMask = 0x0000000A;  // songs 2 and 4 on the CIA timer
  writeTune("MUSICIANS/E/Ellis_Fay/Glider.sid", glider);
  TuneFields sunset = rsid("Sunset", "Fay Ellis", "1989 Fay Ellis", 4);
  sunset.flags = 0x0016;  // started from BASIC, PAL, MOS 6581
  sunset.initAddress = 0;
  writeTune("MUSICIANS/E/Ellis_Fay/Sunset.sid", sunset);

  TuneFields marching = psid("Marching", "Hal Gray", "1990 Hal Gray");
  marching.version = 4;
  marching.flags = 0x0254;  // PAL; 6581, 6581 and 8580 on three chips
  marching.secondSid = 0x42;
  marching.thirdSid = 0x50;
  writeTune("MUSICIANS/G/Gray_Hal/Marching.sid", marching);
  TuneFields medley = psid("Chip Medley", "Hal Gray", "1991 Hal Gray");
  medley.songs = 12;
  medley.startSong = 5;
  medley.speedMask = 0x00000F00;  // songs 9 to 12 on the CIA timer
  writeTune("MUSICIANS/G/Gray_Hal/Chip_Medley.sid", medley);
  TuneFields hymn = psid("Hymn", "Hal Gray", "1986 Hal Gray");
  hymn.flags = 0x0001;  // MUS data for the built-in player
  writeTune("MUSICIANS/G/Gray_Hal/Hymn.mus.sid", hymn);

  TuneFields waves = psid("Waves", "Ivy Kim", "1985 Ivy Kim");
  waves.version = 1;
  waves.flags = 0;
  waves.loadAddressInHeader = true;
  waves.loadAddress = 0xC000;
  waves.initAddress = 0xC000;
  waves.playAddress = 0xC006;
  writeTune("MUSICIANS/K/Kim_Ivy/Waves.sid", waves);
  TuneFields ripple = psid("Ripple", "Ivy Kim", "1986 Ivy Kim");
  ripple.version = 1;
  ripple.flags = 0;
  writeTune("MUSICIANS/K/Kim_Ivy/Ripple.sid", ripple);

  TuneFields forest = rsid("Rain Forest", "Jon Moss", "1992 Jon Moss", 6);
  forest.version = 3;
  forest.flags = 0x0024;  // PAL, MOS 8580
  writeTune("MUSICIANS/M/Moss_Jon/Rain_Forest.sid", forest);
  TuneFields bass = psid("Bass Line", "Jon Moss", "1990 Jon Moss");
  bass.flags = 0x003C;  // PAL and NTSC, either model
  writeTune("MUSICIANS/M/Moss_Jon/Bass_Line.sid", bass);
  TuneFields remix = psid("Remix", "Jon Moss", "1991 Jon Moss");
  remix.freePageStart = 0x20;
  remix.freePageCount = 0x40;
  writeTune("MUSICIANS/M/Moss_Jon/Remix.sid", remix);

  TuneFields echo = psid("Echo", "Lee Park", "1988 Lee Park");
  echo.flags = 0;
  writeTune("MUSICIANS/P/Park_Lee/Echo.sid", echo);
  TuneFields tower = psid("Tower", "Lee Park", "1989 Lee Park");
  tower.version = 3;
  tower.flags = 0x0016;  // PlaySID-specific, PAL, MOS 6581
  writeTune("MUSICIANS/P/Park_Lee/Tower.sid", tower);

  TuneFields aurora = psid("Aurora", "May Stone", "1993 May Stone");
  aurora.freePageStart = 0xFF;
  writeTune("MUSICIANS/S/Stone_May/Aurora.sid", aurora);
  writeTune("MUSICIANS/S/Stone_May/Comet.sid", psid("Comet", "May Stone", "1993 May Stone"));
  TuneFields nebula = psid("Nebula", "May Stone", "1994 May Stone");
  nebula.songs = 5;
  nebula.startSong = 3;
  writeTune("MUSICIANS/S/Stone_May/Nebula.sid", nebula);

  TuneFields second = psid("Second Steps", "Ada Vennick", "1986 Ada Vennick");
  second.version = 1;
  second.flags = 0;
  writeTune("MUSICIANS/V/Vennick_Ada/Second_Steps.sid", second);

  // Games.
  TuneFields blaster = psid("Blaster", "Ada Vennick", "1989 Arcade Soft");
  blaster.version = 4;
  blaster.songs = 2;
  blaster.secondSid = 0x42;
  writeTune("GAMES/Arcade/Blaster.sid", blaster);
  writeTune("GAMES/Puzzle/Block_Drop.sid", psid("Block Drop", "Bob Adams", "1990 Puzzle Soft"));
  writeTune("GAMES/Puzzle/Block_Drop_Hiscore.sid",
            psid("Block Drop (Hiscore)", "Bob Adams", "1990 Puzzle Soft"));

  TuneFields meteor = rsid("Meteor Storm", "Jon Moss", "1990 Arcade Soft", 5);
  meteor.songs = 3;
  writeTune("GAMES/Arcade/Meteor_Storm.sid", meteor);
  TuneFields castle = psid("Dark Castle", "Lee Park", "1989 Quest Soft");
  castle.songs = 4;
  castle.speedMask = 0x0000000F;
  writeTune("GAMES/Adventure/Dark_Castle.sid", castle);
  writeTune("GAMES/Adventure/Dark_Castle_Ending.sid",
            psid("Dark Castle (Ending)", "Lee Park", "1989 Quest Soft"));
  TuneFields turbo = psid("Turbo Lane", "Fay Ellis", "1991 Speed Soft");
  turbo.flags = 0x0008;  // NTSC, model unknown
  writeTune("GAMES/Racing/Turbo_Lane.sid", turbo);
  TuneFields title = psid("Turbo Lane (Title)", "Fay Ellis", "1991 Speed Soft");
  title.flags = 0x0008;
  writeTune("GAMES/Racing/Turbo_Lane_Title.sid", title);
  TuneFields hockey = psid("Ice Hockey", "Hal Gray", "1990 Sports Soft");
  hockey.version = 3;
  hockey.flags = 0x0054;  // PAL, 6581 on both chips
  hockey.secondSid = 0x50;
  writeTune("GAMES/Sports/Ice_Hockey.sid", hockey);

  // Demos.
  writeTune("DEMOS/A-F/Demo_Crew/Party_Opener.sid",
            rsid("Party Opener", "Dana Clark", "1992 Demo Crew", 8));
  writeTune("DEMOS/A-F/Demo_Crew/Scroller.sid", psid("Scroller", "Bob Adams", "1991 Demo Crew"));

  // What the update archive brings.
  writeTune("update/New/Dunn_Eve/Morning.sid", psid("Morning", "Eve Dunn", "1991 Eve Dunn"));
  writeTune("update/New/Dunn_Eve/Evening.sid", psid("Evening", "Eve Dunn", "1991 Eve Dunn"));
  TuneFields intro = psid("Intro", "Bob Adams", "1986 Bob Adams");
  intro.data = program(6);
  writeTune("update/New/Intro.sid", intro);
  return 0;
}
