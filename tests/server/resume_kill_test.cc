// Resuming imports that were killed: an import killed with SIGKILL at
// random moments and each time run again with /R=1 ends with the database
// holding exactly the documents of one clean import, by value and in order;
// on a local file and on the server, and on a private server that is also
// stopped at once (as a crash would) and started again between runs. With
// /A=1 a killed import leaves the database as it was. The kill moments come
// from a fixed seed, spread over the length of a whole import.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/fifo.h"
#include "tests/server/server_runs.h"
#include "tests/testing/backend.h"
#include "tests/testing/pg_server.h"
#include "tests/testing/program.h"

namespace rex::testing {
namespace {

using namespace std::chrono_literals;

// Starts loadrex with `args` in `folder`: its process id, -1 on failure.
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder) {
  ProgramArgv argv("loadrex", args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv.path(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Starts loadrex with `args`; the run is killed with SIGKILL after `delay`
// unless it ended first. Gives the exit status as waitpid has it.
int RunAndKill(const std::vector<std::string>& args, const std::string& folder,
               std::chrono::microseconds delay) {
  pid_t pid = Spawn(args, folder);
  if (pid < 0) return -1;
  auto until = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(500us);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

// 60,000 records of about 150 bytes: 9 MB, six commits by count on a local
// file, a few by time or size on the server.
std::string Records() { return NumberedRecords(1, 60000, 90); }

// The import that the runs are measured against, and its time.
struct Clean {
  std::string export_text;
  std::chrono::microseconds took{};
};

class ResumeAfterKill : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { REX_REQUIRE_BACKEND(GetParam()); }

  std::string Folder() const { return dir_.path().string(); }
  std::string Server() const { return place_.server() ? DatabasePlace::Service() : ""; }

  Clean CleanImport() {
    Clean clean;
    auto start = std::chrono::steady_clock::now();
    ToolRun load = RunTool("loadrex", Folder(), Server(), place_.Name("clean"), "text.txt");
    clean.took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(load.exit_code, 0) << load.log;
    ToolRun dump = RunTool("dumprex", Folder(), Server(), place_.Name("clean"), "clean.txt");
    EXPECT_EQ(dump.exit_code, 0) << dump.log;
    clean.export_text = ReadFile(dir_.File("clean.txt"));
    return clean;
  }
  std::string Export(const std::string& name) {
    ToolRun dump = RunTool("dumprex", Folder(), Server(), place_.Name(name), "out.txt");
    EXPECT_EQ(dump.exit_code, 0) << dump.log;
    return ReadFile(dir_.File("out.txt"));
  }
  std::vector<std::string> Args(const std::string& name, const std::string& extra) {
    std::vector<std::string> args = place_.Args(name);
    args.push_back("/T=text.txt");
    args.push_back("/L=run.log");
    args.push_back(extra);
    return args;
  }

  TempDir dir_;
  DatabasePlace place_{GetParam(), dir_};
};

INSTANTIATE_TEST_SUITE_P(Backends, ResumeAfterKill, REX_BACKENDS);

TEST_P(ResumeAfterKill, TwentyKillsThenResumeImportEachRecordOnce) {
  WriteFile(dir_.File("text.txt"), Records());
  Clean clean = CleanImport();
  std::mt19937 random(20261226);
  // Within the first eighth of a whole import's time: each run goes on from
  // where the one before it was killed, so the kills fall at all stages of
  // the text, and the twenty runs do not finish the import long before the
  // last of them however fast or loaded the machine (a run that outlives its
  // moment is not killed at all).
  std::uniform_int_distribution<long> moment(0, clean.took.count() / 8);
  int killed = 0;
  for (int round = 0; round < 20; ++round) {
    int status =
        RunAndKill(Args("resumed", "/R=1"), Folder(), std::chrono::microseconds(moment(random)));
    if (WIFSIGNALED(status)) {
      ++killed;
    } else {
      // A run that ended by itself ended well.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_.File("run.log"));
    }
  }
  EXPECT_GE(killed, 10);
  ToolRun last =
      RunTool("loadrex", Folder(), Server(), place_.Name("resumed"), "text.txt", {"/R=1"});
  ASSERT_EQ(last.exit_code, 0) << last.log;
  std::string got = Export("resumed");
  EXPECT_TRUE(got == clean.export_text)
      << std::count(got.begin(), got.end(), '\f') << " documents, not the clean import's "
      << std::count(clean.export_text.begin(), clean.export_text.end(), '\f');
  // Once whole, /R=1 stores nothing more and says so.
  last = RunTool("loadrex", Folder(), Server(), place_.Name("resumed"), "text.txt", {"/R=1"});
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_NE(last.log.find("imported completely already"), std::string::npos) << last.log;
  EXPECT_TRUE(Export("resumed") == clean.export_text);
}

// The text comes through a named pipe, so that the run is killed while it
// waits for more, after more documents than a commit by count or by age
// would have kept without /A=1.
TEST_P(ResumeAfterKill, AllOrNothingKilledLeavesTheDatabaseAsItWas) {
  WriteFile(dir_.File("text.txt"), NumberedRecords(1, 50, 100));
  ToolRun first = RunTool("loadrex", Folder(), Server(), place_.Name("aon"), "text.txt");
  ASSERT_EQ(first.exit_code, 0) << first.log;
  const std::string before = Export("aon");
  for (int round = 0; round < 2; ++round) {
    Fifo input(dir_.File("in" + std::to_string(round) + ".fifo"));
    ASSERT_TRUE(input.ok());
    std::vector<std::string> args = place_.Args("aon");
    args.insert(args.end(), {"/T=" + input.path(), "/L=run.log", "/A=1"});
    pid_t pid = Spawn(args, Folder());
    ASSERT_GT(pid, 0);
    int status = 0;
    auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    ASSERT_TRUE(input.Write(NumberedRecords(1, 12000, 100), ended)) << "loadrex ended early";
    // Older than a commit by age, with documents coming after.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(input.Write(NumberedRecords(12001, 12100, 100), ended)) << "loadrex ended early";
    std::this_thread::sleep_for(300ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(Export("aon") == before) << "round " << round;
  }
}

// A bad record stops the run; once it is mended in the file, /R=1 goes on
// from the record after the last one stored, with the line numbers of the
// whole text. With /A=1 the failed run stores nothing; with /E= as well
// the records that are not rejected are stored, all at the end.
TEST_P(ResumeAfterKill, MendedRecordResumesAfterTheLastStoredAndAllOrNothingKeepsNone) {
  const std::string good = NumberedRecords(1, 30, 50);
  const std::string bad =
      "n\3NUMBER\3"
      "31"
      "\3\r\nbad name\3TEXT\3x\3\r\n\f\r\n";
  const std::string mended = NumberedRecord(31, 50);
  const std::string rest = NumberedRecords(32, 40, 50);
  WriteFile(dir_.File("clean-in.txt"), good + mended + rest);
  ToolRun clean = RunTool("loadrex", Folder(), Server(), place_.Name("clean"), "clean-in.txt");
  ASSERT_EQ(clean.exit_code, 0) << clean.log;
  const std::string want = Export("clean");

  WriteFile(dir_.File("text.txt"), good + bad + rest);
  ToolRun aon = RunTool("loadrex", Folder(), Server(), place_.Name("aon"), "text.txt", {"/A=1"});
  EXPECT_EQ(aon.exit_code, 1);
  ToolRun aon_dump = RunTool("dumprex", Folder(), Server(), place_.Name("aon"), "aon.txt");
  EXPECT_EQ(ReadFile(dir_.File("aon.txt")), "") << aon_dump.log;
  ToolRun set_aside = RunTool("loadrex", Folder(), Server(), place_.Name("aside"), "text.txt",
                              {"/A=1", "/E=rejects.txt"});
  EXPECT_EQ(set_aside.exit_code, 1) << set_aside.log;
  EXPECT_EQ(ReadFile(dir_.File("rejects.txt")), bad);
  const std::string aside = Export("aside");
  EXPECT_EQ(std::count(aside.begin(), aside.end(), '\f'), 39);

  ToolRun first = RunTool("loadrex", Folder(), Server(), place_.Name("mended"), "text.txt");
  EXPECT_EQ(first.exit_code, 1);
  WriteFile(dir_.File("text.txt"), good + mended + rest);
  ToolRun again =
      RunTool("loadrex", Folder(), Server(), place_.Name("mended"), "text.txt", {"/R=1"});
  EXPECT_EQ(again.exit_code, 0) << again.log;
  EXPECT_TRUE(Export("mended") == want);
  // A warning in the resumed part names its line in the whole text.
  WriteFile(dir_.File("text.txt"), good + mended + rest + "z\3TEXT\3\3\r\n\f\r\n");
  ToolRun grown =
      RunTool("loadrex", Folder(), Server(), place_.Name("mended"), "text.txt", {"/R=1"});
  EXPECT_EQ(grown.exit_code, 0) << grown.log;
  std::string whole = good + mended + rest;
  long line = 1 + std::count(whole.begin(), whole.end(), '\n');
  EXPECT_NE(grown.log.find("line number " + std::to_string(line) + ","), std::string::npos)
      << grown.log;
}

// The server stopped at once in the middle of imports, and the importer
// killed, in turns; each run is resumed with /R=1.
TEST(ResumeAfterServerCrash, CrashesAndKillsThenResumeImportEachRecordOnce) {
  REX_REQUIRE_PG_SERVER();
  PrivateCluster cluster(PrivateCluster::Options{.ssl = false});
  ASSERT_TRUE(cluster.started()) << cluster.error();
  const std::string server = cluster.server().SocketConninfo();
  TempDir dir;
  const std::string folder = dir.path().string();
  WriteFile(dir.File("text.txt"), Records());
  auto start = std::chrono::steady_clock::now();
  ToolRun load = RunTool("loadrex", folder, server, "clean", "text.txt");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(load.exit_code, 0) << load.log;
  ASSERT_EQ(RunTool("dumprex", folder, server, "clean", "clean.txt").exit_code, 0);
  const std::string want = ReadFile(dir.File("clean.txt"));
  std::mt19937 random(1226);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  const std::vector<std::string> args = {"/S=" + server, "/D=resumed", "/T=text.txt", "/L=run.log",
                                         "/R=1"};
  for (int round = 0; round < 10; ++round) {
    std::chrono::microseconds delay(moment(random));
    if (round % 2 == 0) {
      RunAndKill(args, folder, delay);
      continue;
    }
    // The server goes while the import runs; the run fails and is resumed.
    std::thread crash([&] {
      std::this_thread::sleep_for(delay);
      cluster.Crash();
    });
    RunAndKill(args, folder, 60s);
    crash.join();
    ASSERT_TRUE(cluster.Resume()) << cluster.error();
  }
  ToolRun last = RunTool("loadrex", folder, server, "resumed", "text.txt", {"/R=1"});
  ASSERT_EQ(last.exit_code, 0) << last.log;
  ASSERT_EQ(RunTool("dumprex", folder, server, "resumed", "out.txt").exit_code, 0);
  std::string got = ReadFile(dir.File("out.txt"));
  EXPECT_TRUE(got == want) << std::count(got.begin(), got.end(), '\f')
                           << " documents, not the clean import's "
                           << std::count(want.begin(), want.end(), '\f');
}

}  // namespace
}  // namespace rex::testing
