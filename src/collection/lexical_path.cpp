/*
 * Makes a path absolute by working on its text alone, so symbolic links are not followed and
 * nothing needs to exist.
 */
#include "collection/lexical_path.h"

#include <vector>

std::string lexicallyAbsolute(const std::string& workingDirectory, const char* path) {
  std::string joined = path[0] == '/' ? std::string(path) : workingDirectory + "/" + path;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      // At the root a ".." has nothing to remove: "../../b" from "/a" gives "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}
