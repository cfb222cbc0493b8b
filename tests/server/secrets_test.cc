// A server name holding a password, given to a run that fails: the
// password appears nowhere, not in the log, not on the screen, not in any
// file the run leaves (the export file included).
#include <ostream>
#include <string>
#include <vector>

#include "tests/server/server_runs.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

const char kSecret[] = "Zq7SecretWord93";

struct SecretCase {
  const char* name;
  // The /S= value for the shared cluster: `secret` is the password in it.
  std::string (*server)(const PgServer&, const std::string& secret);
  bool real_password;  // the cluster's own password (the run fails otherwise)
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

std::string Port(const PgServer& pg) { return std::to_string(pg.port()); }

const SecretCase kCases[] = {
    {"WrongPasswordInUri",
     [](const PgServer& pg, const std::string& s) {
       return "postgresql://rex:" + s + "@127.0.0.1:" + Port(pg) + "/rexdb";
     },
     false},
    {"RightPasswordInUriMissingServerDatabase",
     [](const PgServer& pg, const std::string& s) {
       return "postgresql://rex:" + s + "@127.0.0.1:" + Port(pg) + "/no_such_server_db";
     },
     true},
    {"PasswordParameterInUri",
     [](const PgServer& pg, const std::string& s) {
       return "postgresql://rex@127.0.0.1:" + Port(pg) + "/rexdb?password=" + s;
     },
     false},
    {"PasswordInKeywordString",
     [](const PgServer& pg, const std::string& s) {
       return "host=127.0.0.1 port=" + Port(pg) + " dbname=rexdb user=rex password=" + s;
     },
     false},
    {"MalformedUri",
     [](const PgServer& pg, const std::string& s) {
       return "postgresql://rex:" + s + "@[127.0.0.1:" + Port(pg) + "/rexdb";
     },
     false},
    {"MalformedKeywordString",
     [](const PgServer& pg, const std::string& s) {
       return "host=127.0.0.1 port=" + Port(pg) + " password=" + s + " dbname='rexdb";
     },
     false},
    {"UnknownKeywordBesideAPassword",
     [](const PgServer& pg, const std::string& s) {
       return "host=127.0.0.1 port=" + Port(pg) + " password=" + s + " no_such_keyword=1";
     },
     false},
};

class SecretTest : public ::testing::TestWithParam<std::tuple<SecretCase, std::string>> {
 protected:
  void SetUp() override { REX_REQUIRE_PG_SERVER(); }
};

TEST_P(SecretTest, PasswordIsShownNowhere) {
  const auto& [c, tool] = GetParam();
  const PgServer& pg = SharedPgServer();
  std::string secret = c.real_password ? pg.password() : std::string(kSecret);
  TempDir dir;
  WriteFile(dir.File("in.txt"), NumberedRecord(1, 10));
  std::string text = tool == "loadrex" ? "in.txt" : "out.txt";
  ToolRun run = RunTool(tool, dir.path().string(), c.server(pg, secret), "secrets", text);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.log.find("ERROR: "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find(secret), std::string::npos) << run.log;
  EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
  // in.txt holds no password; any other file that does was written by the run.
  EXPECT_EQ(FilesHolding(dir.path().string(), secret), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, SecretTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(std::string("loadrex"),
                                                              std::string("dumprex"))),
                         [](const auto& test_info) {
                           return std::string(std::get<0>(test_info.param).name) + "_" +
                                  std::get<1>(test_info.param);
                         });

}  // namespace
}  // namespace rex::testing
