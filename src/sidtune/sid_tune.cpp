// Loading a tune: the file (or a memory image) is read whole, unpacked when it
// is PowerPacker-packed, decoded by readHeader and kept for saving.
#include "sidtune/sid_tune.h"

#include <algorithm>
#include <cstring>

#include "fs/file_system.h"
#include "sidtune/powerpacker_decoder.h"
#include "sidtune/tune_bytes.h"

namespace {

using tunetext::kCouldNotLoad;
using tunetext::kCouldNotOpen;
using tunetext::kFileIsEmpty;
using tunetext::kUnknownFormat;

// Empties `buffer` and gives its memory back.
void returnRoom(std::vector<uint8_t>& buffer) { std::vector<uint8_t>().swap(buffer); }

}  // namespace

sidTune::sidTune(fsys::FileSystem& system, const char* fileName, Version collectionRelease,
                 LoadingFor purpose)
    : release_(collectionRelease) {
  resetInfo();
  if (fileName != nullptr) loadFromFile(system, fileName, purpose);
  returnRoom(loadBuffer_);
}

sidTune::sidTune(const uint8_t* bytes, uint64_t length, Version collectionRelease)
    : release_(collectionRelease) {
  resetInfo();
  loadFromMemory(bytes, length);
  returnRoom(loadBuffer_);
}

sidTune::~sidTune() { releaseAll(); }

void sidTune::resetInfo() {
  info_ = TuneInfo();
  ok_ = false;
  std::memset(songSpeeds_, 0, sizeof songSpeeds_);
  returnRoom(fileImage_);
  dataOffset_ = 0;
  returnRoom(loadBuffer_);
  std::memset(infoTextStore_, 0, sizeof infoTextStore_);
  for (int k = 0; k < TuneInfo::kTextCount; ++k) info_.infoText[k] = infoTextStore_[k];
}

void sidTune::loadFromFile(fsys::FileSystem& system, const char* fileName, LoadingFor purpose) {
  loadImage(readFileImage(system, fileName, purpose, loadBuffer_));
}

void sidTune::loadFromMemory(const uint8_t* bytes, uint64_t length) {
  loadImage(readMemoryImage(bytes, length, loadBuffer_));
}

uint64_t sidTune::readFileImage(fsys::FileSystem& system, const char* fileName, LoadingFor purpose,
                                std::vector<uint8_t>& buffer) {
  ok_ = false;
  fsys::File file;
  // The seam refuses directories and devices here, so nothing below is ever
  // sized from anything but a regular file.
  auto mode =
      purpose == LoadingFor::kRewriting ? fsys::OpenMode::kReadAskingWrite : fsys::OpenMode::kRead;
  if (!file.open(system, fileName, mode)) {
    info_.statusText = kCouldNotOpen;
    return 0;
  }
  // What the name is, as the open found it, serves the save of the same
  // name while the tool changes no directory in between.
  loadedFrom_.known = file.statusAtOpen(&loadedFrom_.status);
  loadedFrom_.path = fileName;
  loadedFrom_.system = system.changesMade(&loadedFrom_.atChange) ? &system : nullptr;
  loadedFrom_.writeLeave = file.writeLeave();
  // Packed or not, the file is read whole at once and told apart in memory.
  uint64_t length = 0;
  uint64_t arrived = 0;
  bool whole = file.size(&length);
  if (whole) {
    buffer.assign(length, 0);
    arrived = file.read(buffer.data(), length);
    whole = arrived == length && !file.failed();
  }
  if (!whole) {
    // A short read means the file changed under us; half a tune is no tune.
    powerPacker.refuseCut(buffer.data(), arrived, buffer);
    if (!powerPacker.wasPacked()) {
      info_.statusText = kCouldNotLoad;
      return 0;
    }
    return imageLength(false, buffer);
  }
  return decodeImage(buffer);
}

uint64_t sidTune::readMemoryImage(const uint8_t* bytes, uint64_t length,
                                  std::vector<uint8_t>& buffer) {
  ok_ = false;
  if (bytes == nullptr) length = 0;
  buffer.assign(bytes, bytes + length);
  return decodeImage(buffer);
}

uint64_t sidTune::decodeImage(std::vector<uint8_t>& buffer) {
  std::vector<uint8_t> unpacked;
  bool done = powerPacker.unpack(buffer.data(), buffer.size(), unpacked);
  if (powerPacker.wasPacked()) buffer.swap(unpacked);
  return imageLength(done, buffer);
}

uint64_t sidTune::imageLength(bool unpacked, const std::vector<uint8_t>& buffer) {
  bool packed = powerPacker.wasPacked();
  info_.statusText = packed ? powerPacker.message() : kNoErrors;
  if (packed && !unpacked) return 0;
  if (buffer.empty()) {
    info_.statusText = kFileIsEmpty;
    return 0;
  }
  ok_ = true;
  return buffer.size();
}

void sidTune::loadImage(uint64_t length) {
  info_.fileLength = length;
  if (length == 0) {
    info_.formatText = kNotAvailable;
    ok_ = false;
    return;
  }
  if (!readHeader(loadBuffer_.data(), length)) {
    info_.formatText = kNotAvailable;
    info_.statusText = kUnknownFormat;
    ok_ = false;
    return;
  }
  acceptTune(loadBuffer_, length);
}

void sidTune::acceptTune(std::vector<uint8_t>& buffer, uint64_t length) {
  if (info_.songCount > kMaxSongs) info_.songCount = kMaxSongs;
  if (info_.songCount == 0) info_.songCount = 1;
  if (info_.startSong == 0 || info_.startSong > info_.songCount) info_.startSong = 1;
  info_.fileLength = length;
  info_.musicDataLength = info_.fileLength - dataOffset_;
  // The image is the loaded bytes themselves where it takes them all.
  if (length == buffer.size()) {
    fileImage_.swap(buffer);
  } else {
    fileImage_.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // Some rips carry the load address twice; the second copy reads as the
  // load address plus 2, which can never match for $FFFE and $FFFF.
  uint16_t firstWord = 0;
  if (ByteReader(fileImage_.data(), length).readU16LE(dataOffset_, &firstWord)) {
    info_.fixLoad = uint32_t{firstWord} == uint32_t{info_.loadAddress} + 2;
  }
  info_.statusText = kNoErrors;
  ok_ = true;
}

void sidTune::releaseAll() {
  returnRoom(fileImage_);
  returnRoom(loadBuffer_);
  ok_ = false;
}

void sidTune::setInfoText(int index, const char* text, uint64_t maxLength) {
  char* store = infoTextStore_[index];
  std::memset(store, 0, TuneInfo::kTextStoreSize);
  uint64_t limit = std::min<uint64_t>(maxLength, TuneInfo::kTextStoreSize - 1);
  for (uint64_t i = 0; i < limit && text[i] != '\0'; ++i) store[i] = text[i];
  info_.infoText[index] = store;
}

bool sidTune::applyLoadFix(bool force, uint16_t init, uint16_t play) {
  if (!info_.fixLoad && !force) return true;
  // A loaded tune must keep its music data inside the image; one that failed
  // to load has no image and is never saved.
  if (ok_ && !fitsWithin(fileImage_.size(), dataOffset_, 2)) return false;
  info_.loadAddress = static_cast<uint16_t>(info_.loadAddress + 2);
  dataOffset_ += 2;
  if (ok_) info_.musicDataLength -= 2;
  info_.fixLoad = false;
  if (force) {
    info_.initAddress = init;
    info_.playAddress = play;
  }
  return true;
}
