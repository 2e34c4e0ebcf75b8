// Line reader for the update script and the documentation files: one fixed
// block buffer, lines served in place, and the clean (white-space-free) form
// of each line with the blank, comment and keyword tests of the script language.
// The file is read ahead in large pieces, so that a script costs the system
// a few reads rather than one per line.
#pragma once

#include <cstdint>
#include <memory>

#include "fs/file_system.h"

class TextFile {
 public:
  static constexpr int32_t kBufferSize = 2048;

  // An empty reader, until open() is given a file.
  TextFile();
  // Opens `name` in `system` unless it is null.
  TextFile(fsys::FileSystem& system, const char* name);
  virtual ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Returns true when the file is open and readable. A null name, or a file
  // that cannot be opened, leaves the reader empty.
  virtual bool open(fsys::FileSystem& system, const char* name);
  virtual void close();
  // The current line as read: terminator removed, white space kept.
  virtual const char* getLine();
  virtual int64_t getLineNumber();
  virtual int32_t getLineLength();
  // True once no further line can be read.
  virtual bool isEof();
  // True once reading the file failed. The reader then ends where the
  // failure struck, and a line cut short by it is never delivered: a value
  // or a path must not pass for whole when part of it could not be read.
  bool hasReadError() const { return readError_; }
  // Makes the next line current. Lines end at LF, CR or CR LF; a line of
  // kBufferSize bytes or more is delivered in pieces of kBufferSize bytes.
  virtual bool readLine();
  virtual const char* getCleanLine();
  virtual const char* getCursor();
  virtual bool isComment();
  virtual bool isBlank();
  // Compares `keyword` without regard to case with the clean line at the
  // cursor; on a match with `advance` true the cursor moves behind it.
  virtual bool matchKeyword(const char* keyword, bool advance);

 protected:
  virtual bool fillBuffer(char* destination, uint32_t count);
  virtual bool splitLine();
  virtual bool cleanLine();

 private:
  static constexpr uint32_t kReadAhead = 65536;
  // The line buffer is a window of kBufferSize bytes that moves forward
  // through a larger block, line by line, so that the bytes behind a line
  // stay where they are; only at the block's end are they moved to its start.
  static constexpr int32_t kBlockSize = 32 * kBufferSize;

  // The current line, at the window's start.
  char* window() { return raw_.get() + windowStart_; }

  // Copies up to `count` of the file's next bytes to `destination` and
  // returns how many: fewer at the end of the file, or where reading failed,
  // which sets *failed.
  uint64_t take(char* destination, uint64_t count, bool* failed);

  int32_t bufferSize_ = kBufferSize;
  std::unique_ptr<fsys::File> stream_;
  // Bytes of the file not yet handed to the line buffer.
  uint64_t bytesLeft_ = 0;
  // Bytes of the file not yet read, and whether any were.
  uint64_t unread_ = 0;
  bool startedReading_ = false;
  // Read but not yet taken: ahead_[aheadStart_, aheadEnd_); a failed read
  // leaves the bytes before the failure there.
  std::unique_ptr<char[]> ahead_;
  uint32_t aheadStart_ = 0;
  uint32_t aheadEnd_ = 0;
  bool aheadFailed_ = false;
  std::unique_ptr<char[]> raw_;
  int32_t windowStart_ = 0;
  std::unique_ptr<char[]> clean_;
  char* cursor_ = nullptr;
  int32_t filled_ = 0;
  int32_t pending_ = 0;
  int32_t lineLength_ = 0;
  char* following_ = nullptr;
  int64_t lineNumber_ = 0;
  bool cleaned_ = false;
  bool buffersReady_ = false;
  bool streamReady_ = false;
  bool readError_ = false;
};
