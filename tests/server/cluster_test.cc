// The test cluster itself: each service of its service file reaches the
// server it names, as rex, with the security it promises (a password on
// TCP, verified TLS on rex_tls), and the standby is a streaming hot standby.
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

struct ServiceCase {
  // The server's catalog can't tell which service string was used, so the three fields pair the
  // service with what the session must report. `standby` is compared either way, while `tls` set
  // to false checks nothing: the TLS column is looked at only when it is true.
  const char* service;
  bool standby;
  bool tls;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ServiceCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.service; }

class ClusterServiceTest : public ::testing::TestWithParam<ServiceCase> {
 protected:
  void SetUp() override { REX_REQUIRE_PG_SERVER(); }
};

TEST_P(ClusterServiceTest, ConnectsAsRexToRexdb) {
  const ServiceCase& c = GetParam();
  // One row whose columns are read by position below: user, database, recovery state, TLS. The
  // coalesce turns a missing pg_stat_ssl row into false, so the last column is never null.
  SqlResult r = RunSql(std::string("service=") + c.service,
                       "SELECT current_user, current_database(), pg_is_in_recovery(),"
                       " coalesce((SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()),"
                       " false)");
  ASSERT_TRUE(r.ok) << c.service << ": " << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "rex");
  EXPECT_EQ(r.rows[0][1], "rexdb");
  EXPECT_EQ(r.rows[0][2], c.standby ? "t" : "f") << "in recovery";
  if (c.tls) {
    EXPECT_EQ(r.rows[0][3], "t") << "TLS in use";
  }
}

INSTANTIATE_TEST_SUITE_P(Services, ClusterServiceTest,
                         ::testing::Values(ServiceCase{PgServer::kService, false, false},
                                           ServiceCase{PgServer::kTcpService, false, false},
                                           ServiceCase{PgServer::kTlsService, false, true},
                                           ServiceCase{PgServer::kStandbyService, true, false}),
                         [](const auto& test_info) {
                           // GoogleTest accepts only letters, digits and underscores here, so a
                           // service name with a hyphen could not be used as it is.
                           return std::string(test_info.param.service);
                         });

TEST(ClusterTest, TcpNeedsThePassword) {
  REX_REQUIRE_PG_SERVER();
  const PgServer& pg = SharedPgServer();
  std::string tcp = "host=127.0.0.1 port=" + std::to_string(pg.port()) + " dbname=rexdb user=rex";
  // An explicit passfile takes the place of the user's default password file, so none found there
  // can let this connection in.
  SqlResult none = RunSql(tcp + " passfile=/nonexistent", "SELECT 1");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.error.find("no password supplied"), std::string::npos) << none.error;
  SqlResult wrong = RunSql(tcp + " password=wrong-" + pg.password(), "SELECT 1");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.error.find("password authentication failed"), std::string::npos) << wrong.error;
  // The same string with the right password gets in, so the two failures above come from the
  // password alone.
  EXPECT_EQ(SqlValue(tcp + " password=" + pg.password(), "SELECT 1"), "1");
}

TEST(ClusterTest, PasswordFileIsPrivate) {
  REX_REQUIRE_PG_SERVER();
  struct stat st {};
  ASSERT_EQ(::stat(SharedPgServer().password_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ClusterTest, StandbyStreamsFromThePrimary) {
  REX_REQUIRE_PG_SERVER();
  // Asked as superuser because PostgreSQL hides the state column from ordinary roles. The count is
  // exact: a second streaming standby would fail this too.
  EXPECT_EQ(SqlValue(SharedPgServer().SuperuserConninfo(),
                     "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'"),
            "1");
}

TEST(ClusterTest, TlsChecksTheHostName) {
  REX_REQUIRE_PG_SERVER();
  const PgServer& pg = SharedPgServer();
  std::string tls = "port=" + std::to_string(pg.port()) +
                    " dbname=rexdb user=rex sslmode=verify-full sslrootcert=" + pg.ca_file();
  EXPECT_EQ(SqlValue("host=127.0.0.1 " + tls, "SELECT 1"), "1");  // named in the certificate
  // libpq connects to hostaddr and checks the certificate against host, so the name is never
  // looked up and only the name check can fail.
  SqlResult other = RunSql("host=rex-other.invalid hostaddr=127.0.0.1 " + tls, "SELECT 1");
  EXPECT_FALSE(other.ok);
  EXPECT_NE(other.error.find("does not match host name"), std::string::npos) << other.error;
}

TEST(PrivateClusterTest, CrashesAndResumes) {
  REX_REQUIRE_PG_SERVER();
  PrivateCluster cluster;
  ASSERT_TRUE(cluster.started()) << cluster.error();
  std::string conn = cluster.server().SocketConninfo();
  ASSERT_TRUE(RunSql(conn, "CREATE TABLE t (n int); INSERT INTO t VALUES (1)").ok);
  ASSERT_TRUE(cluster.Crash()) << cluster.error();
  // Shows that the server is really down before Resume, so the count below is read after a
  // restart.
  EXPECT_FALSE(RunSql(conn, "SELECT 1").ok);
  ASSERT_TRUE(cluster.Resume()) << cluster.error();
  EXPECT_EQ(SqlValue(conn, "SELECT count(*) FROM t"), "1");
}

}  // namespace
}  // namespace rex::testing
