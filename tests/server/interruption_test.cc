// The server going away or cancelling in the middle of a run, each on a
// private cluster: stopped at once (pg_ctl stop -m immediate) during an
// import and during an export, and the export's statement cancelled. The
// programs' text files are named pipes, so the test decides how far a run
// has come when the server goes.
#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/server/fifo.h"
#include "tests/server/server_runs.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

using namespace std::chrono_literals;

const Wording kConnectionLost = {{"connection", "server"},
                                 {"lost", "closed", "terminated", "broken", "unexpectedly"}};

// Where two long texts part, for a failure message that does not print them.
std::string FirstDifference(const std::string& got, const std::string& want) {
  auto [a, b] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (a == got.end() && b == want.end()) return "equal";
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(a - got.begin());
}

class InterruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REX_REQUIRE_PG_SERVER();
    ASSERT_TRUE(cluster_.started()) << cluster_.error();
    server_ = cluster_.server().SocketConninfo();
  }

  std::string Folder() const { return dir_.path().string(); }

  // Runs `tool` in the background; Ended() says whether it has ended.
  void Start(const std::string& tool, const std::string& database, const std::string& text,
             const std::vector<std::string>& extra = {}) {
    run_ = std::async(std::launch::async, [this, tool, database, text, extra] {
      return RunTool(tool, Folder(), server_, database, text, extra);
    });
  }
  bool Ended() { return run_.wait_for(0s) == std::future_status::ready; }

  // Imports `records` into `database` (from a plain file) and gives the
  // export of it made by dumprex.
  std::string Fill(const std::string& database, const std::string& records) {
    WriteFile(dir_.File("fill.txt"), records);
    ToolRun load = RunTool("loadrex", Folder(), server_, database, "fill.txt");
    EXPECT_EQ(load.exit_code, 0) << load.log;
    ToolRun dump = RunTool("dumprex", Folder(), server_, database, "full.txt");
    EXPECT_EQ(dump.exit_code, 0) << dump.log;
    return ReadFile(dir_.File("full.txt"));
  }

  // The export dumprex makes of `records` imported into a local file.
  std::string LocalExport(const std::string& records) {
    WriteFile(dir_.File("local-in.txt"), records);
    ToolRun load = RunTool("loadrex", Folder(), "", dir_.File("local.kvd"), "local-in.txt");
    EXPECT_EQ(load.exit_code, 0) << load.log;
    ToolRun dump = RunTool("dumprex", Folder(), "", dir_.File("local.kvd"), "local-out.txt");
    EXPECT_EQ(dump.exit_code, 0) << dump.log;
    return ReadFile(dir_.File("local-out.txt"));
  }

  // Process id and start time of each of rex's statements running now.
  std::vector<std::vector<std::string>> ActiveStatements() {
    return RunSql(cluster_.server().SuperuserConninfo("postgres"),
                  "SELECT pid, query_start FROM pg_stat_activity WHERE usename = 'rex'"
                  " AND state = 'active' AND backend_type = 'client backend'")
        .rows;
  }
  // The process id of rex's statement running on the server, "" when none
  // starts within a few seconds.
  std::string ActiveStatement() {
    for (int i = 0; i < 500; ++i) {
      auto rows = ActiveStatements();
      if (!rows.empty()) return rows[0][0];
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }
  bool Cancel(const std::string& pid) {
    return SqlValue(cluster_.server().SuperuserConninfo("postgres"),
                    "SELECT pg_cancel_backend(" + pid + ")") == "t";
  }

  TempDir dir_;
  PrivateCluster cluster_;
  std::string server_;
  std::future<ToolRun> run_;
};

// Records of about 5 KB: 5,000 of them are 25 MB of bodies, several
// batches of an import, and far more than the sockets' buffers hold.
constexpr std::size_t kBody = 5000;
constexpr long kRecords = 5000;
constexpr std::size_t kMiB = 1 << 20;

TEST_F(InterruptionTest, ServerStoppedMidImport) {
  Fifo input(dir_.File("in.fifo"));
  ASSERT_TRUE(input.ok());
  Start("loadrex", "crash-import", input.path(), {"/V=1"});
  // When these are in the pipe, loadrex has taken all but what the pipe
  // holds: every batch before has been sent and committed.
  ASSERT_TRUE(input.Write(NumberedRecords(1, kRecords, kBody), [this] { return Ended(); }))
      << "loadrex ended early: " << run_.get().log;
  ASSERT_TRUE(cluster_.Crash()) << cluster_.error();
  input.Write(NumberedRecords(kRecords + 1, kRecords + 500, kBody), [this] { return Ended(); });
  input.Close();
  ToolRun run = run_.get();
  // The /V=1 summary, checked below, is all that may reach the screen.
  std::string summary = std::exchange(run.err, "");
  ExpectFailedRun(run, kConnectionLost);

  ASSERT_TRUE(cluster_.Resume()) << cluster_.error();
  ToolRun dump = RunTool("dumprex", Folder(), server_, "crash-import", "after.txt");
  ASSERT_EQ(dump.exit_code, 0) << dump.log;
  std::string after = ReadFile(dir_.File("after.txt"));
  // Whole documents only, and whole batches: the first `kept` records,
  // exactly as a local database holds them.
  long kept = std::count(after.begin(), after.end(), '\f');
  EXPECT_GE(kept, 1) << "the batches committed before the crash are gone";
  EXPECT_LE(kept, kRecords + 500);
  std::string want = LocalExport(NumberedRecords(1, kept, kBody));
  EXPECT_TRUE(after == want) << "not the first " << kept
                             << " records: " << FirstDifference(after, want);
  // The summary counts the documents committed, not those handed over.
  EXPECT_TRUE(
      std::regex_match(summary, std::regex("loadrex: [0-9]+ records read, " + std::to_string(kept) +
                                           " documents stored, 0 warnings, 1 error, "
                                           "[0-9]+\\.[0-9][0-9] s\n")))
      << summary;
}

TEST_F(InterruptionTest, ServerStoppedMidExport) {
  std::string full = Fill("crash-export", NumberedRecords(1, kRecords, kBody));
  Fifo output(dir_.File("out.fifo"));
  ASSERT_TRUE(output.ok());
  Start("dumprex", "crash-export", output.path());
  std::string got = output.Read(kMiB, [this] { return Ended(); });
  ASSERT_EQ(got.size(), kMiB) << "dumprex ended early: " << run_.get().log;
  ASSERT_TRUE(cluster_.Crash()) << cluster_.error();
  got += output.Read(full.size() + 1, [this] { return Ended(); });
  // The lost connection is logged first, and the search's failure ends the
  // run with its own entry, last in the log.
  ToolRun run = run_.get();
  ExpectFailedRun(run, {{"The connection to the database server was lost"}});
  std::string last = run.log.substr(std::min(run.log.size(), run.log.rfind("\r\nERROR: ")));
  EXPECT_TRUE(last.starts_with("\r\nERROR: Problem during KVDSearch. \r\n")) << run.log;
  // What was written stays: the start of the whole export.
  EXPECT_LT(got.size(), full.size());
  EXPECT_TRUE(full.compare(0, got.size(), got) == 0) << FirstDifference(got, full);
}

// The server cancels the export's statement once (as a standby does on a
// conflict with recovery): the export goes on from the last document it
// had, and its output is the same as without the cancel.
TEST_F(InterruptionTest, CancelledExportIsRetried) {
  std::string full = Fill("cancel-export", NumberedRecords(1, kRecords, kBody));
  Fifo output(dir_.File("out.fifo"));
  ASSERT_TRUE(output.ok());
  Start("dumprex", "cancel-export", output.path());
  std::string got = output.Read(kMiB, [this] { return Ended(); });
  ASSERT_EQ(got.size(), kMiB) << "dumprex ended early: " << run_.get().log;
  std::string pid = ActiveStatement();
  ASSERT_NE(pid, "") << "no statement of the export running on the server";
  EXPECT_TRUE(Cancel(pid));
  got += output.Read(full.size() + 1, [this] { return Ended(); });
  ToolRun run = run_.get();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.log, "");
  EXPECT_TRUE(got == full) << FirstDifference(got, full);
  EXPECT_NE(
      ReadFile(cluster_.server().server_log()).find("canceling statement due to user request"),
      std::string::npos)
      << "the cancel did not reach the export's statement";
}

// Every statement of the export cancelled as soon as it runs: the export
// gives up after a few tries (it does not retry for ever), and what it
// wrote is the start of the whole export, no document twice.
TEST_F(InterruptionTest, ExportCancelledOverAndOverGivesUp) {
  std::string full = Fill("cancel-always", NumberedRecords(1, kRecords, kBody));
  Fifo output(dir_.File("out.fifo"));
  ASSERT_TRUE(output.ok());
  Start("dumprex", "cancel-always", output.path());
  std::string got;
  std::set<std::vector<std::string>> cancelled;
  while (!Ended() && cancelled.size() < 50) {
    // Slow reading keeps each statement running long enough to be seen.
    got += output.ReadSome(64 * 1024);
    for (const auto& statement : ActiveStatements())
      if (cancelled.insert(statement).second) Cancel(statement[0]);
    std::this_thread::sleep_for(5ms);
  }
  got += output.Read(full.size() + 1, [this] { return Ended(); });
  ToolRun run = run_.get();
  EXPECT_GE(cancelled.size(), 2u) << "the cancelled read was not tried again";
  EXPECT_LE(cancelled.size(), 10u) << "cancelled statements before the export gave up";
  // The cause first, then the search's own failure as the last entry.
  ExpectFailedRun(run, {{"cancelled the statement"}});
  std::string last = run.log.substr(std::min(run.log.size(), run.log.rfind("\r\nERROR: ")));
  EXPECT_TRUE(last.starts_with("\r\nERROR: Problem during KVDSearch. \r\n")) << run.log;
  EXPECT_LT(got.size(), full.size());
  EXPECT_TRUE(full.compare(0, got.size(), got) == 0) << FirstDifference(got, full);
}

}  // namespace
}  // namespace rex::testing
