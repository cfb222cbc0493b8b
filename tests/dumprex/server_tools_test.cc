// Both programs against the test server at once: two importers filling one
// new database, an export while an import runs, the standby (export works,
// import is refused with its text), and the log of a failed login that had
// a password in the URI.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "client/api.h"
#include "tests/testing/backend.h"
#include "tests/testing/files.h"
#include "tests/testing/pg_server.h"
#include "tests/testing/program.h"

namespace rex {
namespace {

using testing::PgServer;
using testing::ProgramResult;
using testing::ReadFile;
using testing::RunProgram;
using testing::SqlValue;
using testing::WriteFile;

// Gives the text for a status code, so that the tests below can look for a failure in a log by its
// status and not by a wording copied here.
std::string StatusText(STATUS code) {
  char text[200];
  LoadStatusText(0, code, text, sizeof text);
  return text;
}

// `count` records, each a TEXT field "Tag" holding `tag` and a number.
std::string Records(const std::string& tag, int count) {
  std::string text;
  // The records differ only in N, which runs from 0 to count - 1. Each ends with a form feed line,
  // so counting "\f\r\n" in an export counts its documents.
  for (int i = 0; i < count; ++i)
    text += "Tag\3TEXT\3" + tag + "\3\r\nN\3NUMBER\3" + std::to_string(i) + "\3\r\n\f\r\n";
  return text;
}

// Counts the places where `part` begins in `text`. The search resumes one byte after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ServerToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { REX_REQUIRE_PG_SERVER(); }

  // `text_file` is a full path, while `log` is a bare name inside dir_. `db` holds the arguments
  // that select the database and is copied, so one list can serve several runs, also from two
  // threads.
  ProgramResult Load(const std::vector<std::string>& db, const std::string& text_file,
                     const std::string& log) {
    std::vector<std::string> args = db;
    args.insert(args.end(), {"/T=" + text_file, "/L=" + dir_.File(log)});
    return RunProgram("loadrex", args);
  }
  // Unlike in Load, the text file is given here as a bare name inside dir_.
  ProgramResult Dump(const std::vector<std::string>& db, const std::string& out,
                     const std::string& log) {
    std::vector<std::string> args = db;
    args.insert(args.end(), {"/T=" + dir_.File(out), "/L=" + dir_.File(log)});
    return RunProgram("dumprex", args);
  }
  std::string Su() const { return testing::SharedPgServer().SuperuserConninfo(); }

  testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialized in the order of
  // declaration.
  testing::DatabasePlace place_{testing::Backend::kServer, dir_};
};

TEST_F(ServerToolsTest, TwoImportersIntoOneNewDatabase) {
  const int kEach = 4000;
  WriteFile(dir_.File("a.txt"), Records("a", kEach));
  WriteFile(dir_.File("b.txt"), Records("b", kEach));
  std::vector<std::string> db = place_.Args("shared");
  ProgramResult a, b;
  // Each thread writes only its own result and its own log; what they share is only read. The
  // results may be looked at only after both joins.
  std::thread first([&] { a = Load(db, dir_.File("a.txt"), "a.log"); });
  std::thread second([&] { b = Load(db, dir_.File("b.txt"), "b.log"); });
  first.join();
  second.join();
  EXPECT_EQ(a.exit_code, 0) << ReadFile(dir_.File("a.log"));
  EXPECT_EQ(b.exit_code, 0) << ReadFile(dir_.File("b.log"));
  EXPECT_EQ(ReadFile(dir_.File("a.log")) + ReadFile(dir_.File("b.log")), "");
  std::string name = place_.Name("shared");
  // Whichever importer comes first, the name must have a single catalog row. convert_to turns the
  // name into bytes for the comparison.
  EXPECT_EQ(SqlValue(Su(), "SELECT count(*) FROM rex.catalog WHERE name = convert_to('" + name +
                               "', 'SQL_ASCII')"),
            "1");
  ASSERT_EQ(Dump(db, "out.txt", "out.log").exit_code, 0);
  std::string out = ReadFile(dir_.File("out.txt"));
  // The closing \3 is part of the pattern, so only a whole value "a" counts.
  EXPECT_EQ(CountOf(out, "Tag\3TEXT\3a\3"), static_cast<std::size_t>(kEach));
  EXPECT_EQ(CountOf(out, "Tag\3TEXT\3b\3"), static_cast<std::size_t>(kEach));
  std::string id = SqlValue(
      Su(), "SELECT id FROM rex.catalog WHERE name = convert_to('" + name + "', 'SQL_ASCII')");
  // The catalog id is the suffix of the table that holds the documents. Counting distinct ids
  // shows that the two importers never gave one id to two documents: 2 * 4000 = 8000.
  EXPECT_EQ(SqlValue(Su(), "SELECT count(DISTINCT id) FROM rex.docs_" + id),
            std::to_string(2 * kEach));
}

TEST_F(ServerToolsTest, ExportBesideAnImport) {
  const int kRecords = 30000;
  WriteFile(dir_.File("in.txt"), Records("r", kRecords));
  std::vector<std::string> db = place_.Args("busy");
  ProgramResult load;
  std::thread importer([&] { load = Load(db, dir_.File("in.txt"), "in.log"); });
  // Exports while the import runs: each sees whole documents only, and
  // never fewer than the one before.
  std::size_t before = 0;
  int exports = 0;
  // At most 50 exports, fewer once one has seen all 30000 records. A try made before the database
  // exists uses up one of the 50.
  for (; exports < 50; ++exports) {
    ProgramResult dump = Dump(db, "x.txt", "x.log");
    std::string log = ReadFile(dir_.File("x.log"));
    if (dump.exit_code != 0 &&
        log.find(StatusText(kStatusServerNoSuchDatabase)) != std::string::npos)
      continue;  // not made yet
    ASSERT_EQ(dump.exit_code, 0) << log;
    std::string out = ReadFile(dir_.File("x.txt"));
    std::size_t records = CountOf(out, "\f\r\n");
    // One Tag for each record end: a document exported without its Tag item would make the two
    // counts differ.
    EXPECT_EQ(CountOf(out, "Tag\3TEXT\3r\3"), records);
    EXPECT_GE(records, before);
    before = records;
    if (records == static_cast<std::size_t>(kRecords)) break;
  }
  importer.join();
  EXPECT_EQ(load.exit_code, 0) << ReadFile(dir_.File("in.log"));
  // The loop may end before the import does, so the full count is checked on an export made after
  // the join.
  ASSERT_EQ(Dump(db, "final.txt", "final.log").exit_code, 0);
  EXPECT_EQ(CountOf(ReadFile(dir_.File("final.txt")), "\f\r\n"),
            static_cast<std::size_t>(kRecords));
}

TEST_F(ServerToolsTest, StandbyExportsAndRefusesImports) {
  WriteFile(dir_.File("in.txt"), Records("s", 100));
  ASSERT_EQ(Load(place_.Args("replicated"), dir_.File("in.txt"), "in.log").exit_code, 0);
  ASSERT_EQ(Dump(place_.Args("replicated"), "primary.txt", "primary.log").exit_code, 0);
  // Taken after the import has ended, so a standby that has replayed up to this position has all
  // its documents.
  std::string lsn = SqlValue(Su(), "SELECT pg_current_wal_lsn()");
  std::string standby = "service=" + std::string(PgServer::kStandbyService);
  // Polls up to 200 times with 50 ms between, about 10 seconds plus the queries. If the standby is
  // still behind then, the test goes on and the comparison of the exports shows it.
  for (int i = 0; i < 200 && SqlValue(standby, "SELECT pg_last_wal_replay_lsn() >= '" + lsn +
                                                   "'::pg_lsn") != "t";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  std::vector<std::string> on_standby = {std::string("/S=") + PgServer::kStandbyService,
                                         "/D=" + place_.Name("replicated")};
  ProgramResult dump = Dump(on_standby, "standby.txt", "standby.log");
  EXPECT_EQ(dump.exit_code, 0) << ReadFile(dir_.File("standby.log"));
  EXPECT_EQ(ReadFile(dir_.File("standby.log")), "");
  EXPECT_EQ(ReadFile(dir_.File("standby.txt")), ReadFile(dir_.File("primary.txt")));

  // One name that the standby already has and one that exists nowhere: opening and creating must
  // both be refused with the same status.
  for (const std::string& name : {place_.Name("replicated"), place_.Name("new")}) {
    ProgramResult load = Load({std::string("/S=") + PgServer::kStandbyService, "/D=" + name},
                              dir_.File("in.txt"), "refused.log");
    EXPECT_EQ(load.exit_code, 1);
    std::string log = ReadFile(dir_.File("refused.log"));
    // The two counts together mean that the read-only error is the one error logged. Both rounds
    // use the same log file, so this also needs each run to start its log afresh.
    EXPECT_EQ(CountOf(log, "ERROR: " + StatusText(kStatusServerReadOnly) + " \r\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "ERROR"), 1u) << log;
  }
}

TEST_F(ServerToolsTest, FailedLoginLogsNoPassword) {
  const testing::PgServer& server = testing::SharedPgServer();
  WriteFile(dir_.File("in.txt"), Records("p", 3));
  const std::string wrong = "Not-The-Password-93";
  std::string base = "postgresql://rex:";
  std::string at = "@127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string uri;
    STATUS status;
  } cases[] = {{base + wrong + at + "/rexdb", kStatusServerAuthFailed},
               {base + server.password() + at + "/no_such_db", kStatusServerDatabaseMissing},
               {base + wrong + at + "/rexdb?bad_option=" + wrong, kStatusServerBadName}};
  for (const Case& c : cases) {
    for (const char* program : {"loadrex", "dumprex"}) {
      std::vector<std::string> args = {"/S=" + c.uri, "/D=" + place_.Name("p"),
                                       "/T=" + dir_.File(std::string(program) + ".txt"),
                                       "/L=" + dir_.File("login.log")};
      // Index 2 is the /T= argument. The importer needs a file that exists, while the exporter
      // gets a name of its own to write to.
      if (std::string(program) == "loadrex") args[2] = "/T=" + dir_.File("in.txt");
      ProgramResult run = RunProgram(program, args);
      std::string log = ReadFile(dir_.File("login.log"));
      EXPECT_EQ(run.exit_code, 1) << program;
      EXPECT_EQ(run.out + run.err, "");
      // Finding the expected error first proves that the log was written, so the two searches
      // below do not pass merely on an empty one.
      EXPECT_NE(log.find("ERROR: " + StatusText(c.status)), std::string::npos) << program << log;
      EXPECT_EQ(log.find(wrong), std::string::npos) << log;
      // Matters most in the second case, where the URI holds the server's real password.
      EXPECT_EQ(log.find(server.password()), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace rex
