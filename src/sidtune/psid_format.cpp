// The PSID/RSID single-file format: the header layout, its reader and writer
// side by side, the validity rules of RSID tunes and relocation pages, and the
// whole-or-nothing replacement of a tune file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "fs/lexical_path.h"
#include "script/version.h"
#include "sidtune/sid_tune.h"
#include "sidtune/tune_bytes.h"

namespace {

// Every 16- and 32-bit header field is big-endian.
constexpr uint64_t kMagicOffset = 0x00;
constexpr uint64_t kVersionOffset = 0x04;
constexpr uint64_t kDataOffsetOffset = 0x06;
constexpr uint64_t kLoadAddressOffset = 0x08;
constexpr uint64_t kInitAddressOffset = 0x0A;
constexpr uint64_t kPlayAddressOffset = 0x0C;
constexpr uint64_t kSongCountOffset = 0x0E;
constexpr uint64_t kStartSongOffset = 0x10;
constexpr uint64_t kSpeedMaskOffset = 0x12;
constexpr uint64_t kNameOffset = 0x16;
constexpr uint64_t kAuthorOffset = 0x36;
constexpr uint64_t kReleasedOffset = 0x56;
constexpr uint64_t kFlagsOffset = 0x76;
constexpr uint64_t kFreePageStartOffset = 0x78;
constexpr uint64_t kFreePageCountOffset = 0x79;
constexpr uint64_t kExtraSidAddressesOffset = 0x7A;
constexpr uint64_t kHeaderSize = 0x7C;

constexpr uint64_t kMagicSize = 4;
constexpr uint64_t kTextFieldSize = 32;
constexpr uint64_t kTextOffsets[TuneInfo::kTextCount] = {kNameOffset, kAuthorOffset,
                                                         kReleasedOffset};
// The load address in front of the C64 data is little-endian.
constexpr uint64_t kLoadAddressSize = 2;

static_assert(kHeaderSize == 124, "the PSID/RSID header has 124 bytes");
static_assert(kReleasedOffset + kTextFieldSize == kFlagsOffset, "text fields end at the flags");
static_assert(kExtraSidAddressesOffset + 2 == kHeaderSize, "the header ends with the SID bytes");

constexpr uint16_t kFlagMusPlayer = 1 << 0;
constexpr uint16_t kFlagPlaySidOrBasic = 1 << 1;
constexpr uint16_t kFlagPal = 1 << 2;
constexpr uint16_t kFlagNtsc = 1 << 3;
constexpr int kClockShift = 2;
constexpr int kSidModelShift = 4;
// Bits 10 to 15 are reserved and always written as 0.
constexpr uint16_t kDefinedFlags = 0x03FF;

constexpr uint32_t kCompatibilityC64 = 0;
constexpr uint32_t kCompatibilityPlaySid = 1;
constexpr uint32_t kCompatibilityRsid = 2;
constexpr uint32_t kCompatibilityBasic = 3;

constexpr uint8_t kSpeedCiaTimer = 60;
// Relocation pages are checked, and flags and pages written in full, from
// this collection release on.
constexpr Version kFullFlagsRelease = 39;

using tunetext::kPsidFormat;
using tunetext::kRsidFormat;
constexpr const char* kBadPsidVersion = "Unsupported PSID version";
constexpr const char* kBadRsidVersion = "Unsupported RSID version";
constexpr const char* kUnknownFormat = "Unsupported file format";
constexpr const char* kTruncated = "ERROR: File is most likely truncated";
constexpr const char* kInvalidData = "ERROR: File contains invalid data";
constexpr const char* kBadRelocData = "ERROR: File contains bad reloc data";
constexpr const char* kCouldNotCreate = "ERROR: Could not create output file";
constexpr const char* kIoError = "ERROR: File I/O error";

// The header exactly as it stands in a file.
struct HeaderFields {
  uint8_t magic[kMagicSize] = {};
  uint16_t version = 0;
  uint16_t dataOffset = 0;
  uint16_t loadAddress = 0;
  uint16_t initAddress = 0;
  uint16_t playAddress = 0;
  uint16_t songCount = 0;
  uint16_t startSong = 0;
  uint32_t speedMask = 0;
  uint8_t text[TuneInfo::kTextCount][kTextFieldSize] = {};
  uint16_t flags = 0;
  uint8_t freePageStart = 0;
  uint8_t freePageCount = 0;
  uint16_t extraSidAddresses = 0;
};

bool decodeHeader(const ByteReader& in, HeaderFields* h) {
  bool read = in.readBytes(kMagicOffset, h->magic, kMagicSize) &&
              in.readU16BE(kVersionOffset, &h->version) &&
              in.readU16BE(kDataOffsetOffset, &h->dataOffset) &&
              in.readU16BE(kLoadAddressOffset, &h->loadAddress) &&
              in.readU16BE(kInitAddressOffset, &h->initAddress) &&
              in.readU16BE(kPlayAddressOffset, &h->playAddress) &&
              in.readU16BE(kSongCountOffset, &h->songCount) &&
              in.readU16BE(kStartSongOffset, &h->startSong) &&
              in.readU32BE(kSpeedMaskOffset, &h->speedMask) &&
              in.readU16BE(kFlagsOffset, &h->flags) &&
              in.readU8(kFreePageStartOffset, &h->freePageStart) &&
              in.readU8(kFreePageCountOffset, &h->freePageCount) &&
              in.readU16BE(kExtraSidAddressesOffset, &h->extraSidAddresses);
  for (int k = 0; k < TuneInfo::kTextCount; ++k) {
    read = read && in.readBytes(kTextOffsets[k], h->text[k], kTextFieldSize);
  }
  return read;
}

bool encodeHeader(const HeaderFields& h, ByteWriter& out) {
  bool written = out.writeBytes(kMagicOffset, h.magic, kMagicSize) &&
                 out.writeU16BE(kVersionOffset, h.version) &&
                 out.writeU16BE(kDataOffsetOffset, h.dataOffset) &&
                 out.writeU16BE(kLoadAddressOffset, h.loadAddress) &&
                 out.writeU16BE(kInitAddressOffset, h.initAddress) &&
                 out.writeU16BE(kPlayAddressOffset, h.playAddress) &&
                 out.writeU16BE(kSongCountOffset, h.songCount) &&
                 out.writeU16BE(kStartSongOffset, h.startSong) &&
                 out.writeU32BE(kSpeedMaskOffset, h.speedMask) &&
                 out.writeU16BE(kFlagsOffset, h.flags) &&
                 out.writeU8(kFreePageStartOffset, h.freePageStart) &&
                 out.writeU8(kFreePageCountOffset, h.freePageCount) &&
                 out.writeU16BE(kExtraSidAddressesOffset, h.extraSidAddresses);
  for (int k = 0; k < TuneInfo::kTextCount; ++k) {
    written = written && out.writeBytes(kTextOffsets[k], h.text[k], kTextFieldSize);
  }
  return written;
}

bool inPageRange(unsigned page, unsigned first, unsigned last) {
  return page >= first && page <= last;
}

// The pages the C64 keeps for itself: zero page, stack and system area, BASIC
// ROM, and I/O with the KERNAL ROM.
bool isSystemPage(unsigned page) {
  return inPageRange(page, 0xA0, 0xBF) || inPageRange(page, 0xD0, 0xFF);
}

}  // namespace

bool sidTune::readHeader(const uint8_t* buffer, uint64_t length) {
  info_.formatText = nullptr;
  if (length <= kMagicSize + 1) return false;
  ByteReader in(buffer, length);
  uint8_t magic[kMagicSize];
  uint16_t version = 0;
  if (!in.readBytes(kMagicOffset, magic, kMagicSize) || !in.readU16BE(kVersionOffset, &version)) {
    return false;
  }
  uint32_t compatibility;
  if (std::memcmp(magic, "PSID", kMagicSize) == 0) {
    if (version > 4) {
      info_.formatText = kBadPsidVersion;
      return false;
    }
    info_.formatText = kPsidFormat;
    compatibility = kCompatibilityC64;
  } else if (std::memcmp(magic, "RSID", kMagicSize) == 0) {
    if (version < 2 || version > 4) {
      info_.formatText = kBadRsidVersion;
      return false;
    }
    info_.formatText = kRsidFormat;
    compatibility = kCompatibilityRsid;
  } else {
    info_.formatText = kUnknownFormat;
    return false;
  }

  HeaderFields h;
  if (length < kHeaderSize + kLoadAddressSize || !decodeHeader(in, &h)) {
    info_.formatText = kTruncated;
    return false;
  }
  dataOffset_ = h.dataOffset;
  info_.loadAddress = h.loadAddress;
  info_.initAddress = h.initAddress;
  info_.playAddress = h.playAddress;
  info_.startSong = h.startSong;
  info_.songCount = std::min<uint16_t>(h.songCount, kMaxSongs);
  info_.compatibility = compatibility;
  uint32_t speedMask = h.speedMask;
  info_.musPlayer = false;
  info_.sidModel = 0;
  info_.freePageStart = 0;
  info_.freePageCount = 0;
  info_.headerVersion = std::max<uint16_t>(version, 2);

  // Version 1 headers end before the flags word; their flags read as unknown.
  if (version >= 2) {
    uint8_t clock = 0;
    if (h.flags & kFlagMusPlayer) {
      info_.musPlayer = true;
      clock = 3;
    }
    if (h.flags & kFlagPlaySidOrBasic) {
      info_.compatibility =
          compatibility == kCompatibilityC64 ? kCompatibilityPlaySid : kCompatibilityBasic;
    }
    if (h.flags & kFlagPal) clock |= 1;
    if (h.flags & kFlagNtsc) clock |= 2;
    info_.clock = clock;
    // Each version adds the model bits of one more SID chip.
    unsigned modelBits = version == 2 ? 0x3 : version == 3 ? 0xF : 0x3F;
    info_.sidModel = static_cast<uint8_t>((h.flags >> kSidModelShift) & modelBits);
    if (version > 2) info_.extraSidAddresses = h.extraSidAddresses;
    info_.freePageStart = h.freePageStart;
    info_.freePageCount = h.freePageCount;
  }

  if (compatibility == kCompatibilityRsid) {
    if (h.loadAddress != 0 || h.playAddress != 0 || h.speedMask != 0 ||
        (info_.compatibility == kCompatibilityBasic && h.initAddress != 0)) {
      info_.formatText = kInvalidData;
      return false;
    }
    // A real C64 environment drives every song from the CIA timer.
    speedMask = 0xFFFFFFFF;
  }
  setSongSpeeds(speedMask);

  // The load address may precede the data, low byte first.
  if (dataOffset_ > length) {
    info_.formatText = kTruncated;
    return false;
  }
  if (info_.loadAddress == 0) {
    if (!in.readU16LE(dataOffset_, &info_.loadAddress)) {
      info_.formatText = kTruncated;
      return false;
    }
    dataOffset_ += kLoadAddressSize;
  }
  info_.musicDataLength = length - dataOffset_;

  // A tune started from BASIC has no init address of its own.
  if (info_.compatibility != kCompatibilityBasic && info_.initAddress == 0) {
    info_.initAddress = info_.loadAddress;
  }
  if (!checkEntryPoints()) {
    info_.formatText = kInvalidData;
    return false;
  }
  if (fromRelease(kFullFlagsRelease) && !checkFreePages()) {
    info_.formatText = kBadRelocData;
    return false;
  }
  for (int k = 0; k < TuneInfo::kTextCount; ++k) {
    setInfoText(k, reinterpret_cast<const char*>(h.text[k]), kTextFieldSize);
  }
  return true;
}

bool sidTune::writeFile(std::ostream& out, const std::vector<uint8_t>& image) {
  if (dataOffset_ > image.size()) return false;
  bool rsid =
      info_.compatibility == kCompatibilityRsid || info_.compatibility == kCompatibilityBasic;
  bool fullFlags = fromRelease(kFullFlagsRelease);

  HeaderFields h;
  std::memcpy(h.magic, rsid ? "RSID" : "PSID", kMagicSize);
  h.version = info_.headerVersion;
  h.dataOffset = kHeaderSize;
  h.loadAddress = 0;
  h.initAddress = info_.compatibility == kCompatibilityBasic ? 0 : info_.initAddress;
  h.playAddress = rsid ? 0 : info_.playAddress;
  h.songCount = info_.songCount;
  h.startSong = info_.startSong;
  if (!rsid) {
    int maskedSongs = std::min<int>(info_.songCount, 32);
    for (int i = 0; i < maskedSongs; ++i) {
      if (songSpeeds_[i] == kSpeedCiaTimer) h.speedMask |= uint32_t{1} << i;
    }
  }
  unsigned flags = info_.musPlayer ? kFlagMusPlayer : 0;
  if (fullFlags) {
    if (info_.compatibility == kCompatibilityPlaySid ||
        info_.compatibility == kCompatibilityBasic) {
      flags |= kFlagPlaySidOrBasic;
    }
    flags |= unsigned{info_.clock} << kClockShift;
    flags |= unsigned{info_.sidModel} << kSidModelShift;
    h.freePageStart = info_.freePageStart;
    h.freePageCount = info_.freePageCount;
  }
  h.flags = static_cast<uint16_t>(flags & kDefinedFlags);
  for (int k = 0; k < TuneInfo::kTextCount; ++k) {
    const char* text = info_.infoText[k];
    for (uint64_t i = 0; i < kTextFieldSize && text[i] != '\0'; ++i) {
      h.text[k][i] = static_cast<uint8_t>(text[i]);
    }
  }
  // Version 2 has no place for further SID chips.
  if (info_.headerVersion > 2) h.extraSidAddresses = info_.extraSidAddresses;

  uint8_t header[kHeaderSize + kLoadAddressSize] = {};
  ByteWriter writer(header, sizeof header);
  if (!encodeHeader(h, writer) || !writer.writeU16LE(kHeaderSize, info_.loadAddress)) return false;
  // The save's stream holds both pieces and writes them to the file at once.
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  out.write(reinterpret_cast<const char*>(image.data() + dataOffset_),
            static_cast<std::streamsize>(image.size() - dataOffset_));
  return !out.fail();
}

bool sidTune::saveToFile(fsys::FileSystem& system, const char* fileName, bool overwrite) {
  if (!ok_) return false;
  if (fileName == nullptr || fileName[0] == '\0') {
    info_.statusText = kCouldNotCreate;
    return false;
  }
  // The file is replaced at the end of any symbolic links, so links stay
  // links; a file that may not be written is never replaced.
  std::string target = fileName;
  bool replacing = false;
  fsys::FileStatus existing;
  uint64_t changes = 0;
  bool loadedHere = loadedFrom_.known && loadedFrom_.path == fileName &&
                    loadedFrom_.system == &system && system.changesMade(&changes) &&
                    loadedFrom_.atChange == changes;
  if (loadedHere) existing = loadedFrom_.status;
  if (loadedHere || fsys::status(system, fileName, false, &existing)) {
    // Only a link in the last place moves the target to another directory.
    bool link = existing.isSymbolicLink;
    char resolved[4096];
    // The load's own open may already have found out whether the file can
    // be written.
    using Leave = fsys::OpenFile::WriteLeave;
    Leave leave = loadedHere ? loadedFrom_.writeLeave : Leave::kUnknown;
    auto writable = [&] {
      return leave == Leave::kUnknown ? fsys::mayReadAndWrite(system, fileName)
                                      : leave == Leave::kGranted;
    };
    if (!overwrite || (link && !fsys::status(system, fileName, true, &existing)) ||
        !existing.isRegular || !writable() ||
        (link && !fsys::finalTarget(system, fileName, resolved, sizeof resolved))) {
      info_.statusText = kCouldNotCreate;
      return false;
    }
    if (link) target = resolved;
    replacing = true;
  }

  // The temporary file sits beside the target so that the rename cannot
  // cross devices, and is named after it for anyone who finds it after a crash.
  std::string temporary;
  if (!temporaryNameBeside(target.c_str(), ".zarc-tmp", &temporary)) {
    info_.statusText = kCouldNotCreate;
    return false;
  }
  // The tune goes out in one write, unflushed: the undo record keeps the
  // old version, so a power failure cannot cost both. A file that holds the
  // temporary name (left by a killed run) is removed only once it is found
  // in the way.
  FileOutputStream out;
  const auto whole = FileOutputStream::Writing::kWhole;
  bool opened = out.open(system, temporary.c_str(), fsys::File::Mode::kCreateNew, whole);
  if (!opened && errno == EEXIST && fsys::removeFile(system, temporary.c_str())) {
    opened = out.open(system, temporary.c_str(), fsys::File::Mode::kCreateNew, whole);
  }
  if (!opened) {
    info_.statusText = kCouldNotCreate;
    return false;
  }
  bool written =
      writeFile(out, fileImage_) && (!replacing || out.file().setPermissions(existing.permissions));
  written = out.close() && written;
  if (written) {
    written = replacing ? fsys::renameReplacing(system, temporary.c_str(), target.c_str())
                        : fsys::renameNoReplace(system, temporary.c_str(), target.c_str());
  }
  if (!written) {
    fsys::removeFile(system, temporary.c_str());
    info_.statusText = kIoError;
    return false;
  }
  info_.statusText = kNoErrors;
  return true;
}

void sidTune::setSongSpeeds(uint32_t speedMask) {
  int songs = std::min<int>(info_.songCount, kMaxSongs);
  for (int i = 0; i < songs; ++i) {
    songSpeeds_[i] = (speedMask >> (i % 32)) & 1 ? kSpeedCiaTimer : 0;
  }
}

bool sidTune::checkEntryPoints() const {
  uint32_t load = info_.loadAddress;
  uint32_t init = info_.initAddress;
  switch (info_.compatibility) {
    case kCompatibilityRsid:
      // The init routine must lie in RAM, within the tune's own data.
      if (inPageRange(init >> 8, 0xA0, 0xBF) || init >= 0xD000) return false;
      if (init < load || uint64_t{init} >= uint64_t{load} + info_.musicDataLength) return false;
      return load >= 0x07E8 && info_.playAddress == 0;
    case kCompatibilityBasic:
      return load >= 0x07E8 && info_.playAddress == 0 && init == 0;
    default:
      return true;
  }
}

bool sidTune::passesReaderChecks() {
  return checkEntryPoints() && (!fromRelease(kFullFlagsRelease) || checkFreePages());
}

bool sidTune::checkFreePages() {
  unsigned start = info_.freePageStart;
  unsigned count = info_.freePageCount;
  if (start == 0xFF) {
    info_.freePageCount = 0;
    return true;
  }
  if (count == 0) {
    info_.freePageStart = 0;
    return true;
  }
  unsigned end = (start + count - 1) & 0xFF;
  if (end < start) return false;
  // Only the tune's first and last pages are compared; an empty tune
  // occupies the page of its load address.
  unsigned firstPage = info_.loadAddress >> 8;
  uint64_t spanPages = info_.musicDataLength == 0 ? 0 : (info_.musicDataLength - 1) / 256;
  unsigned lastPage = static_cast<unsigned>((firstPage + spanPages) & 0xFF);
  if (inPageRange(firstPage, start, end) || inPageRange(lastPage, start, end)) return false;
  if (start <= 0x03 || isSystemPage(start)) return false;
  return !isSystemPage(end);
}
