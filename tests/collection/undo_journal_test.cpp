/*
 * Tests the text form of undo journal entries and the hash they can carry. Entries made by the
 * small helpers are encoded, joined to one text and decoded again, and every field of the
 * fingerprint is compared. Damaged lines must vanish without an error, so a reader of the journal
 * gets only entries that were written whole.
 */
#include "collection/undo_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using undo::Entry;
using Kind = undo::Entry::Kind;

Entry wrote(const char* path, undo::Fingerprint fingerprint) {
  Entry entry;
  entry.kind = Kind::kWrote;
  entry.path = path;
  entry.fingerprint = fingerprint;
  return entry;
}

undo::Fingerprint byContent(uint64_t size, uint64_t hash) {
  undo::Fingerprint fingerprint;
  fingerprint.known = true;
  fingerprint.byContent = true;
  fingerprint.size = size;
  fingerprint.hash = hash;
  return fingerprint;
}

undo::Fingerprint byIdentity(ino_t inode, uint64_t size, time_t seconds, long nanoseconds) {
  undo::Fingerprint fingerprint;
  fingerprint.known = true;
  fingerprint.inode = inode;
  fingerprint.size = size;
  // byContent and hash keep their defaults, as this kind knows a file by its inode, size and time
  // of change.
  fingerprint.modified = {seconds, nanoseconds};
  return fingerprint;
}

void expectSameFingerprint(const undo::Fingerprint& read, const undo::Fingerprint& written) {
  EXPECT_EQ(read.known, written.known);
  EXPECT_EQ(read.byContent, written.byContent);
  EXPECT_EQ(read.size, written.size);
  EXPECT_EQ(read.hash, written.hash);
  EXPECT_EQ(read.inode, written.inode);
  EXPECT_EQ(read.modified.tv_sec, written.modified.tv_sec);
  EXPECT_EQ(read.modified.tv_nsec, written.modified.tv_nsec);
}

// Both kinds of fingerprint read back as written, whatever the bytes of the
// name and the size of the numbers.
TEST(UndoJournalTest, FingerprintsOfBothKindsReadBackAsWritten) {
  // The values sit at the edges: zero, the largest 64-bit numbers, a hash with a leading zero
  // digit, and a name with a space and a percent sign, which must not upset the line's layout.
  const std::vector<Entry> written = {
      wrote("../MUSICIANS/A/Tune.sid", byContent(0, 0)),
      wrote("../MUSICIANS/A/.My Tune%.sid.zarc-tmp", byContent(4683, 0xFFFFFFFFFFFFFFFFu)),
      wrote("../MUSICIANS/A/Tune.sid", byContent(UINT64_MAX, 0x0123456789ABCDEFu)),
      wrote("../DOCUMENTS/Update48.zrc", byIdentity(123456789, 2048, 1765000000, 999999999)),
  };
  std::string journal;
  for (const Entry& entry : written) journal += undo::encode(entry);
  std::vector<Entry> read = undo::decode(journal);
  // The loop indexes both lists, so a wrong count has to end the test here.
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].kind, Kind::kWrote);
    EXPECT_EQ(read[i].path, written[i].path);
    expectSameFingerprint(read[i].fingerprint, written[i].fingerprint);
  }
}

// A line cut short by a crash, or with a damaged hash, is passed over.
TEST(UndoJournalTest, CutOrDamagedContentLinesArePassedOver) {
  std::string whole = undo::encode(wrote("../A/Tune.sid", byContent(10, 0xABCDEFu)));
  std::string cut = whole.substr(0, whole.size() - 3);
  std::string damaged = whole;
  // Swaps one character for a 0 or 1, so the line keeps its length and only its content is wrong.
  damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == '0' ? '1' : '0';
  EXPECT_EQ(undo::decode(whole).size(), 1u);
  EXPECT_TRUE(undo::decode(cut).empty());
  EXPECT_TRUE(undo::decode(damaged).empty());
}

TEST(UndoJournalTest, ContentHashDependsOnEveryByteAndNotOnHowItIsFed) {
  undo::ContentHash whole, pieces, other;
  whole.add("PSID header", 11);
  pieces.add("PSID", 4);
  pieces.add(" header", 7);
  // Differs from the first text in the last byte alone.
  other.add("PSID heades", 11);
  EXPECT_EQ(whole.value(), pieces.value());
  EXPECT_NE(whole.value(), other.value());
}

}  // namespace
