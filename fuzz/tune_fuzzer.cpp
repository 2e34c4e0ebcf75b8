// Fuzzes loading a tune from bytes (PowerPacker-packed or not) and saving it.
// Beyond surviving any input, what loads must keep the tune object's
// invariants, save, and reload to the same fields, song speeds and music
// data, and saving the reloaded tune must give the same bytes again. A
// FIXLOAD edit must save the tune with its load address two bytes further on
// and the data behind them, and be refused exactly when fewer than two bytes
// of data are left or the tune so fixed would fail the reader's checks.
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

// A tune that can also be written as one of another release.
class FuzzedTune : public mySidTune {
 public:
  using mySidTune::mySidTune;
  // The bytes a save of the tune writes under the given release.
  std::vector<uint8_t> savedUnder(Version release) {
    Version current = release_;
    release_ = release;
    std::vector<uint8_t> saved = writtenBytes(*this);
    release_ = current;
    return saved;
  }
};

// What FIXLOAD must make of a saved tune: the same header, the load address
// raised by 2 and the data behind its first two bytes. Empty when fewer than
// two bytes of data are left.
std::vector<uint8_t> withLoadFixed(const std::vector<uint8_t>& saved) {
  if (saved.size() < 128) return {};
  std::vector<uint8_t> fixed(saved.begin(), saved.begin() + 124);
  unsigned load = (saved[124] | saved[125] << 8) + 2u;
  fixed.push_back(static_cast<uint8_t>(load));
  fixed.push_back(static_cast<uint8_t>(load >> 8));
  fixed.insert(fixed.end(), saved.begin() + 128, saved.end());
  return fixed;
}

// FIXLOAD may only save what the next load of the same release accepts. The
// 3.8 writer drops the flags, among them the one of RSID tunes started from
// BASIC, whose rules the check follows; so the tune that decides is written
// with every flag and loaded under the release at hand.
void checkFixLoad(FuzzedTune& tune) {
  std::string before = tuneSnapshot(tune);
  std::vector<uint8_t> expected = withLoadFixed(writtenBytes(tune));
  std::vector<uint8_t> judged = withLoadFixed(tune.savedUnder(Version{39}));
  bool loads = false;
  if (!judged.empty()) {
    mySidTune fixed(judged.data(), judged.size(), tune.release());
    loads = fixed.ok();
  }
  EditFields none;
  bool accepted = tune.applyEdit(none, keyword::kFixLoad);
  require(accepted == loads,
          loads ? "FIXLOAD is accepted when the fixed tune loads"
                : "FIXLOAD is refused when too little data is left or the fixed tune fails to load",
          tune);
  if (!accepted) {
    // A refusal by the reader's checks comes after the fix, and the tool
    // saves no refused edit; a refusal for want of data comes first.
    if (expected.empty()) {
      require(tuneSnapshot(tune) == before, "a FIXLOAD refused for want of data changes nothing",
              tune);
    }
    return;
  }
  require(writtenBytes(tune) == expected,
          "FIXLOAD saves the load address two bytes on and the data behind it", tune);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  if (size >= 12 && std::memcmp(data, "PP20", 4) == 0) input[size - 4] = 0;
  for (Version release : {Version{39}, Version{38}}) {
    FuzzedTune tune(input.data(), input.size(), release);
    checkInvariants(tune);
    if (!tune.ok()) continue;
    checkSaveAndReload(tune, release == 39);
    checkFixLoad(tune);
  }
  return 0;
}
