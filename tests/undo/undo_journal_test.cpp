#include "undo/undo_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/posix_file_system.h"
#include "support/temp_dir.h"
#include "undo/recording_file_system.h"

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
  const std::vector<Entry> written = {
      wrote("../MUSICIANS/A/Tune.sid", byContent(0, 0)),
      wrote("../MUSICIANS/A/.My Tune%.sid.zarc-tmp", byContent(4683, 0xFFFFFFFFFFFFFFFFu)),
      wrote("../MUSICIANS/A/Tune.sid", byContent(UINT64_MAX, 0x0123456789ABCDEFu)),
      wrote("../DOCUMENTS/Update48.zrc", byIdentity(123456789, 2048, 1765000000, 999999999)),
  };
  std::string journal;
  for (const Entry& entry : written) journal += undo::encode(entry);
  std::vector<Entry> read = undo::decode(journal);
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].kind, Kind::kWrote);
    EXPECT_EQ(read[i].path, written[i].path);
    expectSameFingerprint(read[i].fingerprint, written[i].fingerprint);
  }
}

// A line cut short by a crash, or with a damaged hash, is passed over.
// A byte that must be escaped is escaped wherever it stands in a name, also
// among plain bytes that are looked at eight at a time.
TEST(UndoJournalTest, EveryByteThatMustBeEscapedIsEscapedAtEveryPlace) {
  const unsigned char special[] = {'%', ' ', '\n', '\r', '\t', 0x01, 0x20, 0x7F, 0x80, 0xC3, 0xFF};
  for (unsigned char byte : special) {
    for (size_t place = 0; place < 19; ++place) {
      std::string name = "../MUSICIANS/Plain_Name_" + std::string(place, 'x');
      name.push_back(static_cast<char>(byte));
      name += "_and_more_plain.sid";
      Entry entry;
      entry.kind = Kind::kMove;
      entry.path = name;
      entry.stored = "000001";
      std::string line = undo::encode(entry);
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      EXPECT_NE(line.find(code), std::string::npos) << int{byte} << " at " << place;
      // The name's field lies between the verb and the stored name.
      std::string field = line.substr(14, line.rfind(" 000001") - 14);
      EXPECT_EQ(field.find(static_cast<char>(byte)),
                byte == '%' ? field.find(code) : std::string::npos)
          << int{byte} << " at " << place;
      std::vector<Entry> read = undo::decode(line);
      ASSERT_EQ(read.size(), 1u);
      EXPECT_EQ(read[0].path, name);
    }
  }
}

TEST(UndoJournalTest, CutOrDamagedContentLinesArePassedOver) {
  std::string whole = undo::encode(wrote("../A/Tune.sid", byContent(10, 0xABCDEFu)));
  std::string cut = whole.substr(0, whole.size() - 3);
  std::string damaged = whole;
  damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == '0' ? '1' : '0';
  EXPECT_EQ(undo::decode(whole).size(), 1u);
  EXPECT_TRUE(undo::decode(cut).empty());
  EXPECT_TRUE(undo::decode(damaged).empty());
}

// A file's bytes are named by their size, their hash and the hash's name.
TEST(UndoJournalTest, AFilesBytesAreNamedWithTheHashsName) {
  std::string line = undo::encode(wrote("../MUSICIANS/A/Tune.sid", byContent(11, 0xABCDEFu)));
  EXPECT_EQ(line.substr(8), " wrote ../MUSICIANS/A/Tune.sid 11 0000000000abcdef words\n");
}

// Seals a body with the line's check sum, so that only its fields can make
// the decoder refuse it.
std::string sealed(const std::string& body) {
  uint32_t sum = 2166136261u;
  for (unsigned char c : body) sum = (sum ^ c) * 16777619u;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08x ", static_cast<unsigned>(sum));
  return prefix + body + "\n";
}

// Lines of the right check sum whose fields fit no form of "wrote" are
// passed over rather than read as some other hash or fingerprint.
TEST(UndoJournalTest, WroteLinesOfNoKnownFormArePassedOver) {
  const char* const bodies[] = {
      "wrote Tune.sid 11 86ab31c3be3c2d5a fnv",
      "wrote Tune.sid 11 86ab31c3be3c2d5a words words",
      "wrote Tune.sid 11 words 86ab31c3be3c2d5a",
      "wrote Tune.sid 11 86ab31c3be3c2d5 words",
      "wrote Tune.sid 11 86ab31c3be3c2d5ax words",
      "wrote Tune.sid 11 86ab31c3be3c2d5g",
      "wrote Tune.sid 11 86ab31c3be3c2d5a",
      "wrote Tune.sid 86ab31c3be3c2d5a",
      "wrote Tune.sid 1 2 3 words",
      "wrote Tune.sid 1 2 3 4 5",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_TRUE(undo::decode(sealed(body)).empty());
  }
  // The helper seals as the journal does.
  EXPECT_EQ(undo::decode(sealed("wrote Tune.sid 11 86ab31c3be3c2d5a words")).size(), 1u);
}

TEST(UndoJournalTest, ContentHashDependsOnEveryByteAndNotOnHowItIsFed) {
  undo::ContentHash whole, pieces, other;
  whole.add("PSID header", 11);
  pieces.add("PSID", 4);
  pieces.add(" header", 7);
  other.add("PSID heades", 11);
  EXPECT_EQ(whole.value(), pieces.value());
  EXPECT_NE(whole.value(), other.value());
}

uint64_t hashOf(const std::string& bytes) {
  undo::ContentHash hash;
  hash.add(bytes.data(), bytes.size());
  return hash.value();
}

// Bytes of every kind, zeros and high bytes among them, over four words and
// a part.
std::string mixedBytes(size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(i * 37 + i / 5);
  return bytes;
}

// A run hashes a file in the pieces the writer hands over, an undo in the
// blocks it reads: the same bytes must give the same value either way.
TEST(UndoJournalTest, ContentHashIsTheSameHoweverTheBytesAreSplit) {
  const std::string bytes = mixedBytes(37);
  const std::vector<std::vector<size_t>> splits = {
      {37},
      {0, 37, 0},
      {1, 36},
      {7, 30},
      {8, 29},
      {9, 28},
      {36, 1},
      {3, 5, 8, 16, 5},
      {5, 1, 1, 1, 0, 29},
      {15, 15, 7},
      std::vector<size_t>(37, 1),
  };
  for (const std::vector<size_t>& pieces : splits) {
    SCOPED_TRACE(testing::Message() << pieces.size() << " pieces, the first " << pieces.front());
    undo::ContentHash hash;
    size_t at = 0;
    for (size_t piece : pieces) {
      hash.add(bytes.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(at, bytes.size());
    EXPECT_EQ(hash.value(), hashOf(bytes));
  }
}

// A file changed in one bit, or longer or shorter by zeros at its end, is
// not the one the run wrote.
TEST(UndoJournalTest, ContentHashTellsApartOneBitAndZerosAtTheEnd) {
  const std::string bytes = mixedBytes(37);
  uint64_t whole = hashOf(bytes);
  for (size_t i = 0; i < bytes.size() * 8; ++i) {
    std::string changed = bytes;
    changed[i / 8] = static_cast<char>(changed[i / 8] ^ (1 << (i % 8)));
    EXPECT_NE(hashOf(changed), whole) << "bit " << i;
  }
  std::set<uint64_t> zeros;
  for (size_t count = 0; count <= 17; ++count) zeros.insert(hashOf(std::string(count, '\0')));
  EXPECT_EQ(zeros.size(), 18u);
}

// Journals on disk hold these values: a hash that gave others would take
// every file a run wrote for one changed since.
TEST(UndoJournalTest, ContentHashGivesTheValuesJournalsHold) {
  struct Case {
    std::string bytes;
    uint64_t value;
  };
  const Case cases[] = {
      {"", 0xea4cdb5696479cdfu},
      {"a", 0x79e16247393bcf7au},
      {"PSID header", 0xa80e115f500bf552u},
      {"0123456789abcdef", 0xb480086daa48499cu},
      {mixedBytes(37), 0xf522175a8522b972u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.bytes << "\"");
    EXPECT_EQ(hashOf(c.bytes), c.value);
  }
}

// An undo compares a file with the size and hash its line names.
TEST(UndoJournalTest, AFileMatchesAContentFingerprintByTheHashItNames) {
  testsupport::TempDir directory;
  fsys::PosixFileSystem disk;
  const std::string path = directory.at("Tune.sid");
  const undo::Fingerprint current = byContent(11, hashOf("PSID header"));
  struct Case {
    const char* name;
    std::string bytes;
    undo::Fingerprint fingerprint;
    bool matches;
  };
  const Case cases[] = {
      {"same bytes", "PSID header", current, true},
      {"one byte other", "PSID heades", current, false},
      {"a byte more", "PSID header!", current, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(path, c.bytes);
    fsys::FileStatus status;
    ASSERT_TRUE(disk.status(path.c_str(), false, &status));
    EXPECT_EQ(fsys::matches(disk, path, status, c.fingerprint), c.matches);
  }
}

// What a run writes whole is journaled by the tool's own hash, taken over
// the pieces as written, and matches the file read back in blocks of
// another size; one byte changed in place no longer does.
TEST(UndoJournalTest, AFileWrittenWholeIsJournaledByTheToolsHashAndMatchesAsClosed) {
  testsupport::TempDir directory;
  testsupport::WorkingDirectory inside(directory.path());
  fsys::PosixFileSystem disk;
  std::string bytes = mixedBytes(150001);
  {
    fsys::RecordingFileSystem recorder(disk);
    ASSERT_TRUE(recorder.begin());
    std::unique_ptr<fsys::OpenFile> file = recorder.open("Tune.sid", fsys::OpenMode::kCreateNew);
    ASSERT_NE(file, nullptr);
    for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 7919 + 1) {
      ASSERT_TRUE(file->write(bytes.data() + at, std::min(piece, bytes.size() - at)));
    }
    ASSERT_TRUE(file->close());
  }
  std::vector<Entry> entries = undo::decode(
      testsupport::readFile(std::string(undo::kRecordDirectory) + "/run-000001/journal"));
  auto written = std::find_if(entries.begin(), entries.end(), [](const Entry& entry) {
    return entry.kind == Kind::kWrote && entry.path == "Tune.sid";
  });
  ASSERT_NE(written, entries.end());
  expectSameFingerprint(written->fingerprint, byContent(bytes.size(), hashOf(bytes)));

  fsys::FileStatus status;
  ASSERT_TRUE(disk.status("Tune.sid", false, &status));
  EXPECT_TRUE(fsys::matches(disk, "Tune.sid", status, written->fingerprint));
  bytes[100000] = static_cast<char>(bytes[100000] ^ 0x20);
  testsupport::writeFile(directory.at("Tune.sid"), bytes);
  ASSERT_TRUE(disk.status("Tune.sid", false, &status));
  EXPECT_FALSE(fsys::matches(disk, "Tune.sid", status, written->fingerprint));
}

bool existsAt(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// What a killed run may leave is found by its name at any depth; nothing
// else is touched, and neither the record nor what a link leads to is
// looked into.
TEST(UndoJournalTest, TemporaryFilesAreRemovedWhereverTheyLieInTheCollection) {
  testsupport::TempDir root;
  const std::string collection = root.at("ZarcTunes");
  const std::string outside = root.at("Outside");
  for (const char* directory :
       {"/MUSICIANS/A/Adams_Bob", "/update/.zarc-undo/run-000001", "/DEMOS/.Odd.zarc-tmp"}) {
    testsupport::makeDirectories(collection + directory);
  }
  testsupport::makeDirectories(outside);
  const char* removed[] = {"/MUSICIANS/A/Adams_Bob/.Tune.sid.zarc-tmp",
                           "/MUSICIANS/A/.New.sid.zarc-copy-4711", "/.Top.sid.zarc-tmp"};
  const char* kept[] = {
      "/MUSICIANS/A/Adams_Bob/Tune.sid", "/MUSICIANS/A/Adams_Bob/Tune.sid.zarc-tmp",
      "/update/.zarc-undo/run-000001/.Kept.sid.zarc-tmp", "/DEMOS/.Odd.zarc-tmp/Demo.sid"};
  for (const char* path : removed) testsupport::writeFile(collection + path, "t");
  for (const char* path : kept) testsupport::writeFile(collection + path, "k");
  testsupport::writeFile(outside + "/.Elsewhere.sid.zarc-tmp", "o");
  ASSERT_EQ(symlink(outside.c_str(), (collection + "/DEMOS/Link").c_str()), 0);

  fsys::PosixFileSystem disk;
  fsys::removeTemporariesWithin(disk, collection);

  for (const char* path : removed) EXPECT_FALSE(existsAt(collection + path)) << path;
  for (const char* path : kept) EXPECT_TRUE(existsAt(collection + path)) << path;
  EXPECT_TRUE(existsAt(outside + "/.Elsewhere.sid.zarc-tmp"));
}

// Counts the looks at names that the recorder takes.
class CountingDisk : public fsys::PosixFileSystem {
 public:
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override {
    ++looks;
    return PosixFileSystem::status(path, followLinks, result);
  }
  int looks = 0;
};

// A name the run just opened to copy it is removed into the record without a
// look at it; once the run changed anything else, the name is looked at
// again, and a directory made there since is refused as the system would.
TEST(UndoJournalTest, ANameJustOpenedIsRemovedWithoutALookAndOnlyThen) {
  testsupport::TempDir directory;
  testsupport::WorkingDirectory inside(directory.path());
  testsupport::writeFile(directory.at("Source.sid"), "source");
  testsupport::writeFile(directory.at("Other.sid"), "other");
  CountingDisk disk;
  fsys::RecordingFileSystem recorder(disk);
  ASSERT_TRUE(recorder.begin());

  ASSERT_NE(recorder.open("Source.sid", fsys::OpenMode::kReadWrite), nullptr);
  int looksBefore = disk.looks;
  EXPECT_TRUE(recorder.removeFile("Source.sid"));
  EXPECT_EQ(disk.looks, looksBefore);
  EXPECT_FALSE(existsAt("Source.sid"));
  EXPECT_EQ(testsupport::readFile(std::string(undo::kRecordDirectory) + "/run-000001/000001"),
            "source");

  ASSERT_NE(recorder.open("Other.sid", fsys::OpenMode::kReadWrite), nullptr);
  ASSERT_TRUE(recorder.renameNoReplace("Other.sid", "Moved.sid"));
  ASSERT_TRUE(recorder.makeDirectory("Other.sid"));
  errno = 0;
  EXPECT_FALSE(recorder.removeFile("Other.sid"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(existsAt("Other.sid/."));
}

}  // namespace
