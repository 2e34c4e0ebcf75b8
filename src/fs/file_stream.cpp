/*
 * Collects formatted output in a fixed buffer and passes it to a file of the seam. drain() empties
 * that buffer, into the file or, in whole mode, into held_, which release() later writes in a
 * single call. The stream's close() relies on the order flush, release, file close. The tee keeps
 * no bytes itself and forwards each piece to two other buffers.
 */
#include "fs/file_stream.h"

bool FileOutputBuffer::drain() {
  std::ptrdiff_t pending = pptr() - pbase();
  bool written = true;
  if (whole_) {
    held_.append(pbase(), static_cast<size_t>(pending));
  } else if (pending != 0) {
    written = file_->write(pbase(), static_cast<uint64_t>(pending));
  }
  // The buffer starts afresh even after a failed write, so those bytes are not tried again.
  setp(buffer_, buffer_ + kSize);
  return written;
}

bool FileOutputBuffer::release() {
  if (!drain()) return false;
  std::string held;
  // Swapped out before writing, so that nothing stays held for a later file even if the write
  // fails.
  held.swap(held_);
  return held.empty() || file_->write(held.data(), held.size());
}

FileOutputBuffer::int_type FileOutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FileOutputBuffer::xsputn(const char* bytes, std::streamsize count) {
  if (count <= epptr() - pptr()) {
    traits_type::copy(pptr(), bytes, static_cast<size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // Keeps the order of bytes: with 4000 of 4096 buffered, a piece of 200 does not fit in the
  // remaining 96, so the 4000 leave first.
  if (!drain()) return 0;
  if (whole_) {
    held_.append(bytes, static_cast<size_t>(count));
    return count;
  }
  // Large pieces go straight to the file, behind what is buffered.
  if (!file_->write(bytes, static_cast<uint64_t>(count))) return 0;
  return count;
}

int FileOutputBuffer::sync() { return drain() ? 0 : -1; }

bool FileOutputStream::open(fsys::FileSystem& system, const char* path, fsys::File::Mode mode,
                            Writing writing) {
  // Bytes still buffered belong to the file open so far, not to the new one.
  if (file_.isOpen()) close();
  clear();
  buffer_.holdWhole(writing == Writing::kWhole);
  if (!file_.open(system, path, mode)) {
    setstate(std::ios::badbit);
    return false;
  }
  return true;
}

bool FileOutputStream::close() {
  if (!file_.isOpen()) return false;
  flush();
  bool fine = good() && buffer_.release() && !file_.failed();
  // file_.close() stands first in the condition so that the file is closed even when something
  // failed before.
  return file_.close() && fine;
}

TeeStream::TeeBuffer::int_type TeeStream::TeeBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TeeStream::TeeBuffer::xsputn(const char* bytes, std::streamsize count) {
  // Both buffers get the bytes before either result is judged, so a failure of the first does not
  // keep them from the second.
  std::streamsize first = first_->sputn(bytes, count);
  std::streamsize second = second_->sputn(bytes, count);
  return first == count && second == count ? count : 0;
}

int TeeStream::TeeBuffer::sync() {
  int first = first_->pubsync();
  int second = second_->pubsync();
  return first == 0 && second == 0 ? 0 : -1;
}
