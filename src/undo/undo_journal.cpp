#include "undo/undo_journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace undo {

namespace {

constexpr const char* kVerbs[] = {"mkdir", "create", "wrote", "move",   "rename",
                                  "keep",  "save",   "end",   "undone", "rmdir"};

// The last field of a line that names a file's bytes by their hash: the
// hash's name, so that another hash could come beside it.
constexpr const char* kWordsHashTag = "words";

// A line starts with its check sum, eight hex digits and a blank.
constexpr size_t kSumWidth = 8;
constexpr size_t kBodyStart = kSumWidth + 1;

uint32_t checksum(const char* text, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
  return hash;
}

constexpr const char* kLowerHex = "0123456789abcdef";
constexpr const char* kUpperHex = "0123456789ABCDEF";

void writeHex(char* at, uint64_t value, size_t digits, const char* alphabet) {
  for (size_t i = digits; i-- > 0; value >>= 4) at[i] = alphabet[value & 15];
}

bool plain(unsigned char c) { return c > ' ' && c != '%' && c < 0x7F; }

// Whether all eight bytes of `word` are plain: none below "!", none above
// "~" and none a "%".
bool allPlain(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  uint64_t below = (word - kOnes * '!') & ~word & kHighs;
  uint64_t above = ((word + kOnes * (127 - '~')) | word) & kHighs;
  uint64_t percent = word ^ (kOnes * '%');
  uint64_t isPercent = (percent - kOnes) & ~percent & kHighs;
  return (below | above | isPercent) == 0;
}

// Names may hold any byte but "/" and NUL; blanks, line ends and "%" are
// written as "%XX". Names are mostly plain, so runs of plain bytes go in at
// once.
void appendName(std::string* line, const std::string& name) {
  line->push_back(' ');
  size_t start = 0;
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, name.data() + i, sizeof word);
    if (!allPlain(word)) break;
  }
  for (; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (plain(c)) continue;
    line->append(name, start, i - start);
    char code[3] = {'%'};
    writeHex(code + 1, c, 2, kUpperHex);
    line->append(code, sizeof code);
    start = i + 1;
  }
  line->append(name, start, std::string::npos);
}

template <typename Integer>
void appendNumber(std::string* line, Integer value) {
  char digits[24];
  std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  line->push_back(' ');
  line->append(digits, end.ptr);
}

bool unescaped(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size() || std::sscanf(text.c_str() + i + 1, "%2X", &value) != 1) return false;
    *out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    parts.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return parts;
}

bool number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool decodeLine(const std::string& body, Entry* entry) {
  std::vector<std::string> parts = fields(body);
  int verb = -1;
  for (int k = 0; k < static_cast<int>(sizeof kVerbs / sizeof kVerbs[0]); ++k) {
    if (parts[0] == kVerbs[k]) verb = k;
  }
  if (verb < 0) return false;
  entry->kind = static_cast<Entry::Kind>(verb);
  using Kind = Entry::Kind;
  size_t expected = 2;
  switch (entry->kind) {
    case Kind::kEnd:
      return parts.size() == 1;
    case Kind::kWrote:
      expected = 6;
      break;
    case Kind::kMove:
    case Kind::kRename:
    case Kind::kKeep:
      expected = 3;
      break;
    case Kind::kSave:
      expected = 4;
      break;
    case Kind::kRemoveDirectory:
      expected = 3;
      break;
    default:
      break;
  }
  // A file's bytes are described by their size, hash and the hash's tag:
  // one field fewer than its identity and time stamp.
  if (entry->kind == Kind::kWrote && parts.size() == 5) expected = parts.size();
  if (parts.size() != expected || !unescaped(parts[1], &entry->path)) return false;
  uint64_t values[4] = {};
  switch (entry->kind) {
    case Kind::kWrote:
      if (parts.size() < 6) {
        char* end = nullptr;
        if (!number(parts[2], &values[0]) || parts[3].size() != 16) return false;
        entry->fingerprint.hash = std::strtoull(parts[3].c_str(), &end, 16);
        if (end != parts[3].c_str() + 16) return false;
        if (parts[4] != kWordsHashTag) return false;
        entry->fingerprint.known = true;
        entry->fingerprint.byContent = true;
        entry->fingerprint.size = values[0];
        return true;
      }
      for (int k = 0; k < 4; ++k) {
        if (!number(parts[2 + k], &values[k])) return false;
      }
      entry->fingerprint.known = true;
      entry->fingerprint.inode = static_cast<ino_t>(values[0]);
      entry->fingerprint.size = values[1];
      entry->fingerprint.modified.tv_sec = static_cast<time_t>(values[2]);
      entry->fingerprint.modified.tv_nsec = static_cast<long>(values[3]);
      return true;
    case Kind::kRename:
      return unescaped(parts[2], &entry->target);
    case Kind::kMove:
    case Kind::kKeep:
      return unescaped(parts[2], &entry->stored);
    case Kind::kSave:
      if (!number(parts[3], &values[0])) return false;
      entry->permissions = static_cast<mode_t>(values[0]);
      return unescaped(parts[2], &entry->stored);
    case Kind::kRemoveDirectory:
      if (!number(parts[2], &values[0])) return false;
      entry->permissions = static_cast<mode_t>(values[0]);
      return true;
    default:
      return true;
  }
}

constexpr uint64_t kWordsSeed = 0x243F6A8885A308D3u;
// Odd, so that the product loses nothing of the word.
constexpr uint64_t kWordsMultiplier = 0x9E3779B97F4A7C15u;

// The same value on every machine, as a journal may be read on another.
uint64_t littleEndianWord(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The product carries each bit only upwards; the shift brings the high half
// back down, so that the next word's product spreads every bit seen so far.
uint64_t spread(uint64_t state) {
  state *= kWordsMultiplier;
  return state ^ (state >> 32);
}

}  // namespace

// The hash tells a file changed by hand from the one the run wrote by its
// size or, at the same size, by its hash; it need not withstand a forger.
// It takes one multiplication for eight bytes, and each of its steps can be
// undone, so that a change within one word always changes the value.
ContentHash::ContentHash() : state_(kWordsSeed) {}

void ContentHash::add(const void* bytes, uint64_t count) {
  const auto* byte = static_cast<const unsigned char*>(bytes);
  if (count == 0) return;
  uint64_t held = length_ % 8;
  length_ += count;
  if (held != 0) {
    uint64_t taken = std::min(8 - held, count);
    std::memcpy(pending_ + held, byte, taken);
    if (held + taken < 8) return;
    state_ = spread(state_ ^ littleEndianWord(pending_));
    byte += taken;
    count -= taken;
  }
  uint64_t state = state_;
  for (; count >= 8; count -= 8, byte += 8) state = spread(state ^ littleEndianWord(byte));
  state_ = state;
  if (count != 0) std::memcpy(pending_, byte, count);
}

// The last bytes are padded with zeros; the length, mixed in after them,
// tells them from bytes that were zeros.
uint64_t ContentHash::value() const {
  uint64_t state = state_;
  uint64_t held = length_ % 8;
  if (held != 0) {
    unsigned char last[8] = {};
    std::memcpy(last, pending_, held);
    state = spread(state ^ littleEndianWord(last));
  }
  return spread(spread(state ^ length_));
}

std::string encode(const Entry& entry) {
  std::string line;
  encodeInto(entry, &line);
  return line;
}

void encodeInto(const Entry& entry, std::string* out) {
  using Kind = Entry::Kind;
  std::string& line = *out;
  const size_t start = line.size();
  line.append(kSumWidth, '0');
  line.push_back(' ');
  line.append(kVerbs[static_cast<int>(entry.kind)]);
  if (entry.kind != Kind::kEnd) appendName(&line, entry.path);
  const Fingerprint& fingerprint = entry.fingerprint;
  switch (entry.kind) {
    case Kind::kWrote:
      if (fingerprint.byContent) {
        appendNumber(&line, fingerprint.size);
        line.push_back(' ');
        line.append(16, '0');
        writeHex(&line[line.size() - 16], fingerprint.hash, 16, kLowerHex);
        line.push_back(' ');
        line.append(kWordsHashTag);
        break;
      }
      appendNumber(&line, static_cast<uint64_t>(fingerprint.inode));
      appendNumber(&line, fingerprint.size);
      appendNumber(&line, static_cast<long long>(fingerprint.modified.tv_sec));
      appendNumber(&line, static_cast<long>(fingerprint.modified.tv_nsec));
      break;
    case Kind::kRename:
      appendName(&line, entry.target);
      break;
    case Kind::kMove:
    case Kind::kKeep:
      appendName(&line, entry.stored);
      break;
    case Kind::kSave:
      appendName(&line, entry.stored);
      appendNumber(&line, entry.permissions);
      break;
    case Kind::kRemoveDirectory:
      appendNumber(&line, entry.permissions);
      break;
    default:
      break;
  }
  const size_t body = start + kBodyStart;
  writeHex(&line[start], checksum(line.data() + body, line.size() - body), kSumWidth, kLowerHex);
  line.push_back('\n');
}

std::vector<Entry> decode(const std::string& journal) {
  std::vector<Entry> entries;
  size_t start = 0;
  while (start < journal.size()) {
    size_t end = journal.find('\n', start);
    // A last line without its end was cut short.
    if (end == std::string::npos) break;
    std::string line = journal.substr(start, end - start);
    start = end + 1;
    unsigned sum = 0;
    if (line.size() < 10 || line[8] != ' ' || std::sscanf(line.c_str(), "%8x", &sum) != 1) continue;
    std::string body = line.substr(9);
    Entry entry;
    if (checksum(body.data(), body.size()) == sum && decodeLine(body, &entry)) {
      entries.push_back(entry);
    }
  }
  return entries;
}

bool isTemporaryName(const std::string& path) {
  const char* slash = static_cast<const char*>(memrchr(path.data(), '/', path.size()));
  std::string_view name(path);
  if (slash != nullptr) name.remove_prefix(static_cast<size_t>(slash - path.data()) + 1);
  constexpr std::string_view kCopy = ".zarc-copy-";
  constexpr std::string_view kTemporary = ".zarc-tmp";
  return name.size() > 1 && name[0] == '.' &&
         (name.find(kCopy) != std::string_view::npos ||
          (name.size() > kTemporary.size() &&
           name.substr(name.size() - kTemporary.size()) == kTemporary));
}

}  // namespace undo
