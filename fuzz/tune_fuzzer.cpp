// Fuzzes loading a tune from bytes (PowerPacker-packed or not) and saving it.
// Beyond surviving any input, what loads must keep the tune object's
// invariants, save, and reload to the same fields, song speeds and music
// data, and saving the reloaded tune must give the same bytes again. A
// FIXLOAD edit must either be refused without a change or save the data
// behind the skipped bytes.
//
// Everything works in memory. Each input is loaded under collection release
// 3.9, where the contract holds in full, and under 3.8, where the writer drops
// flags by design and only the invariants and the saved size are checked.
//
// The stored length of a packed input is cut to 16 bits: outputs of up to
// 16 MiB would make a run take a fifth of a second, and the decoder treats
// every length alike.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/keyword_table.h"
#include "script/version.h"
#include "sidtune/edit_fields.h"
#include "sidtune/my_sid_tune.h"
#include "support/tune_snapshot.h"

namespace {

using testsupport::tuneSnapshot;
using testsupport::writtenBytes;

void require(bool condition, const char* what, const sidTune& tune) {
  if (condition) return;
  std::fprintf(stderr, "contract broken: %s\n  %s\n", what, tuneSnapshot(tune).c_str());
  std::abort();
}

void checkInvariants(const sidTune& tune) {
  const TuneInfo& info = tune.info();
  if (!tune.ok()) {
    require(std::strcmp(info.formatText, "N/A") == 0, "a failed load names no format", tune);
    require(tune.fileImage().empty(), "a failed load holds no image", tune);
    return;
  }
  require(info.songCount >= 1 && info.songCount <= 256, "1 <= songCount <= 256", tune);
  require(info.startSong >= 1 && info.startSong <= info.songCount, "startSong in range", tune);
  require(tune.fileImage().size() == info.fileLength, "the image holds the file", tune);
  require(tune.dataOffset() <= info.fileLength, "the data lies in the file", tune);
  require(info.musicDataLength == info.fileLength - tune.dataOffset(), "music data length", tune);
  require(std::strcmp(info.statusText, "No errors") == 0, "a load ends with no errors", tune);
}

// What a save must keep. RSID files hold no speeds: every song uses the CIA
// timer once loaded, except a song that only the loader's song count
// normalisation added, so their speeds are left out.
std::string keptByASave(const sidTune& tune) {
  return tuneSnapshot(tune, tune.info().compatibility < 2);
}

void checkSaveAndReload(mySidTune& tune, bool fullContract) {
  std::vector<uint8_t> saved = writtenBytes(tune);
  require(saved.size() == 126 + tune.info().musicDataLength, "header, load address, data", tune);
  if (!fullContract) return;
  mySidTune reloaded(saved.data(), saved.size(), tune.release());
  require(reloaded.ok(), "a saved tune loads", reloaded);
  require(keptByASave(reloaded) == keptByASave(tune), "reload gives the same tune", reloaded);
  require(writtenBytes(reloaded) == saved, "saving is idempotent", reloaded);
}

void checkFixLoad(mySidTune& tune) {
  std::string before = tuneSnapshot(tune);
  std::vector<uint8_t> image = tune.fileImage();
  uint64_t dataOffset = tune.dataOffset();
  EditFields none;
  if (!tune.applyEdit(none, keyword::kFixLoad)) {
    require(image.size() - dataOffset < 2, "FIXLOAD is refused only for want of data", tune);
    require(tuneSnapshot(tune) == before, "a refused FIXLOAD changes nothing", tune);
    return;
  }
  std::vector<uint8_t> saved = writtenBytes(tune);
  require(saved.size() == 126 + image.size() - dataOffset - 2, "FIXLOAD drops two bytes", tune);
  require(std::equal(saved.begin() + 126, saved.end(), image.begin() + dataOffset + 2),
          "FIXLOAD keeps the rest of the data", tune);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  if (size >= 12 && std::memcmp(data, "PP20", 4) == 0) input[size - 4] = 0;
  for (Version release : {Version{39}, Version{38}}) {
    mySidTune tune(input.data(), input.size(), release);
    checkInvariants(tune);
    if (!tune.ok()) continue;
    checkSaveAndReload(tune, release == 39);
    checkFixLoad(tune);
  }
  return 0;
}
