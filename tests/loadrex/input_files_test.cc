// The files of an import, through the real build/bin/loadrex: a file named
// twice, or a database (or one of its side files) given as the log or the
// text file, ends the run before any file is emptied or created, and every
// file stays as it was, also when the log and a new database are named
// through two names of one folder; the text file may be standard input, a
// pipe, and may begin with a UTF-8 byte order mark.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRecord = "Subject\3TEXT\3Hello\3\r\n\f\r\n";

class InputFilesTest : public ImportTest {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Every file of the folder with its bytes.
  std::vector<std::pair<std::string, std::string>> Files() const {
    return testing::FolderFiles(dir_.path());
  }

  ProgramRun Run(const std::vector<std::string>& args) {
    return RunLoadrex(args, dir_.path().string());
  }
};

// Names that would have one open empty another file. A clash with the log
// ends the run as a log that cannot be opened: nothing is written anywhere.
// The text file named as the database ends it as a text file that cannot be
// opened: the log (a new file) says so, and nothing else changes.
TEST_F(InputFilesTest, FilesNamedTwiceAreLeftAsTheyWere) {
  WriteFile(Path("in.txt"), kRecord);
  ASSERT_EQ(Import(kRecord).exit_code, 0);  // import1/db.kvd: a database
  fs::rename(Path("import1/db.kvd"), Path("db.kvd"));
  fs::remove_all(Path("import1"));
  ASSERT_EQ(::symlink("in.txt", Path("link.txt").c_str()), 0);
  ASSERT_EQ(::link(Path("in.txt").c_str(), Path("hard.txt").c_str()), 0);
  fs::create_directory(Path("sub"));
  struct Case {
    const char* id;
    std::vector<std::string> args;
    bool log_written;  // false: nothing at all is written
  } cases[] = {
      {"log is the text file", {"/T=in.txt", "/L=in.txt", "/D=new.kvd"}, false},
      {"log links to the text file", {"/T=in.txt", "/L=link.txt", "/D=new.kvd"}, false},
      {"log is a hard link of it", {"/T=in.txt", "/L=hard.txt", "/D=new.kvd"}, false},
      {"log is the database", {"/T=in.txt", "/L=db.kvd", "/D=db.kvd"}, false},
      {"log is another database", {"/T=in.txt", "/L=db.kvd", "/D=new.kvd"}, false},
      {"log is a missing database", {"/T=in.txt", "/L=new.kvd", "/D=sub/../new.kvd"}, false},
      {"text file is the database", {"/T=db.kvd", "/L=run.log", "/D=db.kvd"}, true},
      {"database is a hard link of the text file",
       {"/T=in.txt", "/L=run.log", "/D=hard.txt"},
       true},
      // The database engine deletes or shares the files beside a database.
      {"log is the database's journal", {"/T=in.txt", "/L=db.kvd-journal", "/D=db.kvd"}, false},
      {"log is a new database's journal", {"/T=in.txt", "/L=new.kvd-journal", "/D=new.kvd"}, false},
  };
  auto before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ProgramRun run = Run(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    auto after = before;
    if (c.log_written) {
      after.emplace_back("run.log", Error("Unable to open the text file.", 0, 0));
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(Files(), after);
    fs::remove(Path("run.log"));
  }

  // With a server the database is not a file, and /dev/null is no file to
  // lose: neither clashes.
  ProgramRun run = Run({"/S=x", "/T=in.txt", "/L=run.log", "/D=in.txt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(Path("in.txt")), kRecord);
  EXPECT_NE(ReadFile(Path("run.log")), Error("Unable to open the text file.", 0, 0));
  EXPECT_EQ(Run({"/T=/dev/null", "/L=/dev/null", "/D=empty.kvd"}).exit_code, 0);
}

// The text file read from standard input, a pipe.
// Two names for one folder (a bind mount), neither the log nor the new
// database there yet: they are still the same file. Needs the right to
// mount.
TEST_F(InputFilesTest, FolderUnderTwoNames) {
  WriteFile(Path("in.txt"), kRecord);
  fs::create_directory(Path("a"));
  fs::create_directory(Path("b"));
  if (::mount(Path("a").c_str(), Path("b").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here";
  auto before = Files();
  EXPECT_EQ(Run({"/T=in.txt", "/D=a/new.kvd", "/L=b/new.kvd"}).exit_code, 1);
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(fs::exists(Path("a/new.kvd")));
  ::umount(Path("b").c_str());
}

// A file size limit (RLIMIT_FSIZE, inherited by the program) that the
// database meets fails the import as a full disk does: ERROR in the log and
// exit code 1, and its signal does not end the program.
TEST_F(InputFilesTest, FileSizeLimitFailsTheImport) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Subject\3TEXT\3" + std::string(200, 'x') + "\3\r\n\f\r\n";
  WriteFile(Path("in.txt"), text);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ProgramRun run = Run({"/T=in.txt", "/D=db.kvd", "/L=run.log"});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(ReadFile(Path("run.log")).find("ERROR: "), std::string::npos);
}

TEST_F(InputFilesTest, TextFileFromStandardInput) {
  ProgramResult run = RunProgramWithPipes("loadrex", {"/T=/dev/stdin", "/L=run.log", "/D=db.kvd"},
                                          kRecord + kRecord, dir_.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadFile(Path("run.log")), "");
  EXPECT_EQ(ReadDocuments(Path("db.kvd")),
            (std::vector<Document>{{Text("Subject", "Hello")}, {Text("Subject", "Hello")}}));
}

// A byte order mark at the start is no part of the first name; positions
// count its three bytes. Further on, the same bytes are data.
TEST_F(InputFilesTest, ByteOrderMarkAtTheStart) {
  const std::string bom = "\xEF\xBB\xBF";
  Imported got = Import(bom + "Subject\3TEXT\3\3\r\nMore\3TEXT\3" + bom + "\3\r\n\f\r\n");
  EXPECT_EQ(got.exit_code, 0);
  // 3 + 14 bytes read when the empty contents end: the next is byte 18.
  EXPECT_EQ(got.log, Warning("Zero length field.", 1, 18));
  EXPECT_EQ(got.documents, (std::vector<Document>{{Text("Subject", ""), Text("More", bom)}}));
}

}  // namespace
}  // namespace rex::testing
