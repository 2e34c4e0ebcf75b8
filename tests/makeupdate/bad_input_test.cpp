// Inputs zarc-make-update cannot use, and its command line, in this process:
// each refusal ends with status 2 and leaves the disk as it was, with
// nothing at OUT and nothing beside it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "faults/in_process_tool.h"
#include "makeupdate/make_update.h"
#include "makeupdate/small_collection.h"
#include "makeupdate/trial.h"

namespace makeupdatetest {
namespace {

using inprocess::differences;
using inprocess::Entries;

// A pair that needs an update of a few lines.
Tree changedCollection() {
  Tree tree = smallCollection();
  moveWithin(tree, "GAMES/Arcade/Blaster.sid", "MUSICIANS/A/Adams_Bob/Blaster.sid");
  // The release line changes together with the moved file, so NEW differs from OLD in a path and
  // in contents.
  tree.files["DOCUMENTS/ZARC.txt"].bytes = "ZARC - the collection\nRelease 5.1\n";
  return tree;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 may have.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One way to spoil a good pair. The name goes into the trace of a failure; spoil runs once the
// Trial stands and before the disk is listed, so its own changes belong to the state that must
// survive the run.
struct BadInput {
  const char* name;
  // Spoils the disk of a good pair, or the options.
  std::function<void(Trial&, makeupdate::MakeOptions&)> spoil;
};

// A case either adds to the disk or points an option elsewhere. Where a release itself has to be
// defective, a second tree goes under a root of its own, such as /bare, and the option is turned
// to it, while the good pair stays on the disk.
const std::vector<BadInput> kBadInputs = {
    {"OUT is a directory already",
     [](Trial& trial, makeupdate::MakeOptions&) { trial.disk().putDirectory(kOut); }},
    {"OUT is a file already",
     [](Trial& trial, makeupdate::MakeOptions&) { trial.disk().put(kOut, "in the way\n"); }},
    {"OUT is a directory that holds an update",
     [](Trial& trial, makeupdate::MakeOptions&) {
       trial.disk().put(std::string(kOut) + "/update/Update48.zrc", "; made before\n");
     }},
    // The update would land in the release it is made from.
    {"OUT lies inside OLD",
     [](Trial&, makeupdate::MakeOptions& options) { options.outPath = "/old/GAMES/out"; }},
    {"OUT lies inside NEW",
     [](Trial&, makeupdate::MakeOptions& options) { options.outPath = "/new/out"; }},
    {"OLD does not exist",
     [](Trial&, makeupdate::MakeOptions& options) { options.oldRoot = "/nowhere"; }},
    {"NEW does not exist",
     [](Trial&, makeupdate::MakeOptions& options) { options.newRoot = "/nowhere"; }},
    {"OLD is a file",
     [](Trial& trial, makeupdate::MakeOptions& options) {
       // The file lies outside both releases, so it matters only through the option set next.
       trial.disk().put("/file", "no collection\n");
       options.oldRoot = "/file";
     }},
    {"OLD has no DOCUMENTS",
     [](Trial& trial, makeupdate::MakeOptions& options) {
       Tree tree = smallCollection();
       for (auto it = tree.files.begin(); it != tree.files.end();) {
         // erase hands back the entry after the erased one, so the loop moves on either way;
         // stepping from an erased iterator would be undefined.
         it = within(it->first, "DOCUMENTS") ? tree.files.erase(it) : std::next(it);
       }
       // Directories are kept apart from files, so DOCUMENTS has to be erased here too, or putTree
       // would still make it, only empty.
       tree.directories.erase("DOCUMENTS");
       putTree(trial.disk(), "/bare", tree);
       options.oldRoot = "/bare";
     }},
    {"NEW has no DOCUMENTS",
     [](Trial& trial, makeupdate::MakeOptions& options) {
       // Starts from the changed tree, so that the missing DOCUMENTS is the one difference from
       // the NEW that does make an update.
       Tree tree = changedCollection();
       for (auto it = tree.files.begin(); it != tree.files.end();) {
         it = within(it->first, "DOCUMENTS") ? tree.files.erase(it) : std::next(it);
       }
       tree.directories.erase("DOCUMENTS");
       putTree(trial.disk(), "/bare", tree);
       options.newRoot = "/bare";
     }},
    {"OLD holds no script of an update before",
     [](Trial& trial, makeupdate::MakeOptions& options) {
       Tree tree = smallCollection();
       // Just this one file goes; the rest of OLD stays, so the refusal is owed to the script
       // alone.
       tree.files.erase(kPreviousScript);
       putTree(trial.disk(), "/unnumbered", tree);
       options.oldRoot = "/unnumbered";
     }},
};

// Each case has a Trial of its own, so what one case spoils cannot reach the next, and EXPECT lets
// the later cases run after a failure.
TEST(MakeUpdateBadInput, RefusesWithStatus2AndWritesNothing) {
  for (const BadInput& bad : kBadInputs) {
    SCOPED_TRACE(bad.name);
    Trial trial(smallCollection(), changedCollection());
    makeupdate::MakeOptions options{kOld, kNew, kOut, ""};
    bad.spoil(trial, options);
    // Listed after the spoiling; listed earlier, the case's own changes would count as differences
    // made by the run.
    const Entries before = trial.disk().entries("/");
    std::ostringstream out, err;
    EXPECT_EQ(makeupdate::makeUpdate(trial.disk(), options, out, err), makeupdate::kBadInput)
        << out.str() << err.str();
    EXPECT_NE(err.str(), "") << "a refusal says why";
    EXPECT_EQ(differences(before, trial.disk().entries("/")), "");
  }
}

// The good pair of the cases above does make an update, so that each
// refusal is owed to what was spoiled.
TEST(MakeUpdateBadInput, TheUnspoiledPairMakesAnUpdate) {
  // Built exactly as in the refusals, only without a call of spoil.
  Trial trial(smallCollection(), changedCollection());
  ASSERT_EQ(trial.make(), makeupdate::kMade) << trial.err();
  EXPECT_EQ(trial.applyMisses(), "");
}

// Equal releases are no error: the status is kMade and a script is written, but it holds no
// command, and the output says so with the word empty in some letter case.
TEST(MakeUpdateBadInput, EqualReleasesMakeAnEmptyUpdate) {
  Trial trial(smallCollection(), smallCollection());
  ASSERT_EQ(trial.make(), makeupdate::kMade) << trial.err();
  EXPECT_NE(lowered(trial.out()).find("empty"), std::string::npos) << trial.out();
  // The script has to exist before its lines are read; otherwise the next check would say nothing
  // about an empty update.
  ASSERT_TRUE(trial.disk().exists(kMadeScript));
  EXPECT_EQ(commandLines(trial.script()), std::vector<std::string>()) << trial.script();
  EXPECT_EQ(trial.applyMisses(), "");
}

// ---------------------------------------------------------------------------
// The command line.

struct Ran {
  // What runMakeUpdate returned, with its two output streams kept apart so that a test can tell a
  // refusal from help.
  int status;
  std::string out;
  std::string err;
};

// Calls the program's entry with arguments laid out as a system does it: the program's name first
// and a null pointer last. The arguments are taken by value because the name is inserted and the
// entry gets writable pointers into the strings.
Ran runProgram(Trial& trial, std::vector<std::string> arguments,
               const std::string& programDirectory = "/prog") {
  arguments.insert(arguments.begin(), "/prog/zarc-make-update");
  std::vector<char*> argv;
  // The pointers are taken after the insert above, which may move the strings and would leave
  // earlier pointers dangling.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  // The closing null pointer is not counted: three arguments give five entries in argv and a count
  // of 4.
  int status = makeupdate::runMakeUpdate(static_cast<int>(argv.size()) - 1, argv.data(),
                                         trial.disk(), programDirectory, out, err);
  return Ran{status, out.str(), err.str()};
}

TEST(MakeUpdateCommandLine, RefusesWhatItCannotFollow) {
  // The lists fail by their number of paths, by an unknown option, or by --with-tool with fewer
  // than three paths behind it.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"/old"},
      {"/old", "/new"},
      {"/old", "/new", "/out", "/more"},
      {"--bogus", "/old", "/new", "/out"},
      {"-x", "/old", "/new", "/out"},
      {"--with-tool"},
      {"--with-tool", "/old", "/new"},
  };
  for (const std::vector<std::string>& arguments : wrong) {
    std::string shown;
    for (const std::string& argument : arguments) shown += " " + argument;
    SCOPED_TRACE("arguments:" + shown);
    Trial trial(smallCollection(), changedCollection());
    // The tool is in its place, so the refusals of --with-tool are owed to the missing paths and
    // not to a missing tool.
    trial.disk().put("/prog/zarc-update", "the tool\n", 0755);
    const Entries before = trial.disk().entries("/");
    Ran ran = runProgram(trial, arguments);
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("Usage"), std::string::npos) << ran.err;
    EXPECT_EQ(differences(before, trial.disk().entries("/")), "");
  }
}

TEST(MakeUpdateCommandLine, HelpAndVersion) {
  for (const char* option : {"-h", "--help"}) {
    Trial trial(smallCollection(), changedCollection());
    Ran ran = runProgram(trial, {option});
    EXPECT_EQ(ran.status, 0) << option;
    EXPECT_NE(ran.out.find("Usage: zarc-make-update"), std::string::npos) << ran.out;
    EXPECT_FALSE(trial.disk().exists(kOut));
  }
  for (const char* option : {"-V", "--version"}) {
    Trial trial(smallCollection(), changedCollection());
    Ran ran = runProgram(trial, {option});
    EXPECT_EQ(ran.status, 0) << option;
    // The program's name and the blank behind it take 17 characters, so the version begins at
    // index 17, and the text must be longer than that before the index is read.
    ASSERT_GT(ran.out.size(), 17u) << ran.out;
    EXPECT_EQ(ran.out.substr(0, 17), "zarc-make-update ") << ran.out;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ran.out[17]))) << ran.out;
  }
}

TEST(MakeUpdateCommandLine, MakesTheUpdate) {
  Trial trial(smallCollection(), changedCollection());
  Ran ran = runProgram(trial, {kOld, kNew, kOut});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Nobody asked for the tool, so none may lie in the update directory.
  EXPECT_FALSE(trial.disk().exists("/out/update/zarc-update"));
  EXPECT_EQ(trial.applyMisses(), "");
}

TEST(MakeUpdateCommandLine, WithToolCopiesTheToolBesideIt) {
  Trial trial(smallCollection(), changedCollection());
  // This is the program directory that runProgram passes unless told otherwise.
  trial.disk().put("/prog/zarc-update", "the tool\n", 0755);
  Ran ran = runProgram(trial, {"--with-tool", kOld, kNew, kOut});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(trial.disk().bytesOf("/out/update/zarc-update"), "the tool\n");
  EXPECT_EQ(trial.applyMisses(), "");
}

// The missing tool has to be noticed before the first write, as the listing must be the same
// before and after.
TEST(MakeUpdateCommandLine, WithToolButNoToolBesideItWritesNothing) {
  Trial trial(smallCollection(), changedCollection());
  const Entries before = trial.disk().entries("/");
  Ran ran = runProgram(trial, {"--with-tool", kOld, kNew, kOut}, "/empty");
  EXPECT_EQ(ran.status, 2) << ran.out;
  EXPECT_EQ(differences(before, trial.disk().entries("/")), "");
}

// Here the last option gives the tool's whole path, so the tool can lie anywhere; the copy lands
// where the command line puts it.
TEST(MakeUpdateOptions, AToolPathIsCopiedIntoTheUpdateDirectory) {
  Trial trial(smallCollection(), changedCollection());
  trial.disk().put("/bin/zarc-update", "the tool\n", 0755);
  std::ostringstream out, err;
  ASSERT_EQ(makeupdate::makeUpdate(trial.disk(), {kOld, kNew, kOut, "/bin/zarc-update"}, out, err),
            makeupdate::kMade)
      << err.str();
  EXPECT_EQ(trial.disk().bytesOf("/out/update/zarc-update"), "the tool\n");
}

}  // namespace
}  // namespace makeupdatetest
