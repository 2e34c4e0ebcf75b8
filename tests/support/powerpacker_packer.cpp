// The packer works on the data reversed, because a decoder fills its output
// from the last byte down: there every match copies from bytes already
// decoded, as in any LZ77 stream.
#include "support/powerpacker_packer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

// The largest length that fits the three length bytes file() writes.
constexpr uint64_t kLongestFile = 0xFFFFFF;
// A kind 3 match takes a 7-bit offset unless it asks for the widest one.
constexpr unsigned kNarrowKind3Width = 7;
// Enough candidates for a greedy packer; bounds the time on repetitive data.
constexpr int kCandidatesPerPosition = 512;

// widths[k] is the number of offset bits for a match of kind k; for kind 3 it is the wide form.
struct LevelEntry {
  std::array<uint8_t, 4> widths;
  const char* text;
};

const LevelEntry& entry(PowerPackerLevel level) {
  static const LevelEntry kEntries[] = {
      {{9, 9, 9, 9}, "PowerPacker: fast compression"},
      {{9, 10, 10, 10}, "PowerPacker: mediocre compression"},
      {{9, 10, 11, 11}, "PowerPacker: good compression"},
      {{9, 10, 12, 12}, "PowerPacker: very good compression"},
      {{9, 10, 12, 13}, "PowerPacker: best compression"},
  };
  // The enumerator is the index, so the table must stay in the order of the enumerators' values.
  return kEntries[static_cast<int>(level)];
}

// Length 0 means no match; the offset is stored as the distance less one, since a distance of 0
// cannot occur.
struct Match {
  uint64_t length = 0;
  uint32_t offset = 0;
};

// The longest length that some match kind can encode for a source
// `distance` bytes back that agrees for `agreeing` bytes; 0 when none can.
uint64_t encodableLength(const std::array<uint8_t, 4>& widths, uint64_t distance,
                         uint64_t agreeing) {
  // Because offsets hold the distance less one, a width of 9 reaches 512 bytes back.
  auto reaches = [&](unsigned kind) { return distance <= (uint64_t{1} << widths[kind]); };
  if (agreeing >= 5 && reaches(3)) return agreeing;
  // Kinds 0, 1 and 2 encode exactly 2, 3 and 4 bytes, so the longest is tried first. With widths
  // 9, 10, 11, 11 and 3 agreeing bytes, distance 1000 gives 3 through kind 1, while 2000 gives 0,
  // as only kind 2 reaches that far and it needs 4.
  for (unsigned kind = 3; kind-- > 0;) {
    if (agreeing >= kind + 2 && reaches(kind)) return kind + 2;
  }
  return 0;
}

// Finds matches in the reversed data through chains of earlier positions
// whose first two bytes hash alike. The table grows with the data, so that
// packing a few bytes stays cheap.
class MatchFinder {
 public:
  // Holds a reference to the reversed data, which must outlive the finder. In both tables -1 means
  // that there is no earlier position.
  MatchFinder(const std::vector<uint8_t>& reversed, const std::array<uint8_t, 4>& widths)
      : data_(reversed),
        widths_(widths),
        head_(std::clamp<size_t>(reversed.size(), 256, 1 << 16), -1),
        previous_(reversed.size(), -1) {}

  Match longestAt(uint64_t position) const {
    Match best;
    // The hash needs two bytes, so the last position finds no match and becomes a literal unless
    // an earlier match covers it.
    if (position + 1 >= data_.size()) return best;
    uint64_t reach = uint64_t{1} << widths_[3];
    int64_t candidate = head_[key(position)];
    for (int tries = kCandidatesPerPosition; candidate >= 0 && tries > 0; --tries) {
      uint64_t distance = position - static_cast<uint64_t>(candidate);
      // Chains run from the newest position to the oldest, so all further candidates are farther
      // away still.
      if (distance > reach) break;
      uint64_t agreeing = 0;
      // The source may run into the bytes being matched: in a run of equal bytes, distance 1
      // agrees to the end of the run.
      while (position + agreeing < data_.size() &&
             data_[static_cast<uint64_t>(candidate) + agreeing] == data_[position + agreeing]) {
        ++agreeing;
      }
      uint64_t length = encodableLength(widths_, distance, agreeing);
      // Strictly longer, so that of equal lengths the nearest, found first, wins.
      if (length > best.length) {
        best.length = length;
        best.offset = static_cast<uint32_t>(distance - 1);
        if (position + length == data_.size()) break;
      }
      candidate = previous_[static_cast<uint64_t>(candidate)];
    }
    return best;
  }

  // Positions must be added in rising order and only after longestAt() has searched them, or a
  // position would find itself at distance 0.
  void add(uint64_t position) {
    if (position + 1 >= data_.size()) return;
    previous_[position] = head_[key(position)];
    head_[key(position)] = static_cast<int64_t>(position);
  }

 private:
  // Unlike pairs may share a key in a small table; that costs time only, since longestAt()
  // compares the bytes themselves.
  size_t key(uint64_t position) const {
    return (data_[position] | (data_[position + 1] << 8)) % head_.size();
  }

  const std::vector<uint8_t>& data_;
  std::array<uint8_t, 4> widths_;
  std::vector<int64_t> head_;
  std::vector<int64_t> previous_;
};

}  // namespace

std::array<uint8_t, 4> powerPackerEfficiency(PowerPackerLevel level) { return entry(level).widths; }

const char* powerPackerLevelText(PowerPackerLevel level) { return entry(level).text; }

PowerPackerStream::PowerPackerStream(PowerPackerLevel level)
    : widths_(powerPackerEfficiency(level)) {}

PowerPackerStream& PowerPackerStream::bits(uint32_t value, unsigned count) {
  if (count > 32 || (count < 32 && (uint64_t{value} >> count) != 0)) {
    throw std::invalid_argument("value does not fit the bit count");
  }
  // Highest bit first: bits(5, 3) appends 1, 0, 1.
  for (unsigned bit = count; bit-- > 0;) bits_.push_back(((value >> bit) & 1) != 0);
  afterLiterals_ = false;
  return *this;
}

PowerPackerStream& PowerPackerStream::literals(const uint8_t* bytes, uint64_t count) {
  if (count == 0) throw std::invalid_argument("a literal run holds at least one byte");
  bits(0, 1);
  // The count less one goes out in 2-bit groups, where 3 means that another follows. A run of 6
  // writes 3 and 2; a run of 4 writes 3 and 0, as the closing group must be below 3.
  uint64_t rest = count - 1;
  for (; rest >= 3; rest -= 3) bits(3, 2);
  bits(static_cast<uint32_t>(rest), 2);
  // Last byte first, because the decoder fills its output downwards; `bytes` itself is in file
  // order.
  for (uint64_t i = count; i-- > 0;) bits(bytes[i], 8);
  // Set after the bits() calls, each of which clears it.
  afterLiterals_ = true;
  describedLength_ += count;
  ++stats_.literalRuns;
  stats_.longestLiteralRun = std::max(stats_.longestLiteralRun, count);
  return *this;
}

PowerPackerStream& PowerPackerStream::literals(const char* text) {
  return literals(reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text));
}

PowerPackerStream& PowerPackerStream::match(unsigned kind, uint32_t offset) {
  if (kind > 2) throw std::invalid_argument("kind 3 matches are long matches");
  // A match straight after literals belongs to their cycle.
  if (!afterLiterals_) bits(1, 1);
  bits(kind, 2);
  bits(offset, widths_[kind]);
  describedLength_ += kind + 2;
  ++stats_.matchesOfKind[kind];
  stats_.longestMatch = std::max<uint64_t>(stats_.longestMatch, kind + 2);
  return *this;
}

PowerPackerStream& PowerPackerStream::longMatch(uint32_t offset, uint64_t length, bool wideOffset) {
  if (length < 5) throw std::invalid_argument("a long match holds at least 5 bytes");
  if (!afterLiterals_) bits(1, 1);
  bits(3, 2);
  bits(wideOffset ? 1 : 0, 1);
  // A narrow offset must be below 128; bits() throws for a larger one.
  bits(offset, wideOffset ? widths_[3] : kNarrowKind3Width);
  // Works like the literal count with 3-bit groups and 7 as the sign to go on: length 14 leaves 9,
  // written as 7 and 2.
  uint64_t rest = length - 5;
  for (; rest >= 7; rest -= 7) bits(7, 3);
  bits(static_cast<uint32_t>(rest), 3);
  describedLength_ += length;
  ++stats_.matchesOfKind[3];
  ++(wideOffset ? stats_.wideKind3 : stats_.narrowKind3);
  stats_.longestMatch = std::max(stats_.longestMatch, length);
  return *this;
}

std::vector<uint8_t> PowerPackerStream::file(int discardedBits) const {
  if (describedLength_ > kLongestFile) throw std::length_error("too long for a PP20 file");
  if (discardedBits > 31) throw std::invalid_argument("at most 31 bits are discarded");
  uint64_t streamBits = bits_.size();
  // Pads to whole 32-bit words: 70 stream bits need 26 more to make 96. The outer remainder turns
  // 32 into 0 when the stream already fills its words.
  uint64_t discarded = discardedBits == kFewestDiscardedBits ? (32 - streamBits % 32) % 32
                                                             : static_cast<uint64_t>(discardedBits);
  uint64_t wordCount = (discarded + streamBits + 31) / 32;

  // Word 0 is the last word of the file, read first. The discarded bits are
  // ones, so a decoder that kept them would go astray.
  std::vector<uint32_t> words(wordCount, 0);
  for (uint64_t at = 0; at < discarded + streamBits; ++at) {
    // The first test also guards the index, which would wrap while discarded bits are being laid
    // down.
    bool bit = at < discarded || bits_[at - discarded];
    if (bit) words[at / 32] |= uint32_t{1} << (at % 32);
  }

  std::vector<uint8_t> image;
  for (char c : {'P', 'P', '2', '0'}) image.push_back(static_cast<uint8_t>(c));
  for (uint8_t width : widths_) image.push_back(width);
  // The words go out last first, each with its high byte first, so a decoder reading back from the
  // end meets word 0 first.
  for (uint64_t i = wordCount; i-- > 0;) {
    for (int shift = 24; shift >= 0; shift -= 8)
      image.push_back(static_cast<uint8_t>(words[i] >> shift));
  }
  for (int shift = 16; shift >= 0; shift -= 8) {
    image.push_back(static_cast<uint8_t>(describedLength_ >> shift));
  }
  image.push_back(static_cast<uint8_t>(discarded));
  return image;
}

std::vector<uint8_t> packPowerPacker(const std::vector<uint8_t>& data, PowerPackerLevel level,
                                     const PowerPackerOptions& options, PowerPackerStats* stats) {
  if (data.size() > kLongestFile) throw std::length_error("too long for a PP20 file");
  PowerPackerStream stream(level);
  if (data.empty()) {
    // One cycle that starts with a match bit finds the output already full.
    stream.bits(1, 1);
  } else if (options.literalsOnly) {
    stream.literals(data.data(), data.size());
  } else {
    const std::vector<uint8_t> reversed(data.rbegin(), data.rend());
    const uint64_t size = reversed.size();
    MatchFinder finder(reversed, powerPackerEfficiency(level));
    uint64_t literalStart = 0;
    uint64_t position = 0;
    while (position < size) {
      Match match = finder.longestAt(position);
      if (match.length == 0) {
        // Without a match the position joins the pending literal run, which is written only when a
        // match or the end closes it.
        finder.add(position++);
        continue;
      }
      if (literalStart < position) {
        // Maps the run back to file order: with size 10, literalStart 2 and position 5, reversed
        // bytes 2 to 4 are data bytes 5 to 7.
        stream.literals(data.data() + size - position, position - literalStart);
      }
      if (match.length >= 5) {
        // Offset 127 still fits the narrow field; 128 needs the wide one.
        bool wide = options.wideKind3Offsets || match.offset >= (1u << kNarrowKind3Width);
        stream.longMatch(match.offset, match.length, wide);
      } else {
        stream.match(static_cast<unsigned>(match.length - 2), match.offset);
      }
      // Enters every position the match covers, so that later matches can start inside it.
      for (uint64_t end = position + match.length; position < end;) finder.add(position++);
      literalStart = position;
    }
    // The end of the reversed data is the front of the file, so the last run starts at data[0].
    if (literalStart < size) stream.literals(data.data(), size - literalStart);
  }
  if (stats != nullptr) *stats = stream.stats();
  return stream.file(options.discardedBits);
}

}  // namespace testsupport
