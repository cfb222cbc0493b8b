// A signal in the middle of an import: the records read whole are stored, the
// log says that the import was interrupted and how to go on, the exit code
// is 1, and a second signal ends the run at once. The text file is a named
// pipe that the test feeds, so that the program waits in its read, with a
// record half sent, when the signal comes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/loadrex/import_fixture.h"
#include "tests/server/fifo.h"
#include "tests/testing/program.h"

namespace rex::testing {
namespace {

using namespace std::chrono_literals;

// loadrex started in the background with standard error in a file.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& args, const std::string& err_file) {
    ProgramArgv argv("loadrex", args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, argv.path(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundRun() {
    if (pid_ > 0 && exit_code_ == kRunning) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  // Sends `signal` to the program (only to it: never to a group).
  bool Signal(int signal) const {
    return pid_ > 0 && exit_code_ == kRunning && ::kill(pid_, signal) == 0;
  }
  bool Ended() {
    if (exit_code_ != kRunning) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  // The exit code, waiting at most ten seconds; -1 when it is still running.
  int Wait() {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms))
      if (Ended()) return exit_code_;
    return -1;
  }

  // Whether its main thread waits in poll(2) or read(2) (syscall numbers of
  // x86-64 and of the generic table), as /proc shows it.
  bool WaitsInRead() const {
    std::string call = ReadFile("/proc/" + std::to_string(pid_) + "/syscall");
    std::size_t end = call.find(' ');
    std::string number = call.substr(0, end);
    return number == "7" || number == "271" || number == "0" || number == "73" || number == "63";
  }

 private:
  static constexpr int kRunning = -2;
  pid_t pid_ = -1;
  int exit_code_ = kRunning;
};

class InterruptionTest : public ImportTest {
 protected:
  // Starts loadrex on a pipe, feeds it `text`, and waits (bounded) until it
  // has read all of it and waits for more.
  void Start(const std::string& text, const std::vector<std::string>& options = {}) {
    fifo_ = std::make_unique<Fifo>(dir_.File("in" + std::to_string(++fifos_) + ".fifo"));
    ASSERT_TRUE(fifo_->ok());
    std::vector<std::string> args = {"/T=" + fifo_->path(), "/D=" + dir_.File("db.kvd"),
                                     "/L=" + dir_.File("run.log")};
    args.insert(args.end(), options.begin(), options.end());
    run_ = std::make_unique<BackgroundRun>(args, dir_.File("err.txt"));
    ASSERT_GT(run_->pid(), 0);
    ASSERT_TRUE(fifo_->Write(text, [this] { return run_->Ended(); }));
    ASSERT_TRUE(Eventually([this] { return Unread() == 0 && run_->WaitsInRead(); }))
        << "loadrex did not come to wait for input";
  }

  // Bytes written to the pipe that the program has not read yet.
  int Unread() {
    int fd = ::open(fifo_->path().c_str(), O_RDONLY | O_NONBLOCK);
    int n = -1;
    if (fd >= 0) ::ioctl(fd, FIONREAD, &n);
    if (fd >= 0) ::close(fd);
    return n;
  }

  static bool Eventually(const std::function<bool()>& condition) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms))
      if (condition()) return true;
    return false;
  }

  std::string Log() { return ReadFile(dir_.File("run.log")); }
  std::vector<Document> Stored() { return ReadDocuments(dir_.File("db.kvd")); }

  std::unique_ptr<Fifo> fifo_;
  std::unique_ptr<BackgroundRun> run_;
  int fifos_ = 0;
};

// Two records whole (32 bytes: lines 1-4, 28 bytes as counted, CR LF as
// one), and the start of a third (10 bytes).
const std::string kTwoAndAHalf =
    "a\3TEXT\3one\3\r\n\f\r\n"
    "b\3TEXT\3two\3\r\n\f\r\n"
    "c\3TEXT\3thr";
const std::vector<Document> kTwo = {{Text("a", "one")}, {Text("b", "two")}};

TEST_F(InterruptionTest, EachSignalStopsAtTheRecordBoundary) {
  const struct {
    int number;
    const char* name;
  } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    const std::string stopped =
        Error(std::string("The import was interrupted by ") + name +
                  ": 2 records are stored. Run it again with /R=1 to continue it.",
              5, 39);  // where the reading stopped
    std::filesystem::remove(dir_.File("db.kvd"));
    Start(kTwoAndAHalf);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run_->Signal(signal));
    EXPECT_EQ(run_->Wait(), 1);
    EXPECT_EQ(Log(), stopped);
    EXPECT_EQ(Stored(), kTwo);
  }
}

// Waiting at a record boundary, with nothing of the next record sent, or
// before the first record: every record sent is stored.
TEST_F(InterruptionTest, StopsWhereNothingOfARecordCame) {
  const struct {
    std::string text;
    std::string log;
    std::vector<Document> stored;
  } cases[] = {
      {kTwoAndAHalf.substr(0, 32),
       Error(
           "The import was interrupted by SIGINT: 2 records are stored. Run it again with /R=1 to "
           "continue it.",
           5, 29),
       kTwo},
      {"",
       Error(
           "The import was interrupted by SIGINT: 0 records are stored. Run it again with /R=1 to "
           "continue it.",
           1, 1),
       {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.File("db.kvd"));
    Start(c.text);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run_->Signal(SIGINT));
    EXPECT_EQ(run_->Wait(), 1);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Stored(), c.stored);
  }
}

// A check (/N=1) that is interrupted says how far it got and offers no
// resume: it stored nothing and made no database.
TEST_F(InterruptionTest, CheckOnlySaysNothingIsStored) {
  Start(kTwoAndAHalf, {"/N=1"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_->Signal(SIGINT));
  EXPECT_EQ(run_->Wait(), 1);
  EXPECT_EQ(Log(), Error("The import was interrupted by SIGINT: 2 records were checked; a check "
                         "(/N=1) stores nothing.",
                         5, 39));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("db.kvd")));
}

// With /E=: a record set aside before the signal stays in the rejects file,
// the closing words count it, and a signal while the program waits for the
// line end after a record separator stops it there.
TEST_F(InterruptionTest, WithRejectsFile) {
  const std::string bad = "x y\3TEXT\3bad\3\r\n\f\r\n";
  const std::string rejects = dir_.File("rejects.txt");
  Start(kTwoAndAHalf.substr(0, 16) + bad + "c\3TEXT\3three\3\r\n\f", {"/E=" + rejects});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_->Signal(SIGINT));
  EXPECT_EQ(run_->Wait(), 1);
  std::string log = Log();
  EXPECT_EQ(log.substr(0, log.find("\r\n", 3)), "\r\nERROR: Illegal character in field name. ");
  EXPECT_NE(log.find("ERROR: The import was interrupted by SIGINT: 2 records are stored."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("WARNING: 2 records are stored and 1 rejected into " + rejects + "."),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadFile(rejects), bad);
  EXPECT_EQ(Stored(), (std::vector<Document>{{Text("a", "one")}, {Text("c", "three")}}));
}

// /V=1: the summary line is written after an interruption too.
TEST_F(InterruptionTest, ProgressEndsWithTheSummary) {
  Start(kTwoAndAHalf, {"/V=1"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_->Signal(SIGINT));
  EXPECT_EQ(run_->Wait(), 1);
  std::string err = ReadFile(dir_.File("err.txt"));
  EXPECT_EQ(err.substr(0, err.find(',')), "loadrex: 2 records read") << err;
  EXPECT_EQ(err.back(), '\n');
}

// Two signals that come together (held while the program is stopped): the
// second ends it at once, with its own diagnostic, and what was committed
// opens as a sound database.
TEST_F(InterruptionTest, SecondSignalEndsAtOnce) {
  Start(kTwoAndAHalf);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_->Signal(SIGSTOP));
  ASSERT_TRUE(Eventually([this] {
    std::string stat = ReadFile("/proc/" + std::to_string(run_->pid()) + "/stat");
    std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.substr(paren + 2, 1) == "T";
  }));
  ASSERT_TRUE(run_->Signal(SIGINT));
  ASSERT_TRUE(run_->Signal(SIGTERM));
  ASSERT_TRUE(run_->Signal(SIGCONT));
  EXPECT_EQ(run_->Wait(), 1);
  std::string log = Log();
  EXPECT_NE(log.find("\r\nERROR: The import was ended at once by a second signal. The records "
                     "committed before stay stored; run the import again with /R=1 to continue "
                     "it. \r\nNear line number "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("The import was interrupted"), std::string::npos) << log;
  std::vector<Document> stored = Stored();
  EXPECT_LE(stored.size(), 2u);
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], kTwo[i]);
}

// /R=1 on a pipe reads the part already imported again to find where to go
// on; a signal while that reading waits for the pipe is an interruption like
// any other (not a read error), and the database keeps what it held.
TEST_F(InterruptionTest, WhileResumeReadsThePartImported) {
  const std::string text = kTwoAndAHalf.substr(0, 32);
  WriteFile(dir_.File("whole.txt"), text);
  ProgramRun first = RunLoadrex(
      {"/T=" + dir_.File("whole.txt"), "/D=" + dir_.File("db.kvd"), "/L=" + dir_.File("run.log")},
      dir_.path().string());
  ASSERT_EQ(first.exit_code, 0);
  Start(text.substr(0, 20), {"/R=1"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_->Signal(SIGTERM));
  EXPECT_EQ(run_->Wait(), 1);
  EXPECT_EQ(Log(), Error("The import was interrupted by SIGTERM: 0 records are stored. Run it "
                         "again with /R=1 to continue it.",
                         3, 19));
  EXPECT_EQ(Stored(), kTwo);
}

}  // namespace
}  // namespace rex::testing
