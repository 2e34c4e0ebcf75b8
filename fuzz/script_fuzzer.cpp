// Fuzzes the reading of an update script: the line reader, the blank,
// comment and keyword tests of the run loop, the header keywords of the
// start-up and the path tokenizer that every command walks its paths with.
// Beyond surviving any input:
//
// - the lines, put together, are the input without its line terminators: no
//   byte is lost, repeated or moved, however lines fall on the reader's
//   block boundaries, and no line is longer than a block;
// - line numbers count up by one, and the reader ends within one line per
//   input byte;
// - the clean line is the line without white space, and the blank, comment
//   and keyword tests agree with it;
// - the components of each line, as the tokenizer walks them, are the line
//   split at "/" and "\" with empty pieces dropped, and the last component,
//   the parent part and the walk's end agree with that split.
//
// The script lives in an anonymous memory file, so the reader goes through
// the same file-system seam as in a run without touching any disk.
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collection/path_buffer.h"
#include "fs/posix_file_system.h"
#include "script/keyword_table.h"
#include "script/text_file.h"
#include "script/version.h"

namespace {

void require(bool condition, const char* what, const std::string& line) {
  if (condition) return;
  std::fprintf(stderr, "contract broken: %s\n  line \"%s\"\n", what, line.c_str());
  std::abort();
}

std::vector<std::string> componentsOf(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += *p;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

void checkTokenizer(const char* line) {
  size_t length = std::strlen(line);
  PathTokenizer tokenizer(line);
  bool fits = length > 0 && length < static_cast<size_t>(PathTokenizer::kCapacity);
  require(tokenizer.isValid() == fits, "a path is valid exactly when it is not empty and fits",
          line);
  if (!fits) return;
  std::vector<std::string> expected = componentsOf(line);
  if (expected.empty()) {
    require(tokenizer.current()[0] == '\0' && !tokenizer.isLast() && !tokenizer.next(),
            "a path of separators only has no component", line);
  } else {
    for (size_t i = 0; i < expected.size(); ++i) {
      require(expected[i] == tokenizer.current(), "the walk gives the components in order", line);
      require(tokenizer.isLast() == (i + 1 == expected.size()),
              "isLast holds on the final component only", line);
      require(tokenizer.next() == (i + 1 < expected.size()), "next ends after the final component",
              line);
    }
    require(tokenizer.current()[0] == '\0', "behind the final component nothing is current", line);
  }
  tokenizer.rewind();
  tokenizer.toLast();
  std::string last = expected.empty() ? "" : expected.back();
  require(last == tokenizer.current(), "toLast makes the final component current", line);

  std::string parent;
  for (size_t i = 0; i + 1 < expected.size(); ++i) parent += (i == 0 ? "" : "/") + expected[i];
  if (expected.size() == 1) parent = expected[0];
  PathBuffer parentText;
  require(parentPart(line, &parentText) && parent == parentText.text(),
          "the parent part joins every component before the final one", line);
}

void checkLine(TextFile& file) {
  const char* raw = file.getLine();
  std::string line(raw, static_cast<size_t>(file.getLineLength()));
  // The clean line is built from every byte of the line, so it ends at the
  // first NUL the line holds, like the text the commands see.
  std::string clean;
  for (char c : line) {
    if (c == '\0') break;
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  }
  require(clean == file.getCleanLine(), "the clean line is the line without white space", line);
  require(file.isBlank() == clean.empty(), "a line is blank when its clean form is empty", line);
  require(file.isComment() == (!clean.empty() && (clean[0] == ';' || clean[0] == '#')),
          "a comment's clean form starts with ; or #", line);

  KeywordKind kind = findKeyword(file.getCleanLine());
  KeywordKind expected = keyword::kNone;
  for (KeywordKind k = 0; k < kKeywordCount && expected == keyword::kNone; ++k) {
    if (clean == keywordTable[k]) expected = k;
  }
  require(kind == expected, "a keyword line equals its keyword exactly, letter case included",
          line);

  // As the start-up reads a header line: the second keyword is tried at the
  // cursor that a match of the first may have moved.
  for (const char* header : {"#PreviousVersion:", "#ResultingVersion:"}) {
    std::string atCursor = file.getCursor();
    size_t n = std::strlen(header);
    bool prefix = atCursor.size() >= n && strncasecmp(atCursor.c_str(), header, n) == 0;
    require(file.matchKeyword(header, false) == prefix,
            "a header keyword matches at the cursor without regard to case", line);
    if (!prefix) continue;
    require(file.matchKeyword(header, true), "a match that advances also matches", line);
    require(atCursor.substr(n) == file.getCursor(), "the cursor moves behind the header keyword",
            line);
    Version version = parseVersion(file.getCursor());
    char text[32];
    formatVersion(version, text, sizeof text);
    require(parseVersion(text) == version, "a version reads back as it is written", line);
  }
  checkTokenizer(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int memory = memfd_create("script", 0);
  if (memory < 0) std::abort();
  if (ftruncate(memory, 0) != 0 || pwrite(memory, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", memory);

  static fsys::PosixFileSystem disk;
  TextFile file(disk, name);
  std::string joined;
  int64_t lines = 0;
  while (!file.isEof() && file.readLine()) {
    ++lines;
    std::string line(file.getLine(), static_cast<size_t>(file.getLineLength()));
    require(file.getLineNumber() == lines, "line numbers count up by one", line);
    require(file.getLineLength() <= TextFile::kBufferSize, "no line is longer than a block", line);
    require(line.find_first_of("\r\n") == std::string::npos, "no line holds a line terminator",
            line);
    require(lines <= static_cast<int64_t>(size), "every line takes at least one byte", line);
    joined += line;
    checkLine(file);
  }
  std::string expected;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\r' && data[i] != '\n') expected += static_cast<char>(data[i]);
  }
  require(joined == expected, "the lines are the input without its line terminators", "");
  require(file.isEof(), "the reader ends at the end of the input", "");
  return 0;
}
