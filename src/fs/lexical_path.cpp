/*
 * Works on path text without asking the file system. One scanner takes paths apart, feeding the
 * working directory and then the path into the same result, so ".." in a relative path can climb
 * into the working directory. Temporary names keep the target's directory part unchanged, so both
 * names lie in the same directory.
 */
#include "fs/lexical_path.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs/file_system.h"

std::string lexicallyAbsolute(const std::string& workingDirectory, const char* path) {
  // Built in one string: each component is appended behind a "/", and ".."
  // cuts the result back to the "/" before the last component.
  std::string result;
  result.reserve(workingDirectory.size() + std::strlen(path) + 2);
  auto addComponents = [&result](const char* text, size_t length) {
    size_t start = 0;
    while (start < length) {
      const char* slash = static_cast<const char*>(std::memchr(text + start, '/', length - start));
      size_t end = slash == nullptr ? length : static_cast<size_t>(slash - text);
      size_t size = end - start;
      if (size == 2 && text[start] == '.' && text[start + 1] == '.') {
        // Going up from "/a/b" cuts at the last slash and leaves "/a"; with the result already
        // empty, ".." has no effect, so the path never climbs above the root.
        size_t last = result.rfind('/');
        result.resize(last == std::string::npos ? 0 : last);
      } else if (size > 0 && !(size == 1 && text[start] == '.')) {
        result += '/';
        result.append(text + start, size);
      }
      start = end + 1;
    }
  };
  if (path[0] != '/') addComponents(workingDirectory.data(), workingDirectory.size());
  addComponents(path, std::strlen(path));
  return result.empty() ? "/" : result;
}

size_t lastSlash(const std::string& path, size_t end) {
  // `end` is exclusive, and 0 searches nothing and gives npos.
  size_t length = std::min(end, path.size());
  const void* slash = memrchr(path.data(), '/', length);
  return slash == nullptr ? std::string::npos
                          : static_cast<size_t>(static_cast<const char*>(slash) - path.data());
}

bool temporaryNameBeside(const char* target, const char* suffix, std::string* result) {
  const char* slash = std::strrchr(target, '/');
  size_t directoryLength = slash == nullptr ? 0 : static_cast<size_t>(slash - target) + 1;
  const char* name = target + directoryLength;
  size_t nameLength = std::strlen(name);
  result->clear();
  // A target without a final name can never be created, so it is refused
  // before a byte is written.
  if (nameLength == 0) return false;
  size_t suffixLength = std::strlen(suffix);
  char mark[16] = "";
  if (1 + nameLength + suffixLength > fsys::kLongestName) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < nameLength; ++i) {
      // The cast gives bytes above 127 the same hash whether char is signed or not.
      hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    }
    std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(hash));
    // With a 4-byte suffix, a 255-byte name is cut to 241: dot, 241 bytes, 9-byte mark and suffix
    // make exactly 255.
    nameLength = fsys::kLongestName - 1 - suffixLength - std::strlen(mark);
  }
  result->reserve(directoryLength + 1 + nameLength + sizeof mark + suffixLength);
  result->assign(target, directoryLength);
  result->push_back('.');
  result->append(name, nameLength);
  result->append(mark);
  result->append(suffix, suffixLength);
  return true;
}
