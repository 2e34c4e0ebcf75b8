#include "driver/tune_commands.h"

#include <cstring>

#include "collection/path_buffer.h"
#include "driver/run_context.h"
#include "driver/writer_notes.h"
#include "sidtune/edit_fields.h"
#include "sidtune/my_sid_tune.h"

namespace {

// How the value lines of one kind of entry are read into the edit fields.
struct ValueLines {
  int count;
  int firstSlot;
  int32_t limit;
  // Over-long texts are reported; other values are cut silently.
  bool reportLength;
  // CREDITS and FLAGS lines may be blank in an update from 2.3 to 2.4.
  bool blankMayBeAllowed;
};

ValueLines valueLinesOf(KeywordKind kind) {
  switch (kind) {
    case keyword::kTitle:
    case keyword::kAuthor:
    case keyword::kReleased:
      return {1, static_cast<int>(kind), 32, true, false};
    case keyword::kCredits:
      return {3, 0, 32, true, true};
    case keyword::kFlags:
      return {4, 0, 32, false, true};
    case keyword::kFixLoad:
      return {0, 0, 0, false, false};
    default:
      return {1, 0, EditFields::kSlotLength, false, false};
  }
}

// Whether value line `index` of an entry of `kind` holds numbers.
bool holdsNumbers(KeywordKind kind, int index) {
  switch (kind) {
    case keyword::kSpeed:
    case keyword::kSongs:
    case keyword::kInitPlay:
    case keyword::kMusPlayer:
    case keyword::kPlaySid:
    case keyword::kFreePages:
      return true;
    case keyword::kFlags:
      // The MUS and PlaySID switches; clock and SID model are words.
      return index < 2;
    default:
      return false;
  }
}

// Reads the entry's value lines as they come, blank lines and comments
// included, reporting blank and over-long ones against the tune's path.
void readValueLines(RunContext& run, const ValueLines& rule, const char* tunePath,
                    EditFields* fields) {
  for (int i = 0; i < rule.count; ++i) {
    run.script.readLine();
    int32_t lineNumber = static_cast<int32_t>(run.script.getLineNumber());
    if (run.script.isBlank() && !(rule.blankMayBeAllowed && run.blankValuesAllowed)) {
      run.logEntryError(tunePath, "Premature end of update script?", lineNumber);
    }
    if (holdsNumbers(run.kind, i))
      noteDollarValue(&run.writerNotes, run.script.getLine(), lineNumber);
    int32_t length = run.script.getLineLength();
    if (rule.reportLength && length > rule.limit) {
      run.logEntryError(tunePath, "SID credit string too long.", lineNumber);
    }
    size_t kept = static_cast<size_t>(length < rule.limit ? length : rule.limit);
    char* slot = fields->slot[rule.firstSlot + i];
    std::memcpy(slot, run.script.getLine(), kept);
    slot[kept] = '\0';
  }
}

}  // namespace

void executeTuneEdit(RunContext& run, int32_t entryLine) {
  const ValueLines rule = valueLinesOf(run.kind);
  PathBuffer path;
  if (!path.resolve(run.fileSystem, run.script.getLine())) {
    run.logEntryError(run.script.getLine(), "File not found or permission denied.", entryLine);
    // The value lines are passed over unread, so the next entry starts right.
    for (int i = 0; i < rule.count; ++i) run.script.readLine();
    return;
  }
  EditFields fields;
  fields.clear();
  readValueLines(run, rule, path.text(), &fields);
  // Values that could not be read are never written into a tune; the run
  // reports the unreadable script.
  if (run.script.hasReadError()) return;

  // A tune that fails to load is still handed the edit; its save is refused.
  mySidTune tune(run.fileSystem, path.text(), run.release);
  if (!tune.ok()) run.logEntryError(path.text(), "Could not load sidtune file.", entryLine);
  if (!tune.applyEdit(fields, run.kind)) {
    run.logEntryError(path.text(), "Problem writing new sidtune info.", entryLine);
  } else if (!tune.saveToFile(run.fileSystem, path.text(), true)) {
    run.logEntryError(path.text(), "Could not save sidtune file.", entryLine);
  }
}
