// No wait for the server without a bound, through the real programs: a
// host that takes the connection and never answers (a socket of the
// test's own on 127.0.0.1), a server process stopped in the middle of an
// import and of an export, a table locked by another session, a statement
// timeout with an input that comes slowly, and libpq's own warning about a
// password file kept off the screen. The tests shorten the bounds through
// the user's own settings (connect_timeout, tcp_user_timeout, lock_timeout
// and statement_timeout in /S=), except the one that shows the default
// connect timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/fifo.h"
#include "tests/server/server_runs.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Wording kNotListening = {{"listening", "not running"}};
const Wording kConnectionLost = {{"connection"}, {"lost"}};

// A socket on 127.0.0.1 that listens and never accepts: the kernel
// completes each connection, and nothing ever answers on it.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string Server(const std::string& settings = "") const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=rexdb user=rex " + settings;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A run with a limit of its own, so that a run that hangs fails soon.
struct TimedRun {
  ToolRun run;
  std::chrono::milliseconds took{0};
};

TimedRun RunTimed(const std::string& tool, const std::string& folder, const std::string& server,
                  const std::string& database, const std::string& text, int limit_seconds = 60) {
  std::vector<std::string> args = {"/S=" + server, "/D=" + database, "/T=" + text,
                                   "/L=" + folder + "/run.log"};
  Clock::time_point start = Clock::now();
  ProgramResult r = RunProgram(tool, args, folder, limit_seconds);
  TimedRun timed;
  timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  timed.run = {r.exit_code, r.out, r.err, ReadFile(folder + "/run.log")};
  return timed;
}

// Both tools at once against `server` (loadrex reads one record).
std::vector<TimedRun> RunBoth(const std::string& server, int limit_seconds = 60) {
  std::vector<std::future<TimedRun>> runs;
  std::vector<std::unique_ptr<TempDir>> dirs;
  for (const char* tool : {"loadrex", "dumprex"}) {
    dirs.push_back(std::make_unique<TempDir>());
    std::string folder = dirs.back()->path().string();
    WriteFile(folder + "/in.txt", NumberedRecord(1, 10));
    std::string text = std::string(tool) == "loadrex" ? "in.txt" : "out.txt";
    runs.push_back(std::async(std::launch::async, [=] {
      return RunTimed(tool, folder, server, "bounds-silent", text, limit_seconds);
    }));
  }
  std::vector<TimedRun> results;
  for (auto& run : runs) results.push_back(run.get());
  return results;
}

TEST(SilentHostTest, DefaultConnectTimeoutEndsTheWait) {
  REX_REQUIRE_PG_SERVER();
  SilentListener host;
  // libpq asks for TLS first (sslmode prefer): the wait is for that answer.
  for (const TimedRun& timed : RunBoth(host.Server())) {
    ExpectFailedRun(timed.run, kNotListening);
    EXPECT_GE(timed.took, 9s);
    EXPECT_LE(timed.took, 30s);
  }
}

TEST(SilentHostTest, TheUsersConnectTimeoutHolds) {
  REX_REQUIRE_PG_SERVER();
  SilentListener host;
  // The wait after the TLS request, after the login without TLS, and
  // after the TLS request that sslmode=require makes.
  for (const char* settings : {"connect_timeout=2", "connect_timeout=2 sslmode=disable",
                               "connect_timeout=2 sslmode=require"}) {
    SCOPED_TRACE(settings);
    for (const TimedRun& timed : RunBoth(host.Server(settings))) {
      ExpectFailedRun(timed.run, kNotListening);
      EXPECT_LE(timed.took, 8s);
    }
  }
}

// The server's process for rex's session, stopped (SIGSTOP) while the
// programs wait for it; the kernel still takes the bytes, so only a bound
// of the program's own ends the wait.
class StoppedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REX_REQUIRE_PG_SERVER();
    ASSERT_TRUE(cluster_.started()) << cluster_.error();
    server_ = cluster_.server().SocketConninfo() + " tcp_user_timeout=2000";
  }
  void TearDown() override {
    if (!stopped_.empty()) ::kill(std::stoi(stopped_), SIGCONT);
  }

  std::string Folder() const { return dir_.path().string(); }

  // Stops the server process of rex's session once its last statement
  // meets `condition` (waiting for it to show); false when there is none.
  bool StopSession(const std::string& condition) {
    for (int i = 0; i < 500 && stopped_.empty(); ++i) {
      stopped_ = RunSql(cluster_.server().SuperuserConninfo("postgres"),
                        "SELECT pid FROM pg_stat_activity WHERE usename = 'rex'"
                        " AND backend_type = 'client backend' AND " +
                            condition)
                     .value();
      if (stopped_.empty()) std::this_thread::sleep_for(10ms);
    }
    return !stopped_.empty() && ::kill(std::stoi(stopped_), SIGSTOP) == 0;
  }

  TempDir dir_;
  PrivateCluster cluster_;
  std::string server_;
  std::string stopped_;
};

TEST_F(StoppedServerTest, ImportEndsSayingTheConnectionWasLost) {
  Fifo input(dir_.File("in.fifo"));
  ASSERT_TRUE(input.ok());
  auto run = std::async(std::launch::async, [&] {
    return RunTimed("loadrex", Folder(), server_, "stopped", "in.fifo");
  });
  auto ended = [&] { return run.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(input.Write(NumberedRecords(1, 100, 700), ended));
  // Stopped once it works on the documents (past the session's setup).
  ASSERT_TRUE(StopSession("query NOT LIKE '%lock_timeout%' AND query <> ''"));
  // More than a batch: loadrex must send it, and the server does not take it.
  input.Write(NumberedRecords(101, 4000, 5000), ended);
  input.Close();
  TimedRun timed = run.get();
  ExpectFailedRun(timed.run, kConnectionLost);
  EXPECT_LE(timed.took, 30s);
}

TEST_F(StoppedServerTest, ExportEndsSayingTheConnectionWasLost) {
  WriteFile(dir_.File("fill.txt"), NumberedRecords(1, 3000, 5000));
  ToolRun load = RunTool("loadrex", Folder(), server_, "stopped", "fill.txt");
  ASSERT_EQ(load.exit_code, 0) << load.log;
  Fifo output(dir_.File("out.fifo"));
  ASSERT_TRUE(output.ok());
  auto run = std::async(std::launch::async, [&] {
    return RunTimed("dumprex", Folder(), server_, "stopped", "out.fifo");
  });
  auto ended = [&] { return run.wait_for(0s) == std::future_status::ready; };
  ASSERT_FALSE(output.Read(100000, ended).empty());
  ASSERT_TRUE(StopSession("query LIKE 'COPY (SELECT%'"));
  // Everything on its way is drained; then dumprex waits for the server.
  while (!ended()) {
    output.ReadSome(1 << 16);
    std::this_thread::sleep_for(1ms);
  }
  TimedRun timed = run.get();
  ExpectFailedRun(timed.run, kConnectionLost);
  EXPECT_LE(timed.took, 30s);
}

// Another session holds a lock on the database's table.
class LockedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REX_REQUIRE_PG_SERVER();
    WriteFile(dir_.File("in.txt"), NumberedRecords(1, 3));
    ToolRun load = RunTool("loadrex", Folder(), PgServer::kService, name_, "in.txt");
    ASSERT_EQ(load.exit_code, 0) << load.log;
    std::string table =
        "rex.docs_" +
        SqlValue(SharedPgServer().SuperuserConninfo(),
                 "SELECT id FROM rex.catalog WHERE name = convert_to('" + name_ + "', 'UTF8')");
    holder_ = PQconnectdb(SharedPgServer().SuperuserConninfo().c_str());
    ASSERT_EQ(PQstatus(holder_), CONNECTION_OK);
    PGresult* r =
        PQexec(holder_, ("BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE").c_str());
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(holder_);
    PQclear(r);
  }
  void TearDown() override {
    if (holder_ != nullptr) PQfinish(holder_);
  }
  std::string Folder() const { return dir_.path().string(); }

  TempDir dir_;
  std::string name_ = "bounds-locked";
  PGconn* holder_ = nullptr;
};

TEST_F(LockedTableTest, BothToolsSayTheDatabaseIsInUse) {
  // The user's lock timeout holds in place of the 30 s default.
  std::string server = "service=rex options='-c lock_timeout=1s'";
  for (const char* tool : {"loadrex", "dumprex"}) {
    SCOPED_TRACE(tool);
    TimedRun timed = RunTimed(tool, Folder(), server, name_,
                              std::string(tool) == "loadrex" ? "in.txt" : "out.txt");
    ExpectFailedRun(timed.run, {{"in use"}});
    EXPECT_LE(timed.took, 20s);
  }
}

// A statement the server cancels while loadrex writes is told as what it
// was, with no word of retrying (writes are not retried).
TEST_F(LockedTableTest, CancelledWriteSaysWhy) {
  std::string server = "service=rex options='-c statement_timeout=1s'";
  TimedRun timed = RunTimed("loadrex", Folder(), server, name_, "in.txt");
  ExpectFailedRun(timed.run, {{"cancel"}, {"statement timeout"}});
  EXPECT_EQ(timed.run.log.find("retrying"), std::string::npos) << timed.run.log;
}

// Input that comes slowly never counts against a statement timeout: a
// COPY is open only while a batch that is ready is sent.
TEST(SlowInputTest, StatementTimeoutDoesNotEndTheImport) {
  REX_REQUIRE_PG_SERVER();
  TempDir dir;
  std::string folder = dir.path().string();
  std::string name = "bounds-slow-input";
  Fifo input(dir.File("in.fifo"));
  ASSERT_TRUE(input.ok());
  std::string server = "service=rex options='-c statement_timeout=300'";
  auto run = std::async(std::launch::async,
                        [&] { return RunTimed("loadrex", folder, server, name, "in.fifo"); });
  auto ended = [&] { return run.wait_for(0s) == std::future_status::ready; };
  // Records of 40 KB (eight fields of 5,000 bytes): each fills a message,
  // and two a chunk.
  auto big_record = [](long n) {
    std::string record = NumberedRecord(n, 5000);
    std::string field = "more\3TEXT\3" + std::string(5000, 'm') + "\3\r\n";
    std::size_t end = record.rfind("\f\r\n");
    for (int i = 0; i < 7; ++i) record.insert(end, field);
    return record;
  };
  for (long n = 1; n <= 5; ++n) {
    ASSERT_TRUE(input.Write(big_record(n), ended)) << run.get().run.log;
    std::this_thread::sleep_for(700ms);
  }
  input.Close();
  TimedRun timed = run.get();
  EXPECT_EQ(timed.run.exit_code, 0) << timed.run.log;
  EXPECT_EQ(timed.run.err, "");
  EXPECT_EQ(SqlValue(SharedPgServer().SuperuserConninfo(),
                     "SELECT count(*) FROM rex.docs_" +
                         SqlValue(SharedPgServer().SuperuserConninfo(),
                                  "SELECT id FROM rex.catalog WHERE name = convert_to('" + name +
                                      "', 'UTF8')")),
            "5");
}

// libpq warns on standard error about a password file that others may
// read, and does not use it: nothing reaches the screen, and the log says
// why no password was found.
TEST(PasswordFileTest, LibpqsWarningIsInTheLogNotOnTheScreen) {
  REX_REQUIRE_PG_SERVER();
  const PgServer& pg = SharedPgServer();
  TempDir dir;
  std::string passfile = dir.File("open.pgpass");
  WriteFile(passfile, ReadFile(pg.password_file()));
  ASSERT_EQ(::chmod(passfile.c_str(), 0640), 0);
  std::string server = "host=127.0.0.1 port=" + std::to_string(pg.port()) +
                       " dbname=rexdb user=rex passfile=" + passfile;
  for (const TimedRun& timed : RunBoth(server)) {
    ExpectFailedRun(timed.run, {{"password"}, {"group or world access"}});
  }
}

}  // namespace
}  // namespace rex::testing
