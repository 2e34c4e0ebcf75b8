// Unpacks tune files stored in the PowerPacker "PP20" format. The results of
// the last run (message, whether the file was packed, the unpacked length)
// stay readable until the next one, as the tune loader expects.
#pragma once

#include <cstdint>
#include <vector>

// The message of a packed file whose packed data cannot be unpacked.
inline constexpr char kPowerPackerCorrupt[] = "PowerPacker: Packed data is corrupt";

class PowerPackerDecoder {
 public:
  // Unpacks a whole file held in memory. Returns true when the file was
  // unpacked: `output` then holds exactly unpackedLength() bytes. When the
  // file is not packed (wasPacked() false) `output` is untouched; when it is
  // packed but corrupt, `output` holds what was decoded so far.
  bool unpack(const uint8_t* packed, uint64_t length, std::vector<uint8_t>& output);
  // Judges a file that could not be read whole by the first `length` bytes
  // that arrived: one that starts with the header of a known level is packed
  // and corrupt, with an empty output, since half a file would decode from
  // the wrong trailer; any other is not packed, with `output` untouched.
  void refuseCut(const uint8_t* start, uint64_t length, std::vector<uint8_t>& output);

  const char* message() const { return message_; }
  bool wasPacked() const { return wasPacked_; }
  uint64_t unpackedLength() const { return unpackedLength_; }

 private:
  const char* message_ = "";
  bool wasPacked_ = false;
  uint64_t unpackedLength_ = 0;
};

// The decoder whose results the tune loader reads.
extern PowerPackerDecoder powerPacker;
