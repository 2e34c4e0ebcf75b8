// One PSID/RSID tune held whole in memory for one tune command: loaded (and
// unpacked when packed), described by its TuneInfo, written back normalised.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "script/version.h"
#include "sidtune/tune_info.h"

class sidTune {
 public:
  static constexpr int kMaxSongs = 256;

  // What the named file is loaded for: a tune that may be saved back is
  // opened for writing as well where the system allows, which then answers
  // whether the save may replace it.
  enum class LoadingFor { kReading, kRewriting };
  // Loads the named file; a null name leaves the object empty. The outcome is
  // read from ok() and statusText() afterwards. `release` is the collection's
  // release the tune belongs to: it decides which header fields are checked
  // and written (relocation pages and the full flags from 3.9 on).
  sidTune(fsys::FileSystem& system, const char* fileName, Version release,
          LoadingFor purpose = LoadingFor::kReading);
  // Loads a file image held in memory exactly as the content of a file.
  sidTune(const uint8_t* bytes, uint64_t length, Version release);
  virtual ~sidTune();
  sidTune(const sidTune&) = delete;
  sidTune& operator=(const sidTune&) = delete;

  // Whether the last load succeeded; a save never changes it.
  bool ok() const { return ok_; }
  Version release() const { return release_; }
  const char* statusText() const { return info_.statusText; }
  const TuneInfo& info() const { return info_; }
  // Speed of song index i (song number - 1): 0 vertical blank, 60 CIA timer.
  uint8_t songSpeed(int index) const { return songSpeeds_[index]; }
  // The complete unpacked file; the music data starts at dataOffset().
  const std::vector<uint8_t>& fileImage() const { return fileImage_; }
  uint64_t dataOffset() const { return dataOffset_; }

  // Writes a normalised header built from the TuneInfo and then the music
  // data of the image. Returns false when the stream failed, or when the
  // image holds no music data at dataOffset() (nothing is written then).
  virtual bool writeFile(std::ostream& out, const std::vector<uint8_t>& image);

  // Writes the tune to the named file. An existing file is replaced only when
  // overwrite is true and it may be written; the replacement is whole or not
  // at all, and a file reached through a symbolic link is replaced at the
  // link's target. Returns false when the tune is not loaded (status left as
  // it was) or the file cannot be written (status says why).
  bool saveToFile(fsys::FileSystem& system, const char* fileName, bool overwrite);

 protected:
  static constexpr const char* kNotAvailable = "N/A";
  static constexpr const char* kNoErrors = "No errors";

  // Decodes a complete file image into the TuneInfo, dataOffset and song
  // speeds. Returns false, with the reason in formatText, when the image is no
  // acceptable PSID/RSID file; fields set before the reason was found stay.
  virtual bool readHeader(const uint8_t* buffer, uint64_t length);

  // Bit (i mod 32) of the mask gives the speed of song index i, for every
  // loaded song; the speeds of songs beyond songCount stay as they are.
  void setSongSpeeds(uint32_t speedMask);
  // The RSID rules for the load, init and play addresses; PSID passes.
  bool checkEntryPoints() const;
  // Whether the free pages lie outside the tune and the system's memory; an
  // empty range is normalised (count 0 clears the start, start $FF the count).
  bool checkFreePages();
  // Whether the tune as it stands now would pass the reader's checks of its
  // entry points and, from release 3.9 on, of its free pages, so that a save
  // never writes what the next load refuses.
  bool passesReaderChecks();
  // Whether the collection's release is `release` or a later one.
  bool fromRelease(Version release) const { return compare3(release_, release) >= 0; }
  // Skips a second copy of the load address at the start of the music data
  // when fixLoad is set or force is true; force also sets init and play.
  // Returns false, changing nothing, when a loaded tune has fewer than two
  // data bytes left (a tune that failed to load has none and is never saved).
  bool applyLoadFix(bool force, uint16_t init, uint16_t play);
  // Replaces text store index (0 title, 1 author, 2 released) with at most
  // maxLength characters of text, stopping at a zero byte.
  void setInfoText(int index, const char* text, uint64_t maxLength);

  TuneInfo info_;
  bool ok_ = false;
  Version release_;
  // The status of the name the tune was loaded from, as its open saw it.
  struct LoadedFrom {
    bool known = false;
    fsys::FileStatus status;
    std::string path;
    // The file system it was loaded through, and its count of changes
    // then; nullptr where it counts none.
    const fsys::FileSystem* system = nullptr;
    uint64_t atChange = 0;
    fsys::OpenFile::WriteLeave writeLeave = fsys::OpenFile::WriteLeave::kUnknown;
  } loadedFrom_;

 private:
  void resetInfo();
  void loadFromFile(fsys::FileSystem& system, const char* fileName, LoadingFor purpose);
  void loadFromMemory(const uint8_t* bytes, uint64_t length);
  // Returns the length of the file read or unpacked into buffer; 0 on failure.
  uint64_t readFileImage(fsys::FileSystem& system, const char* fileName, LoadingFor purpose,
                         std::vector<uint8_t>& buffer);
  uint64_t readMemoryImage(const uint8_t* bytes, uint64_t length, std::vector<uint8_t>& buffer);
  // Unpacks the whole file in buffer in place when it is packed; returns as
  // imageLength does.
  uint64_t decodeImage(std::vector<uint8_t>& buffer);
  // Reports what the decoder (unpacked or corrupt) or a plain read left in
  // buffer: its length, or 0 with the reason in statusText.
  uint64_t imageLength(bool unpacked, const std::vector<uint8_t>& buffer);
  // Decodes and accepts what was read; length 0 means that reading failed.
  void loadImage(uint64_t length);
  // Takes the image from `buffer`, which may be left empty.
  void acceptTune(std::vector<uint8_t>& buffer, uint64_t length);
  void releaseAll();

  uint8_t songSpeeds_[kMaxSongs];
  std::vector<uint8_t> fileImage_;
  uint64_t dataOffset_ = 0;
  std::vector<uint8_t> loadBuffer_;
  char infoTextStore_[TuneInfo::kTextCount][TuneInfo::kTextStoreSize];
};
