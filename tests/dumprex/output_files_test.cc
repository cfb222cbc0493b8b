// The files of an export, through the real build/bin/dumprex: a file named
// twice, a database (or one of its side files) given as the text file or the
// log, or a database that does not exist ends the run before any file is
// emptied or created, and every file stays as it was; a failed run leaves
// the text file of an earlier run as it was, and a successful one replaces
// it with the mode it had; the text file may be standard output, a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/api.h"
#include "tests/dumprex/database_builder.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex {
namespace {

namespace fs = std::filesystem;
using testing::Error;
using testing::Field;
using testing::ReadFile;
using testing::StatusText;
using testing::TempDir;
using testing::WriteFile;

// What one document with one TEXT item exports to.
const std::string kExported = "Subject\3TEXT\3Hello\3\r\n\r\f\r\n\r";

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDatabase(Path("in.kvd"), {{Field("Subject", "TEXT", "Hello")}});
    testing::MakeDatabase(Path("other.kvd"), {{Field("Other", "TEXT", "x")}});
    WriteFile(Path("old.txt"), "old text");
    ASSERT_EQ(::symlink("old.txt", Path("link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("in.kvd", Path("db-link.kvd").c_str()), 0);
    ASSERT_EQ(::symlink("later.txt", Path("dangling.txt").c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Every file of the folder with its bytes.
  std::vector<std::pair<std::string, std::string>> Files() const {
    return testing::FolderFiles(dir_.path());
  }

  // Runs dumprex in the folder with `args`.
  int Export(const std::vector<std::string>& args) {
    testing::ProgramResult run = testing::RunProgram("dumprex", args, dir_.path().string());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return run.exit_code;
  }

  TempDir dir_;
};

// Names that would have one open empty another file. A clash with the log
// ends the run as a log that cannot be opened: nothing is written anywhere.
// Any other clash ends it as a text file that cannot be opened: the log
// (a new file) says so, and nothing else changes.
TEST_F(OutputFilesTest, FilesNamedTwiceAreLeftAsTheyWere) {
  struct Case {
    const char* id;
    std::vector<std::string> args;
    bool log_written;  // false: nothing at all is written
  } cases[] = {
      {"text file is the database", {"/D=in.kvd", "/T=in.kvd", "/L=run.log"}, true},
      {"text file is another database", {"/D=in.kvd", "/T=other.kvd", "/L=run.log"}, true},
      {"text file links to the database", {"/D=in.kvd", "/T=db-link.kvd", "/L=run.log"}, true},
      {"text file is a missing database", {"/D=new.kvd", "/T=./new.kvd", "/L=run.log"}, true},
      {"log is the database", {"/D=in.kvd", "/T=out.txt", "/L=in.kvd"}, false},
      {"log is another database", {"/D=in.kvd", "/T=out.txt", "/L=other.kvd"}, false},
      {"log is the text file", {"/D=in.kvd", "/T=old.txt", "/L=old.txt"}, false},
      {"log links to the text file", {"/D=in.kvd", "/T=old.txt", "/L=link.txt"}, false},
      {"log and text file missing", {"/D=in.kvd", "/T=new.txt", "/L=sub/../new.txt"}, false},
      {"text file follows a dangling link",
       {"/D=in.kvd", "/T=dangling.txt", "/L=later.txt"},
       false},
      {"a server does not shield the text file", {"/S=x", "/D=y", "/T=in.kvd", "/L=run.log"}, true},
      // The database engine deletes or shares the files beside a database.
      {"log is the database's journal", {"/D=in.kvd", "/T=out.txt", "/L=in.kvd-journal"}, false},
      {"log is the database's write-ahead log",
       {"/D=in.kvd", "/T=out.txt", "/L=in.kvd-wal"},
       false},
      {"text file is the database's shared memory",
       {"/D=in.kvd", "/T=in.kvd-shm", "/L=run.log"},
       true},
      {"text file is a side file of the file a link names",
       {"/D=db-link.kvd", "/T=in.kvd-journal", "/L=run.log"},
       true},
  };
  fs::create_directory(Path("sub"));
  auto before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Export(c.args), 1);
    auto after = before;
    if (c.log_written) {
      after.emplace_back("run.log", Error("Unable to open the text file.", 0, 0));
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(Files(), after);
    fs::remove(Path("run.log"));
  }
}

// With a server the database is not a file: its name clashes with nothing.
// Devices are never the same file: /dev/null may take both the text and the
// log.
TEST_F(OutputFilesTest, NamesThatDoNotClash) {
  EXPECT_EQ(Export({"/S=x", "/D=out.txt", "/T=out.txt", "/L=run.log"}), 1);
  // "x" names no service, so the run fails at OpenDatabase.
  EXPECT_EQ(ReadFile(Path("run.log")), Error(StatusText(kStatusServerUnknownService), 1, 1));
  EXPECT_FALSE(fs::exists(Path("out.txt")));

  EXPECT_EQ(Export({"/D=in.kvd", "/T=/dev/null", "/L=/dev/null"}), 0);
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "written in place, never replaced";
}

// A named pipe is written in place, as a device is: its reader gets the
// export, and no new file is made beside it.
TEST_F(OutputFilesTest, NamedPipeIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = ReadFile(Path("pipe")); });
  EXPECT_EQ(Export({"/D=in.kvd", "/T=pipe", "/L=run.log"}), 0);
  // A reader still waiting for a writer (the run never opened the pipe) is
  // let go.
  if (int writer = ::open(Path("pipe").c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
    ::close(writer);
  reader.join();
  EXPECT_EQ(got, kExported);
  EXPECT_EQ(ReadFile(Path("run.log")), "");
  EXPECT_TRUE(fs::is_fifo(Path("pipe")));
  fs::remove(Path("pipe"));  // a listing would wait for a writer
  auto files = Files();
  EXPECT_EQ(
      std::count_if(files.begin(), files.end(), [](const auto& f) { return f.first[0] == '.'; }),
      0);
}

// A database that does not exist is an error, and none is created.
TEST_F(OutputFilesTest, MissingDatabaseIsNotCreated) {
  EXPECT_EQ(Export({"/D=missing.kvd", "/T=out.txt", "/L=run.log"}), 1);
  EXPECT_EQ(ReadFile(Path("run.log")), Error(StatusText(kStatusDatabaseNotFound), 1, 1));
  EXPECT_EQ(StatusText(kStatusDatabaseNotFound),
            "The database does not exist (no file of that name)");
  EXPECT_FALSE(fs::exists(Path("missing.kvd")));
  EXPECT_FALSE(fs::exists(Path("out.txt")));
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A run that fails, early or late, leaves the text file of an earlier run
// as it was, mode and all, and no other file than its log behind.
TEST_F(OutputFilesTest, FailedRunLeavesTheEarlierTextFile) {
  ASSERT_EQ(::chmod(Path("old.txt").c_str(), 0640), 0);
  struct Case {
    const char* id;
    std::vector<std::string> args;
  } cases[] = {
      {"database missing", {"/D=missing.kvd"}},
      {"formula with a typo", {"/D=in.kvd", "/F=Subject = "}},
      {"server unknown", {"/S=x", "/D=nosuch"}},
      {"damaged database", {"/D=old.txt"}},
  };
  // A name through /proc/self/cwd names the file as any other name does.
  for (const char* text : {"old.txt", "link.txt", "/proc/self/cwd/old.txt"}) {
    auto before = Files();
    before.emplace_back("run.log", "");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.id) + ", /T=" + text);
      std::vector<std::string> args = c.args;
      args.push_back(std::string("/T=") + text);
      args.push_back("/L=run.log");
      EXPECT_EQ(Export(args), 1);
      auto after = Files();
      for (auto& [name, bytes] : after)
        if (name == "run.log") bytes.clear();
      EXPECT_EQ(after, before);
      EXPECT_NE(ReadFile(Path("run.log")), "");
      EXPECT_EQ(Mode(Path("old.txt")), 0640u);
      fs::remove(Path("run.log"));
    }
  }
}

// A successful run replaces the file with the mode, owner and group it had;
// through a link, the file the link names, the link kept; a new file gets
// the default mode.
TEST_F(OutputFilesTest, SuccessfulRunReplacesTheTextFile) {
  ASSERT_EQ(::chmod(Path("old.txt").c_str(), 0604), 0);
  EXPECT_EQ(Export({"/D=in.kvd", "/T=old.txt", "/L=run.log"}), 0);
  EXPECT_EQ(ReadFile(Path("old.txt")), kExported);
  EXPECT_EQ(Mode(Path("old.txt")), 0604u);

  // Owner and group stay, where the user may give them (root: any).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(Path("old.txt").c_str(), 4321, 8765), 0);
    EXPECT_EQ(Export({"/D=in.kvd", "/T=old.txt", "/L=run.log"}), 0);
    struct stat st {};
    ASSERT_EQ(::stat(Path("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }

  testing::WriteFile(Path("old.txt"), "old text");
  EXPECT_EQ(Export({"/D=in.kvd", "/T=link.txt", "/L=run.log"}), 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
  EXPECT_EQ(ReadFile(Path("old.txt")), kExported);
  EXPECT_EQ(Mode(Path("old.txt")), 0604u);

  EXPECT_EQ(Export({"/D=in.kvd", "/T=dangling.txt", "/L=run.log"}), 0);
  EXPECT_TRUE(fs::is_symlink(Path("dangling.txt")));
  EXPECT_EQ(ReadFile(Path("later.txt")), kExported);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(Mode(Path("later.txt")), 0666u & ~mask);

  auto files = Files();
  EXPECT_EQ(
      std::count_if(files.begin(), files.end(), [](const auto& f) { return f.first[0] == '.'; }), 0)
      << "no new file left beside";
}

// Two names for one folder (a bind mount), neither file there yet: the log
// and the text file are still the same file. Needs the right to mount.
TEST_F(OutputFilesTest, FolderUnderTwoNames) {
  fs::create_directory(Path("a"));
  fs::create_directory(Path("b"));
  if (::mount(Path("a").c_str(), Path("b").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here";
  auto before = Files();
  EXPECT_EQ(Export({"/D=in.kvd", "/T=a/new.txt", "/L=b/new.txt"}), 1);
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(fs::exists(Path("a/new.txt")));
  ::umount(Path("b").c_str());
}

// Standard output as the text file: a pipe, which cannot be synced, and a
// regular file.
TEST_F(OutputFilesTest, TextFileOnStandardOutput) {
  testing::ProgramResult run = testing::RunProgramWithPipes(
      "dumprex", {"/D=in.kvd", "/T=/dev/stdout", "/L=run.log"}, "", dir_.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kExported);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(Path("run.log")), "");

  run = testing::RunProgram("dumprex", {"/D=in.kvd", "/T=/dev/stdout", "/L=run.log"},
                            dir_.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kExported);
  EXPECT_EQ(ReadFile(Path("run.log")), "");
}

// A file size limit (RLIMIT_FSIZE, inherited by the program) met while the
// text file is written fails the run as a full disk does: a word in the log,
// exit code 1, the earlier file kept and the new one removed; the limit's
// signal does not end the program.
TEST_F(OutputFilesTest, FileSizeLimitFailsTheRunAndKeepsTheFile) {
  std::vector<testing::TestDocument> documents(
      400, {Field("Subject", "TEXT", std::string(200, 'x'))});  // about 90 KB exported
  testing::MakeDatabase(Path("big.kvd"), documents);
  auto before = Files();
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 32 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::ProgramResult run = testing::RunProgram(
      "dumprex", {"/D=big.kvd", "/T=old.txt", "/L=run.log"}, dir_.path().string(), 60);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(ReadFile(Path("run.log")).find("ERROR: Unable to write the text file."),
            std::string::npos);
  fs::remove(Path("run.log"));
  EXPECT_EQ(Files(), before);
}

}  // namespace
}  // namespace rex
