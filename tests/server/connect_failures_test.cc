// Servers that cannot be reached or refuse the connection: both programs
// end on their error path (ERROR in the log, exit 1, nothing on the screen)
// with a status text that says what went wrong.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/server/server_runs.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

// A 127.0.0.1 port that nothing listens on (the kernel's pick, released).
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the kernel to choose one at bind; getsockname then writes the
  // choice over addr, in network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    ADD_FAILURE() << "no free port";
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One run of a tool in a folder of its own: loadrex reads one record from
// in.txt, dumprex writes out.txt.
class ServerRun {
 public:
  // The input is written for both tools, though Run names it only for loadrex.
  explicit ServerRun(std::string tool) : tool_(std::move(tool)) {
    WriteFile(dir_.File("in.txt"), NumberedRecord(1, 10));
  }
  ToolRun Run(const std::string& server, const std::string& database) {
    return RunTool(tool_, dir_.path().string(), server, database,
                   tool_ == "loadrex" ? "in.txt" : "out.txt");
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  std::string tool_;
  TempDir dir_;
};

struct FailureCase {
  // Also the test's name and, after "failures-", the database's name, so it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  // The /S= value, from the shared cluster and a folder for files the case needs.
  std::function<std::string(const PgServer&, const std::string& folder)> server;
  Wording wording;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string Port(const PgServer& pg) { return std::to_string(pg.port()); }

// Each server string is built by a function called in the test body, not while this array is
// initialized, so no case needs the shared cluster or a scratch file before its test runs.
const FailureCase kFailures[] = {
    {"NothingListeningOnTcp",
     [](const PgServer&, const std::string&) {
       return "host=127.0.0.1 port=" + std::to_string(FreePort()) + " dbname=rexdb user=rex";
     },
     {{"listening", "not running"}}},
    {"NothingListeningOnSocket",
     [](const PgServer& pg, const std::string& folder) {
       // libpq takes a host that begins with a slash as a socket directory. The port is the real
       // server's, but the scratch folder holds no socket for it.
       return "host=" + folder + " port=" + Port(pg) + " dbname=rexdb user=rex";
     },
     {{"listening", "not running"}}},
    {"UnknownHost",
     [](const PgServer& pg, const std::string&) {
       // The .invalid domain is reserved and never resolves, so the run fails at the lookup and
       // the real port is never tried.
       return "host=no-such-host.invalid port=" + Port(pg) + " dbname=rexdb user=rex";
     },
     {{"host"}, {"not known", "unknown", "resolve", "not found"}}},
    {"WrongPassword",
     [](const PgServer& pg, const std::string&) {
       // The one case in URI form. The password is put in without percent-encoding, so it must
       // hold no character such as @ or / that would end it early.
       return "postgresql://rex:wrong-" + pg.password() + "@127.0.0.1:" + Port(pg) + "/rexdb";
     },
     {{"authentication failed", "password authentication", "wrong password",
       "incorrect password"}}},
    {"NoPasswordAvailable",
     [](const PgServer& pg, const std::string& folder) {
       std::string empty = folder + "/empty.pgpass";
       // The file exists but has no entry. Mode 0600 matters: libpq ignores a password file open
       // to group or others and warns about it, which would be a different failure.
       WriteFile(empty, "");
       ::chmod(empty.c_str(), 0600);
       return "host=127.0.0.1 port=" + Port(pg) + " dbname=rexdb user=rex passfile=" + empty;
     },
     {{"password"}, {"none", "no password", "not available", "missing", "not supplied"}}},
    {"ServerDatabaseMissing",
     [](const PgServer& pg, const std::string&) { return pg.SocketConninfo("no_such_server_db"); },
     {{"does not exist", "not found", "no such"}, {"server database", "no_such_server_db"}}},
    {"UnknownService",
     [](const PgServer&, const std::string&) { return std::string("rex_no_such_service"); },
     {{"service"}}},
    {"CertificateForAnotherHost",
     [](const PgServer& pg, const std::string&) {
       // hostaddr leads to the real server and the CA is the right one, so only the name in host
       // is wrong.
       return "host=rex-other.invalid hostaddr=127.0.0.1 port=" + Port(pg) +
              " dbname=rexdb user=rex sslmode=verify-full sslrootcert=" + pg.ca_file();
     },
     {{"certificate"}}},
    {"CertificateOfAnotherCa",
     [](const PgServer& pg, const std::string& folder) {
       std::string ca = folder + "/other-ca.crt";
       std::string command =
           "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
           " -subj /CN=other -keyout " +
           folder + "/other-ca.key -out " + ca + " 2>/dev/null";
       // A self-signed certificate that did not sign the server's. -nodes leaves the key
       // unencrypted, so openssl does not stop to ask for a passphrase. EXPECT is used because a
       // fatal ASSERT cannot return from a function that yields a string.
       EXPECT_EQ(std::system(command.c_str()), 0);
       return "host=localhost port=" + Port(pg) +
              " dbname=rexdb user=rex sslmode=verify-full sslrootcert=" + ca;
     },
     {{"certificate"}}},
};

// Combine pairs the nine failures with the two tools, giving 18 tests, each with its own folders.
class ConnectFailureTest : public ::testing::TestWithParam<std::tuple<FailureCase, std::string>> {
 protected:
  void SetUp() override { REX_REQUIRE_PG_SERVER(); }
};

TEST_P(ConnectFailureTest, EndsOnTheErrorPathSayingWhy) {
  const auto& [failure, tool] = GetParam();
  ServerRun run(tool);
  // Holds what the case's function writes, such as empty.pgpass or other-ca.crt. It must outlive
  // the run, since the server string only names those files and the tool opens them later.
  TempDir scratch;
  // Called once and kept, because a second call could give another value, such as a new free port;
  // the trace below shows the string the tool really got.
  std::string server = failure.server(SharedPgServer(), scratch.path().string());
  ToolRun result = run.Run(server, std::string("failures-") + failure.name);
  SCOPED_TRACE(tool + " /S=" + server);
  ExpectFailedRun(result, failure.wording);
}

INSTANTIATE_TEST_SUITE_P(Servers, ConnectFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::Values(std::string("loadrex"),
                                                              std::string("dumprex"))),
                         [](const auto& test_info) {
                           // Gives names such as WrongPassword_dumprex.
                           return std::string(std::get<0>(test_info.param).name) + "_" +
                                  std::get<1>(test_info.param);
                         });

// A server with TLS off, where the connection requires it.
TEST(TlsRefusedTest, EndsOnTheErrorPathSayingWhy) {
  REX_REQUIRE_PG_SERVER();
  // A cluster of its own, as the shared one serves TLS. With sslmode=require libpq gives up when
  // the server declines TLS; the default, prefer, would go on without it.
  PrivateCluster plain(PrivateCluster::Options{.ssl = false});
  ASSERT_TRUE(plain.started()) << plain.error();
  std::string server =
      "host=127.0.0.1 port=" + std::to_string(plain.server().port()) +
      " dbname=rexdb user=rex sslmode=require passfile=" + plain.server().password_file();
  // libpq lets a later setting override an earlier one, so this is the same connection with TLS
  // not asked for. It rules out a dead server or a bad password as the cause of the failures
  // below.
  ASSERT_TRUE(RunSql(server + " sslmode=disable", "SELECT 1").ok) << "the server is there";
  for (const char* tool : {"loadrex", "dumprex"}) {
    SCOPED_TRACE(tool);
    ServerRun run(tool);
    ExpectFailedRun(run.Run(server, "tls-refused"),
                    {{"tls", "ssl"}, {"not accept", "not support", "refus", "off", "required"}});
  }
}

// dumprex of a database the server does not hold: it says so, and the
// name is not created by asking.
TEST(MissingDatabaseTest, DumprexSaysItDoesNotExistOnThatServer) {
  REX_REQUIRE_PG_SERVER();
  ServerRun run("dumprex");
  const std::string name = "failures-never-imported";
  // The second attempt is the check that asking creates nothing: had the first left the name
  // behind, this one would find a database and the wording would not match.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ToolRun result = run.Run(PgServer::kService, name);
    ExpectFailedRun(result, {{"does not exist", "not found", "no such"}});
  }
}

}  // namespace
}  // namespace rex::testing
