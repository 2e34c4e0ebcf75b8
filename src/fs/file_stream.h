// An output stream over a file of the file-system seam, for the error log and
// for tunes being saved: stream formatting on top, the seam's failures below.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "fs/file_system.h"

// Hands the stream's bytes to the file in blocks as they fill or, where the
// file is written whole, all at once when it is closed.
class FileOutputBuffer : public std::streambuf {
 public:
  explicit FileOutputBuffer(fsys::File* file) : file_(file) { setp(buffer_, buffer_ + kSize); }
  // Keeps every byte until release(): one call then writes them.
  void holdWhole(bool whole) { whole_ = whole; }
  // Writes what is held.
  bool release();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool drain();
  static constexpr int kSize = 4096;
  fsys::File* file_;
  char buffer_[kSize];
  bool whole_ = false;
  std::string held_;
};

// Writes to a file opened through the seam. A failed write puts the stream
// into its bad state.
class FileOutputStream : public std::ostream {
 public:
  // A file written whole goes out in one call when it is closed; the stream
  // holds all its bytes until then.
  enum class Writing { kInBlocks, kWhole };

  FileOutputStream() : std::ostream(nullptr), buffer_(&file_) { rdbuf(&buffer_); }
  // Buffered bytes still reach the file when the stream goes out of scope.
  ~FileOutputStream() override { close(); }

  // Returns false when the file cannot be opened; the stream is then bad.
  bool open(fsys::FileSystem& system, const char* path, fsys::File::Mode mode,
            Writing writing = Writing::kInBlocks);
  bool isOpen() const { return file_.isOpen(); }
  fsys::File& file() { return file_; }
  // Flushes and closes; returns false when anything failed on the way.
  bool close();

 private:
  fsys::File file_;
  FileOutputBuffer buffer_;
};

// Writes everything to two streams, unbuffered: the error log of a dry run,
// whose entries are shown as they arise.
class TeeStream : public std::ostream {
 public:
  TeeStream(std::ostream& first, std::ostream& second)
      : std::ostream(nullptr), buffer_(first.rdbuf(), second.rdbuf()) {
    rdbuf(&buffer_);
  }

 private:
  class TeeBuffer : public std::streambuf {
   public:
    TeeBuffer(std::streambuf* first, std::streambuf* second) : first_(first), second_(second) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

   private:
    std::streambuf* first_;
    std::streambuf* second_;
  };
  TeeBuffer buffer_;
};
