// A signal or a closed pipe during an export, through the real
// build/bin/dumprex: SIGINT, SIGTERM and SIGHUP stop the run with exit code
// 1, the log saying so, and the text file of an earlier run as it was; a
// second signal ends a run stuck in a wait at once, the new file removed; a
// reader that closed standard output gets an error in the log, never a
// crash. The run is held in a wait by a lock on the database that the test
// keeps until the signal was sent, so that the signal comes while the run
// is under way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/dumprex/database_builder.h"
#include "tests/testing/diagnostics.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex {
namespace {

using testing::Field;
using testing::ReadFile;
using testing::TempDir;

class ExportSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDatabase(Path("in.kvd"), {{Field("Subject", "TEXT", "Hello")}});
    testing::WriteFile(Path("out.txt"), kEarlier);
  }
  void TearDown() override { Unlock(); }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Holds a write lock on the database, which keeps dumprex waiting.
  void Lock() {
    ASSERT_EQ(sqlite3_open(Path("in.kvd").c_str(), &lock_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void Unlock() {
    if (lock_ == nullptr) return;
    sqlite3_exec(lock_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(lock_);
    lock_ = nullptr;
  }

  // Starts dumprex in the folder with `args`; its standard output goes to
  // `out_fd` (a file of the folder when -1), standard error to a file.
  pid_t Start(const std::vector<std::string>& args, int out_fd = -1) {
    rex::testing::ProgramArgv argv("dumprex", args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = err_dir_.File("out"), err = err_dir_.File("err");
    if (out_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv.path(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // The exit code, or -1 when the program did not exit by itself (killed by
  // a signal, or still running after 20 s).
  static int Wait(pid_t pid) {
    int status = 0;
    for (int tick = 0; tick < 2000; ++tick) {
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }

  // Names in the folder that begin with a dot: new files beside the text.
  // (Only the names: a file of the database opened and closed here would
  // drop the lock that this process holds on it.)
  std::vector<std::string> NewFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (std::string name = entry.path().filename().string(); name[0] == '.')
        names.push_back(name);
    return names;
  }

  // Waits until dumprex has made its new text file, so that it is past the
  // start and waiting for the lock.
  bool WaitForNewFile() const {
    for (int tick = 0; tick < 1000; ++tick) {
      if (!NewFiles().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static inline const std::string kEarlier = "an earlier export";
  TempDir dir_;
  TempDir err_dir_;
  sqlite3* lock_ = nullptr;
};

TEST_F(ExportSignalTest, SignalStopsTheRunAndKeepsTheEarlierFile) {
  struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lock();
    pid_t pid = Start({"/D=in.kvd", "/T=out.txt", "/L=run.log"});
    ASSERT_TRUE(WaitForNewFile());
    ASSERT_EQ(kill(pid, c.signal), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Unlock();  // the run goes on, and stops at its first document
    EXPECT_EQ(Wait(pid), 1);
    EXPECT_EQ(ReadFile(Path("run.log")),
              testing::Error(std::string("The export was interrupted by ") + c.name + ".", 1, 1));
    EXPECT_EQ(ReadFile(Path("out.txt")), kEarlier);
    EXPECT_EQ(NewFiles(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(err_dir_.File("err")), "");
  }
}

// A run that cannot stop at once (here: still waiting for the lock) ends at
// the second signal, the new file removed and the log saying so.
TEST_F(ExportSignalTest, SecondSignalEndsAWaitingRunAtOnce) {
  Lock();
  pid_t pid = Start({"/D=in.kvd", "/T=out.txt", "/L=run.log"});
  ASSERT_TRUE(WaitForNewFile());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_NE(lock_, nullptr) << "ended while the lock was held";
  EXPECT_EQ(ReadFile(Path("run.log")),
            testing::Error("The export was ended at once by a second signal; the text file was "
                           "left as it was.",
                           1, 1));
  EXPECT_EQ(ReadFile(Path("out.txt")), kEarlier);
  EXPECT_EQ(NewFiles(), std::vector<std::string>{});
}

// Standard output a pipe whose reader has gone: the first write fails. A
// short export fails at its final write, a long one (more than the text
// buffer holds) stops its search there; either way one ERROR says why.
TEST_F(ExportSignalTest, ReaderThatClosedStandardOutput) {
  std::vector<testing::TestDocument> many(3000, {Field("Body", "TEXT", std::string(400, 'x'))});
  testing::MakeDatabase(Path("many.kvd"), many);
  const std::string closed = "The reader of the text file closed it before the export ended.";
  for (const char* db : {"/D=in.kvd", "/D=many.kvd"}) {
    SCOPED_TRACE(db);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    pid_t pid = Start({db, "/T=/dev/stdout", "/L=run.log"}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    EXPECT_EQ(Wait(pid), 1);
    std::string log = ReadFile(Path("run.log"));
    EXPECT_TRUE(testing::WholeDiagnostics(log)) << log;
    EXPECT_EQ(log.rfind("\r\nERROR: " + closed + " \r\n", 0), 0u) << log;
    EXPECT_EQ(log.find("ERROR", 1), log.find(closed) - 7) << "one entry only: " << log;
    EXPECT_EQ(ReadFile(err_dir_.File("err")), "");
    if (std::string(db) == "/D=many.kvd") {
      // Stopped early: the whole export would end on line 6001.
      std::size_t at = log.find("Near line number ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_LT(std::stol(log.substr(at + 17)), 6001) << log;
    }
  }
}

}  // namespace
}  // namespace rex
