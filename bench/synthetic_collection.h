// A synthetic collection at the scale of the real one, with an update whose
// every entry succeeds, and the same update as plain file-system operations on
// the exact on-disk paths, for the floor program.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct CollectionShape {
  int tunes = 60000;
  int entries = 20000;
  uint32_t seed = 1;
};

// The update the generated collection expects.
constexpr int kUpdateNumber = 48;
constexpr const char* kScriptName = "Update48.zrc";
constexpr const char* kErrorLogName = "Errors48.zrc";

// Writes the collection's main directory `root` (which must not exist), with
// the script in root/update, and the floor's operations into `floorOps`.
// Returns false (after a message on standard error) when writing fails.
bool writeSyntheticCollection(const std::string& root, const std::string& floorOps,
                              const CollectionShape& shape);

}  // namespace bench
