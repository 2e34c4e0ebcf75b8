// Fuzzes the PowerPacker decoder. Beyond surviving any input, its results
// must agree with the file: a refusal leaves the output untouched, a packed
// file always yields exactly the stored length, and a success names the
// file's level. Input that is not packed is packed by the test packer and
// must come back unchanged.
//
// The stored length of a packed input is cut to 16 bits: outputs of up to
// 16 MiB, zeroed page by page, would make a run take a fifth of a second,
// and the decoder treats every length alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sidtune/powerpacker_decoder.h"
#include "support/powerpacker_packer.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "contract broken: %s (message \"%s\")\n", what, powerPacker.message());
  abort();
}

const char* levelTextOf(const uint8_t* efficiency) {
  for (auto level : testsupport::kAllPowerPackerLevels) {
    if (memcmp(efficiency, testsupport::powerPackerEfficiency(level).data(), 4) == 0) {
      return testsupport::powerPackerLevelText(level);
    }
  }
  return nullptr;
}

void checkRoundTrip(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> original(data, data + size);
  auto level = testsupport::kAllPowerPackerLevels[size % 5];
  std::vector<uint8_t> unpacked;
  const std::vector<uint8_t> packed = testsupport::packPowerPacker(original, level);
  bool ok = powerPacker.unpack(packed.data(), packed.size(), unpacked);
  require(ok, "a packed file unpacks");
  require(unpacked == original, "a packed file unpacks to what was packed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  std::vector<uint8_t> file(input, input + size);
  if (size >= 12 && memcmp(input, "PP20", 4) == 0) file[size - 4] = 0;
  const uint8_t* data = file.data();

  const std::vector<uint8_t> untouched = {0xA5, 0x5A};
  std::vector<uint8_t> output = untouched;
  bool unpacked = powerPacker.unpack(data, size, output);
  bool signature = size >= 4 && memcmp(data, "PP20", 4) == 0;
  const char* levelText = size >= 8 && signature ? levelTextOf(data + 4) : nullptr;

  require(powerPacker.wasPacked() == (levelText != nullptr), "packed means signature and level");
  if (!powerPacker.wasPacked()) {
    require(!unpacked, "only packed files unpack");
    require(output == untouched, "a file that is not packed leaves the output untouched");
    require(powerPacker.unpackedLength() == 0, "a file that is not packed has no length");
    require(
        strcmp(powerPacker.message(), signature ? "PowerPacker: Unrecognized compression method"
                                                : "Not compressed with PowerPacker (PP20)") == 0,
        "the refusal names its reason");
    checkRoundTrip(data, size);
    return 0;
  }
  const uint8_t* trailer = data + size - 4;
  uint64_t stored = (uint64_t{trailer[0]} << 16) | (trailer[1] << 8) | trailer[2];
  require(powerPacker.unpackedLength() == stored, "the length is the stored one");
  require(output.size() == stored, "the output holds the stored length");
  if (trailer[3] > 31) require(!unpacked, "a final byte above 31 is corrupt");
  require(strcmp(powerPacker.message(),
                 unpacked ? levelText : "PowerPacker: Packed data is corrupt") == 0,
          "the message matches the result");
  return 0;
}
