// The least script that turns one collection tree into another, and the
// files its archive must bring.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "makeupdate/collection_tree.h"
#include "script/keyword_table.h"

namespace makeupdate {

// A file the archive brings: where it stands in the archive (relative to
// the archive's top, "update/..."), and the new collection's file it copies.
struct Shipment {
  std::string archivePath;
  std::string source;
  uint64_t size = 0;
};

struct UpdatePlan {
  int number = 0;
  // "UpdateNN.zrc", and the script's whole text.
  std::string scriptName;
  std::string script;
  // Directories of the archive below its top, parents first, "update" first.
  std::vector<std::string> archiveDirectories;
  std::vector<Shipment> shipments;
  // Entries of the script per keyword kind.
  uint64_t entries[kKeywordCount] = {};
  uint64_t shippedBytes = 0;
  uint64_t newBytes = 0;
  // Paths no script line can name: they hold a backslash or a line end, or
  // are too long for the update tool.
  std::vector<std::string> unnamable;
  // The new collection's own copy of the script, left out of the comparison.
  std::string excludedNewScript;

  // What the check needs of the two collections, whose entries are gone by
  // then, as the dry run needs the room: their main directories, DOCUMENTS
  // as the old one names it, and:
  // - each entry of the new collection where the old one holds something
  //   else or nothing at exactly that path, sorted by path;
  // - the hashes of the other paths of the new collection (hashOf), sorted;
  // - the files among those whose permission bits differ, with both;
  // - the hashes of the old collection's paths that the new one lacks,
  //   sorted.
  enum class Before : uint8_t { kNothing, kOther };
  struct Expected {
    std::string path;
    bool directory = false;
    Before before = Before::kNothing;
    uint16_t permissions = 0;
    uint64_t size = 0;
    Digest digest;
  };
  struct PermissionChange {
    std::string path;
    uint16_t before = 0;
    uint16_t after = 0;
  };
  std::string oldRoot;
  std::string newRoot;
  std::string oldDocuments;
  std::vector<Expected> expected;
  std::vector<uint64_t> samePaths;
  std::vector<PermissionChange> samePathPermissions;
  std::vector<uint64_t> goneFromOld;

  bool empty() const {
    for (uint64_t count : entries) {
      if (count != 0) return false;
    }
    return true;
  }
};

// Plans update `number` from `before` to `after`, both read whole; the tune
// files whose headers may have changed are read again through `system`.
// Returns false with the problem when a file cannot be read.
bool planUpdate(fsys::FileSystem& system, const CollectionTree& before, const CollectionTree& after,
                int number, UpdatePlan* plan, std::string* problem);

}  // namespace makeupdate
