// Writes the sample collection of `make demo` (examples/collection): a small
// tree shaped like the real collection, with tunes made from field values and
// the update that the demo runs on it. Run it again after changing the sample.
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
  writeTune("MUSICIANS/A/Adams_Bob/Intro.sid",
            testsupport::buildTune(psid("Intro", "Bob Adams", "1986 Bob Adams")));
  TuneFields space = psid("Space Theme (Part 1)", "B. Adams", "1987 Galaxy Soft");
  space.songs = 3;
  writeTune("MUSICIANS/A/Adams_Bob/Space_Theme.sid", testsupport::buildTune(space));
  writeTune("MUSICIANS/A/Adams_Bob/Old_Demo.sid",
            testsupport::buildTune(psid("Space Theme", "B. Adams", "1987 Galaxy Soft")));

  // A tune stored packed, as some older ones are.
  writeTune("MUSICIANS/B/Baker_Carl/Bouncing_Ball.sid",
            testsupport::packPowerPacker(
                testsupport::buildTune(psid("Bouncing Bal", "Carl Baker", "1988 Carl Baker")),
                testsupport::PowerPackerLevel::kBest));
  // A rip whose data begins with a second copy of the load address + 2.
  TuneFields loader = psid("Loader Tune", "Carl Baker", "1988 Carl Baker");
  loader.data = program(2);
  loader.data.insert(loader.data.begin(), {0x02, 0x10});
  writeTune("MUSICIANS/B/Baker_Carl/Loader_Tune.sid", testsupport::buildTune(loader));

  TuneFields digi = testsupport::rsidFields();
  digi.name = "Digi Dream";
  digi.author = "Dana Clark";
  digi.released = "1989 Dana Clark";
  digi.data = program(4);
  writeTune("MUSICIANS/C/Clark_Dana/Digi_Dream.sid", testsupport::buildTune(digi));
  TuneFields music = psid("Music Box", "Dana Clark", "1990 Dana Clark");
  music.version = 3;
  writeTune("MUSICIANS/C/Clark_Dana/Music_Box.sid", testsupport::buildTune(music));

  // An old version 1 file, its load address still in the header.
  TuneFields first = psid("First Steps", "Ada Vennick", "1985 Ada Vennick");
  first.version = 1;
  first.flags = 0;
  first.loadAddressInHeader = true;
  writeTune("MUSICIANS/V/Vennick_Ada/First_Steps.sid", testsupport::buildTune(first));

  // Filed under an unknown composer, and wrongly marked as MUS data.
  TuneFields rainy = psid("Rainy Day", "<?>", "1988 ?");
  rainy.flags |= 0x0001;
  writeTune("MUSICIANS/W/Wrong_Name/Rainy_Day.sid", testsupport::buildTune(rainy));

  // Games.
  TuneFields blaster = psid("Blaster", "Ada Vennick", "1989 Arcade Soft");
  blaster.version = 4;
  blaster.songs = 2;
  blaster.secondSid = 0x42;
  writeTune("GAMES/Arcade/Blaster.sid", testsupport::buildTune(blaster));
  writeTune("GAMES/Puzzle/Block_Drop.sid",
            testsupport::buildTune(psid("Block Drop", "Bob Adams", "1990 Puzzle Soft")));
  writeTune("GAMES/Puzzle/Block_Drop_Hiscore.sid",
            testsupport::buildTune(psid("Block Drop (Hiscore)", "Bob Adams", "1990 Puzzle Soft")));

  // What the update archive brings.
  writeTune("update/New/Dunn_Eve/Morning.sid",
            testsupport::buildTune(psid("Morning", "Eve Dunn", "1991 Eve Dunn")));
  writeTune("update/New/Dunn_Eve/Evening.sid",
            testsupport::buildTune(psid("Evening", "Eve Dunn", "1991 Eve Dunn")));
  TuneFields intro = psid("Intro", "Bob Adams", "1986 Bob Adams");
  intro.data = program(6);
  writeTune("update/New/Intro.sid", testsupport::buildTune(intro));
  return 0;
}
