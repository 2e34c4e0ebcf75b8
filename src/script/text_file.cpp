#include "script/text_file.h"

#include <cctype>
#include <cstring>

TextFile::TextFile()
    : ahead_(new char[kReadAhead]),
      raw_(new char[kBlockSize + 1]),
      clean_(new char[kBufferSize + 1]) {
  raw_[0] = raw_[kBufferSize] = '\0';
  clean_[0] = clean_[kBufferSize] = '\0';
  cursor_ = clean_.get();
  buffersReady_ = true;
}

TextFile::TextFile(fsys::FileSystem& system, const char* name) : TextFile() { open(system, name); }

TextFile::~TextFile() { close(); }

bool TextFile::open(fsys::FileSystem& system, const char* name) {
  close();
  lineNumber_ = 0;
  filled_ = pending_ = lineLength_ = 0;
  following_ = nullptr;
  bytesLeft_ = unread_ = 0;
  aheadStart_ = aheadEnd_ = 0;
  startedReading_ = aheadFailed_ = false;
  cleaned_ = false;
  readError_ = false;
  windowStart_ = 0;
  raw_[0] = '\0';
  raw_[bufferSize_] = '\0';
  if (name == nullptr) return false;
  stream_ = std::make_unique<fsys::File>();
  uint64_t size = 0;
  if (stream_->open(system, name, fsys::File::Mode::kRead) && stream_->size(&size)) {
    bytesLeft_ = unread_ = size;
    streamReady_ = true;
  }
  return streamReady_;
}

void TextFile::close() {
  if (stream_) {
    stream_->close();
    stream_.reset();
  }
  streamReady_ = false;
}

const char* TextFile::getLine() { return window(); }

int64_t TextFile::getLineNumber() { return lineNumber_; }

int32_t TextFile::getLineLength() { return lineLength_; }

bool TextFile::isEof() { return bytesLeft_ == 0 && pending_ == 0; }

bool TextFile::readLine() {
  cleaned_ = false;
  bool haveBytes = true;
  if (following_ != nullptr && pending_ != 0) {
    // The bytes behind the current line start the next one; topping the
    // buffer up may find nothing more.
    windowStart_ = static_cast<int32_t>(following_ - raw_.get());
    if (windowStart_ + bufferSize_ > kBlockSize) {
      std::memmove(raw_.get(), following_, static_cast<size_t>(pending_));
      windowStart_ = 0;
    }
    filled_ = pending_;
    fillBuffer(window() + pending_, static_cast<uint32_t>(bufferSize_ - pending_));
  } else {
    windowStart_ = 0;
    filled_ = pending_ = 0;
    haveBytes = fillBuffer(window(), static_cast<uint32_t>(bufferSize_));
  }
  // After a failed read the bytes behind the failure are missing, so no line
  // is whole.
  if (!haveBytes || readError_) {
    filled_ = pending_ = lineLength_ = 0;
    windowStart_ = 0;
    raw_[0] = '\0';
    following_ = nullptr;
    lineNumber_ = 0;
    return false;
  }
  splitLine();
  ++lineNumber_;
  return true;
}

bool TextFile::fillBuffer(char* destination, uint32_t count) {
  if (!buffersReady_ || !streamReady_) return false;
  uint64_t wanted = bytesLeft_ >= count ? count : bytesLeft_;
  if (wanted == 0) return false;
  bool failed = false;
  uint64_t got = take(destination, wanted, &failed);
  if (failed) {
    readError_ = true;
    bytesLeft_ = 0;
    return false;
  }
  // A file that shrank while it was read ends here instead of delivering
  // stale bytes.
  bytesLeft_ = got == wanted ? bytesLeft_ - got : 0;
  if (got == 0) return false;
  filled_ += static_cast<int32_t>(got);
  return true;
}

uint64_t TextFile::take(char* destination, uint64_t count, bool* failed) {
  uint64_t taken = 0;
  while (taken < count) {
    if (aheadStart_ == aheadEnd_) {
      // The bytes before a failure are still good; only a line that needs
      // bytes behind it is cut by the failure.
      if (aheadFailed_) {
        *failed = true;
        break;
      }
      if (unread_ == 0) break;
      // One block first: the documentation files are read only for their
      // first lines, which seldom need more.
      uint64_t piece = startedReading_ ? kReadAhead : kBufferSize;
      if (piece > unread_) piece = unread_;
      uint64_t got = stream_->read(ahead_.get(), piece);
      aheadFailed_ = stream_->failed();
      aheadStart_ = 0;
      aheadEnd_ = static_cast<uint32_t>(got);
      startedReading_ = true;
      // Fewer bytes than asked for: the file shrank since it was opened, and
      // nothing behind them is read.
      unread_ = got == piece && !aheadFailed_ ? unread_ - got : 0;
      continue;
    }
    uint64_t piece = count - taken;
    if (piece > aheadEnd_ - aheadStart_) piece = aheadEnd_ - aheadStart_;
    std::memcpy(destination + taken, ahead_.get() + aheadStart_, static_cast<size_t>(piece));
    aheadStart_ += static_cast<uint32_t>(piece);
    taken += piece;
  }
  return taken;
}

bool TextFile::splitLine() {
  char* raw = window();
  // The line ends at the first line feed or carriage return; the line feed
  // is looked for first, so only the bytes before it are searched twice.
  auto* feed = static_cast<char*>(std::memchr(raw, '\n', static_cast<size_t>(filled_)));
  size_t before = feed != nullptr ? static_cast<size_t>(feed - raw) : static_cast<size_t>(filled_);
  auto* end = static_cast<char*>(std::memchr(raw, '\r', before));
  if (end == nullptr) end = feed;
  if (end != nullptr) {
    auto p = static_cast<int32_t>(end - raw);
    bool carriageReturn = raw[p] == '\r';
    raw[p] = '\0';
    int32_t next = p + 1;
    if (carriageReturn && next < filled_ && raw[next] == '\n') {
      raw[next] = '\0';
      ++next;
    }
    following_ = raw + next;
    lineLength_ = p;
    pending_ = filled_ - next;
    return true;
  }
  // No terminator: the valid bytes are the whole line, the file's last line
  // or the first piece of an over-long one.
  raw[filled_] = '\0';
  following_ = nullptr;
  lineLength_ = filled_;
  pending_ = 0;
  return false;
}

bool TextFile::cleanLine() {
  const char* line = window();
  char* out = clean_.get();
  for (int32_t i = 0; i < lineLength_; ++i) {
    // The blanks of the "C" locale, which the tool never leaves.
    char c = line[i];
    bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    if (!blank) *out++ = c;
  }
  *out = '\0';
  cursor_ = clean_.get();
  cleaned_ = true;
  return true;
}

const char* TextFile::getCleanLine() {
  if (!cleaned_) cleanLine();
  return clean_.get();
}

const char* TextFile::getCursor() {
  if (!cleaned_) cleanLine();
  return cursor_;
}

bool TextFile::isComment() {
  const char* clean = getCleanLine();
  return clean[0] == ';' || clean[0] == '#';
}

bool TextFile::isBlank() { return getCleanLine()[0] == '\0'; }

bool TextFile::matchKeyword(const char* keyword, bool advance) {
  if (!cleaned_) cleanLine();
  size_t n = std::strlen(keyword);
  for (size_t i = 0; i < n; ++i) {
    // The clean line ends with a NUL, which no keyword byte equals.
    if (std::tolower(static_cast<unsigned char>(cursor_[i])) !=
        std::tolower(static_cast<unsigned char>(keyword[i]))) {
      return false;
    }
  }
  if (advance) {
    char* end = clean_.get() + bufferSize_;
    cursor_ = static_cast<size_t>(end - cursor_) < n ? end : cursor_ + n;
  }
  return true;
}
