// Renders what a save and reload of a tune must keep, and saves a tune into
// memory, for the tune tests and the tune fuzzer alike (header-only, so the
// fuzzer needs no test library).
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sidtune/sid_tune.h"

namespace testsupport {

// The speeds of the loaded songs, "0" for vertical blank and "C" for the CIA
// timer, such as "speeds=C0C".
inline std::string songSpeedsText(const sidTune& tune) {
  std::string text = "speeds=";
  int songs =
      tune.info().songCount < sidTune::kMaxSongs ? tune.info().songCount : sidTune::kMaxSongs;
  for (int i = 0; i < songs; ++i) text += tune.songSpeed(i) == 0 ? '0' : 'C';
  return text;
}

// The fields without the file length (a save may grow the header and move the
// load address in front of the data), the speeds of the loaded songs and the
// music data in hexadecimal. Without speeds, "speeds=" stands for them.
inline std::string tuneSnapshot(const sidTune& tune, bool withSpeeds = true) {
  TuneInfo fields = tune.info();
  fields.fileLength = 0;
  std::string text = describe(fields) + " " + (withSpeeds ? songSpeedsText(tune) : "speeds=");
  text += " data=";
  const std::vector<uint8_t>& image = tune.fileImage();
  for (uint64_t i = tune.dataOffset(); i < image.size(); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", image[i]);
    text += hex;
  }
  return text;
}

// The bytes writeFile produces for the tune; empty when it fails.
inline std::vector<uint8_t> writtenBytes(sidTune& tune) {
  std::ostringstream out(std::ios::binary);
  if (!tune.writeFile(out, tune.fileImage())) return {};
  std::string bytes = out.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The space-separated items of a snapshot; quoted texts count as one item.
inline std::vector<std::string> snapshotItems(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  items.push_back(item);
  return items;
}

// The items of `after` that differ from those of `before`, for tests that
// state only what changed.
inline std::string changedItems(const std::string& before, const std::string& after) {
  std::vector<std::string> old = snapshotItems(before);
  std::vector<std::string> now = snapshotItems(after);
  std::string changes;
  for (size_t i = 0; i < now.size(); ++i) {
    if (i < old.size() && old[i] == now[i]) continue;
    if (!changes.empty()) changes += ' ';
    changes += now[i];
  }
  return changes;
}

}  // namespace testsupport
