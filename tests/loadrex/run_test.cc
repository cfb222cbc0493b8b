// The program's start and end: default file names, option handling, the
// start-up failures and their logs, and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRecord = "a\3TEXT\3x\3\r\n\f\r\n";

// Runs the program in the fixture's folder with exactly `args`.
class RunTest : public ImportTest {
 protected:
  ProgramRun Run(const std::vector<std::string>& args) {
    return RunLoadrex(args, dir_.path().string());
  }
  bool Exists(const std::string& name) { return fs::exists(dir_.File(name)); }
};

TEST_F(RunTest, DefaultsWithoutArguments) {
  WriteFile(dir_.File("LOADREX.TXT"), kRecord);
  ProgramRun run = Run({});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir_.File("LOADREX.LOG")), "");
  EXPECT_TRUE(Exists("LOADREX.LOG"));
  EXPECT_EQ(ReadDocuments(dir_.File("LOADREX.KVD")), (std::vector<Document>{{Text("a", "x")}}));
}

TEST_F(RunTest, UnmatchedArgumentsAreIgnored) {
  WriteFile(dir_.File("LOADREX.TXT"), "a\tTEXT\tx\t\r\n\f\r\n");
  // None of these matches: the defaults hold, so the tab is no separator.
  ProgramRun run = Run({"/s=srv", "/RS=10", "-D=other.kvd", "/d=other.kvd", "/fs", "/Fs=9",
                        "T=other.txt", "/L", "", "extra"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir_.File("LOADREX.LOG")), Error("Illegal character in field name.", 1, 3));
  EXPECT_FALSE(Exists("other.kvd"));
}

TEST_F(RunTest, LastOccurrenceWins) {
  WriteFile(dir_.File("first.txt"), "a\3TEXT\3first\3\n\f\n");
  WriteFile(dir_.File("second.txt"), "a\3TEXT\3second\3\n\f\n");
  ProgramRun run = Run({"/T=first.txt", "/L=first.log", "/D=first.kvd", "/T=second.txt",
                        "/L=second.log", "/D=second.kvd", "/S=x", "/S="});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(dir_.File("second.log")), "");
  EXPECT_FALSE(Exists("first.log"));
  EXPECT_FALSE(Exists("first.kvd"));
  EXPECT_EQ(ReadDocuments(dir_.File("second.kvd")), (std::vector<Document>{{Text("a", "second")}}));
}

// Names are used whole, however long: never cut into another file's name.
TEST_F(RunTest, LongNamesAreUsedWhole) {
  const std::string stem(150, 'd');
  WriteFile(dir_.File(stem + ".txt"), kRecord);
  ProgramRun run = Run({"/D=" + stem + ".kvd", "/T=" + stem + ".txt", "/L=" + stem + ".log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(Exists(stem + ".log"));
  EXPECT_EQ(ReadDocuments(dir_.File(stem + ".kvd")), (std::vector<Document>{{Text("a", "x")}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

TEST_F(RunTest, LogCannotBeOpened) {
  WriteFile(dir_.File("in.txt"), kRecord);
  ProgramRun run = Run({"/L=" + dir_.File("missing/run.log"), "/T=in.txt", "/D=db.kvd"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(Exists("db.kvd"));
  EXPECT_FALSE(Exists("missing"));
}

TEST_F(RunTest, TextFileCannotBeOpened) {
  ProgramRun run = Run({"/T=missing.txt", "/L=run.log", "/D=db.kvd"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The position counters are set only once the text file is open.
  EXPECT_EQ(ReadFile(dir_.File("run.log")), Error("Unable to open the text file.", 0, 0));
  EXPECT_FALSE(Exists("db.kvd"));  // the client library was never started
}

// A value that the opt-in options cannot take ends the run before the text
// file or the database is touched; "0" and nothing leave an option off, and
// the last one given wins.
TEST_F(RunTest, OptInOptionValues) {
  WriteFile(dir_.File("in.txt"), kRecord);
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: the run imports
  } cases[] = {
      {{"/N=yes"}, "Option /N= takes 0 or 1, not \"yes\"."},
      {{"/R=2"}, "Option /R= takes 0 or 1, not \"2\"."},
      {{"/A= 1"}, "Option /A= takes 0 or 1, not \" 1\"."},
      {{"/M=-1"}, "Option /M= takes a number of records, not \"-1\"."},
      {{"/M=5x"}, "Option /M= takes a number of records, not \"5x\"."},
      {{"/M=+3"}, "Option /M= takes a number of records, not \"+3\"."},
      {{"/M=99999999999999999999"},
       "Option /M= takes a number of records, not \"99999999999999999999\"."},
      {{"/N=1", "/N=0", "/A=", "/R=0", "/M=", "/M=7", "/E="}, ""},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.File("db.kvd"));
    std::vector<std::string> args = {"/T=in.txt", "/L=run.log", "/D=db.kvd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run = Run(args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(run.out, "");
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(ReadFile(dir_.File("run.log")), "");
      EXPECT_EQ(ReadDocuments(dir_.File("db.kvd")), (std::vector<Document>{{Text("a", "x")}}));
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(ReadFile(dir_.File("run.log")), Error(c.error, 0, 0));
      EXPECT_FALSE(Exists("db.kvd"));
    }
  }
}

TEST_F(RunTest, EmptyTextFile) {
  WriteFile(dir_.File("in.txt"), "");
  WriteFile(dir_.File("run.log"), "old log");
  ProgramRun run = Run({"/T=in.txt", "/L=run.log", "/D=db.kvd"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(dir_.File("run.log")), "");  // replaced by an empty log
  EXPECT_EQ(ReadDocuments(dir_.File("db.kvd")), std::vector<Document>{});
}

// A server name that names no service: OpenDatabase fails with its status.
TEST_F(RunTest, ServerThatCannotBeReached) {
  WriteFile(dir_.File("in.txt"), kRecord);
  ProgramRun run = Run({"/S=no-such-rex-service", "/T=in.txt", "/L=run.log", "/D=db.kvd"});
  std::string path;
  ASSERT_EQ(InitClient(), 0);
  ASSERT_EQ(BuildNetPath(0, "no-such-rex-service", "db.kvd", path), 0);
  HANDLE handle = 0;
  STATUS status = OpenDatabase(path.c_str(), &handle);
  TermClient();
  ASSERT_NE(status, 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(dir_.File("run.log")), Error(StatusText(status), 1, 1));
  EXPECT_FALSE(Exists("db.kvd"));
}

TEST_F(RunTest, DatabaseCannotBeOpened) {
  WriteFile(dir_.File("in.txt"), kRecord);
  const std::string db = dir_.File("missing/db.kvd");
  ProgramRun run = Run({"/T=in.txt", "/L=run.log", "/D=" + db});
  ASSERT_EQ(InitClient(), 0);
  HANDLE handle = 0;
  STATUS status = OpenDatabase(db.c_str(), &handle);
  TermClient();
  ASSERT_NE(status, 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir_.File("run.log")), Error(StatusText(status), 1, 1));
}

// A folder is no text file: it fails to open before the database is
// touched. A regular file whose reading fails (EIO at its first byte) gives
// the input error where the first field is looked for.
TEST_F(RunTest, TextFileThatIsAFolderOrCannotBeRead) {
  fs::create_directory(dir_.File("folder"));
  ProgramRun run = Run({"/T=folder", "/L=run.log", "/D=db.kvd"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir_.File("run.log")), Error("Unable to open the text file.", 0, 0));
  EXPECT_FALSE(Exists("db.kvd"));

  run = Run({"/T=/proc/self/mem", "/L=run.log", "/D=db.kvd"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(dir_.File("run.log")),
            Error("I/O error while looking for start of field.", 1, 1));
  EXPECT_EQ(ReadDocuments(dir_.File("db.kvd")), std::vector<Document>{});
}

// The bundled examples: all eight types and multi-line text import cleanly;
// the second example's field of an unsupported type gives its one warning.
TEST_F(RunTest, BundledExamples) {
  const std::string examples = std::string(REX_SOURCE_DIR) + "/examples/";
  ProgramRun run = Run({"/T=" + examples + "sample.txt", "/L=sample.log", "/D=sample.kvd"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir_.File("sample.log")), "");
  std::vector<Document> docs = ReadDocuments(dir_.File("sample.kvd"));
  ASSERT_EQ(docs.size(), 3u);
  ASSERT_EQ(docs[0].size(), 9u);
  std::vector<std::uint16_t> types;
  for (const Item& item : docs[0]) types.push_back(item.type);
  EXPECT_EQ(types, (std::vector<std::uint16_t>{kTypeText, kTypeText, kTypeTextList, kTypeNumber,
                                               kTypeNumberList, kTypeTime, kTypeTimeList,
                                               kTypeRichText, kTypeUserId}));
  const std::string nul(1, '\0');
  EXPECT_EQ(docs[0][1],
            Text("Body", "Sales rose in every region." + nul + "The north grew fastest." + nul +
                             nul + "Details follow in the annex."));
  EXPECT_EQ(docs[0][5], (Item{"Sent", 4, kTypeTime, TimeBytes("2024-04-02 09:15:00")}));
  EXPECT_EQ(docs[2][1], (Item{"Count", 4, kTypeNumber, NumberBytes(300)}));

  run = Run({"/T=" + examples + "unsupported.txt", "/L=unsupported.log", "/D=unsupported.kvd"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(dir_.File("unsupported.log")),
            Warning("Unsupported data type for field Attachment, not written to output.", 2, 73));
  docs = ReadDocuments(dir_.File("unsupported.kvd"));
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].size(), 2u);
}

}  // namespace
}  // namespace rex::testing
