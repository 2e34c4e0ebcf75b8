// The tune as the update run uses it: a sidTune whose information fields can
// be changed by one tune command of the update script.
#pragma once

#include "script/keyword_table.h"
#include "sidtune/edit_fields.h"
#include "sidtune/sid_tune.h"

class mySidTune : public sidTune {
 public:
  mySidTune(fsys::FileSystem& system, const char* fileName, Version release)
      : sidTune(system, fileName, release, LoadingFor::kRewriting) {}
  mySidTune(const uint8_t* bytes, uint64_t length, Version release)
      : sidTune(bytes, length, release) {}
  ~mySidTune() override = default;

  // Applies the tune command of the given kind with the values in fields.
  // Returns false when a value is not acceptable or the kind is no tune
  // edit; fields changed before the refusal may stay changed in memory, so a
  // refused edit must not be saved.
  bool applyEdit(const EditFields& fields, KeywordKind kind);

 private:
  bool setMusPlayer(const char* text);
  bool setPlaySid(const char* text);
  bool setClock(const char* text);
  bool setSidModel(const char* text);
};
