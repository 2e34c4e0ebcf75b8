// The journal of an undoable run: one line for every change, written and
// made durable before the change, so that whatever the run did can be taken
// back, even after a crash. The recorder writes it, the undo reads it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace undo {

// Where the records live, inside the directory the tool runs from.
constexpr const char* kRecordDirectory = ".zarc-undo";
// The collection's main directory, the parent of the one the tool runs in:
// every path a run changes lies within it.
constexpr const char* kCollectionDirectory = "..";
constexpr const char* kJournalName = "journal";

// A hash of a file's bytes, fed as they are written or read. Its value does
// not depend on how the bytes are split between calls of add().
class ContentHash {
 public:
  ContentHash();
  void add(const void* bytes, uint64_t count);
  uint64_t value() const;

 private:
  uint64_t state_;
  uint64_t length_ = 0;
  // The bytes of a word not yet complete: length_ % 8 of them.
  unsigned char pending_[8] = {};
};

// What a file the run wrote looked like when the run closed it: its bytes,
// where the run wrote them all from the start, else its identity and time
// stamp.
struct Fingerprint {
  bool known = false;
  bool byContent = false;
  ino_t inode = 0;
  uint64_t size = 0;
  timespec modified{};
  uint64_t hash = 0;
};

struct Entry {
  enum class Kind {
    kMakeDirectory,    // path: made by the run
    kCreate,           // path: a new file the run made
    kWrote,            // path: closed by the run, as the fingerprint says
    kMove,             // path moved into the record under `stored`
    kRename,           // path renamed to `target`
    kKeep,             // path about to be replaced, linked or copied to `stored`
    kSave,             // path about to be rewritten in place, copied to `stored`
    kEnd,              // the run ended
    kUndone,           // path: the number of a change an undo took back
    kRemoveDirectory,  // path: an empty directory removed, with its permissions
  };
  Kind kind = Kind::kEnd;
  std::string path;
  std::string target;
  std::string stored;
  mode_t permissions = 0;
  Fingerprint fingerprint;
};

// One journal line, with a check sum, so that a line cut short by a crash or
// a full disk is known as such.
std::string encode(const Entry& entry);
// The same line, added to the end of `out`.
void encodeInto(const Entry& entry, std::string* out);
// Reads the lines of a journal; lines that are cut or damaged are passed over.
std::vector<Entry> decode(const std::string& journal);

// Temporary files of the tool beside their targets: ".NAME.zarc-copy-PID"
// and ".NAME.zarc-tmp".
bool isTemporaryName(const std::string& path);

}  // namespace undo
