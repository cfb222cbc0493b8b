// Seen from the library: the TCP connection to the server finds a peer
// that has gone within about a minute (keepalives and a user timeout on
// the socket, unless the user sets their own), and a search over a table
// with a damaged row gives every row before it, then the damaged-tables
// status.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/api.h"
#include "tests/server/server_runs.h"
#include "tests/testing/documents.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

// Checks the client library from inside the test's own process against the shared PostgreSQL
// server. One test opens a database over TCP with different connection options, finds the
// library's socket among the process's descriptors, and compares the options the kernel reports
// with those expected. The other stores documents through the library, damages one row by SQL as
// superuser, and searches through a callback that gathers record identifiers. Both open databases
// through the fixture, which starts the client before a test and ends it afterwards.
struct SocketSettings {
  int keepalive = -1, idle = -1, interval = -1, count = -1, user_timeout = -1;
  bool operator==(const SocketSettings&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints named values
// with their units.
void PrintTo(const SocketSettings& s, std::ostream* os) {
  *os << "keepalive " << s.keepalive << ", idle " << s.idle << " s, interval " << s.interval
      << " s, count " << s.count << ", user timeout " << s.user_timeout << " ms";
}

// The settings of this process's TCP socket connected to `port`; all -1
// when there is none.
SocketSettings SocketTo(int port) {
  SocketSettings found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // getpeername fails for files, pipes and unconnected sockets, which drops them here. Only IPv4
    // peers pass, and the port is in network byte order until ntohs turns it round.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.ss_family != AF_INET || ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port)
      continue;
    // An option that cannot be read stays -1, since the result of getsockopt is not looked at.
    auto get = [fd](int level, int name) {
      int value = -1;
      socklen_t length = sizeof value;
      getsockopt(fd, level, name, &value, &length);
      return value;
    };
    // The values follow the field order of SocketSettings. The loop goes on after a match, so with
    // several connections to the port the last one listed wins.
    found = {get(SOL_SOCKET, SO_KEEPALIVE), get(IPPROTO_TCP, TCP_KEEPIDLE),
             get(IPPROTO_TCP, TCP_KEEPINTVL), get(IPPROTO_TCP, TCP_KEEPCNT),
             get(IPPROTO_TCP, TCP_USER_TIMEOUT)};
  }
  return found;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REX_REQUIRE_PG_SERVER();
    ASSERT_EQ(InitClient(), 0);
  }
  void TearDown() override { TermClient(); }

  STATUS Open(const std::string& server, const std::string& name, HANDLE* db) {
    std::string path;
    EXPECT_EQ(BuildNetPath(0, server.c_str(), name.c_str(), path), 0);
    return OpenDatabase(path.c_str(), db);
  }
};

TEST_F(LibraryTest, TcpSocketFindsAPeerThatHasGone) {
  const PgServer& pg = SharedPgServer();
  // The numeric IPv4 address forces a TCP connection, the only kind SocketTo can find.
  std::string tcp = "host=127.0.0.1 port=" + std::to_string(pg.port()) + " dbname=rexdb user=rex";
  struct Case {
    std::string settings;
    // In the first case probes start after 30 s of silence and three go unanswered 10 s apart: 30
    // + 3 * 10 = 60 s, matching the user timeout of 60000 ms.
    SocketSettings expected;
  } cases[] = {
      {"", {1, 30, 10, 3, 60000}},
      {"keepalives_idle=7 keepalives_interval=2 keepalives_count=5 tcp_user_timeout=9000",
       {1, 7, 2, 5, 9000}},
      // No keepalives: the probes' settings are the kernel's, not looked at.
      {"keepalives=0", {0, -1, -1, -1, 60000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    HANDLE db = 0;
    ASSERT_EQ(Open(tcp + " " + c.settings, "settings-tcp", &db), 0);
    // Must come before CloseDatabase, while the connection is still there to be found.
    SocketSettings got = SocketTo(pg.port());
    if (got.keepalive == 0) got.idle = got.interval = got.count = -1;
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(CloseDatabase(db), 0);
  }
}

STATUS CollectId(void* context, const void* match, std::uint32_t) {
  std::uint32_t id;
  // Copied bytewise, so the match needs no particular alignment.
  std::memcpy(&id, static_cast<const char*>(match) + kMatchRecordIdOffset, sizeof id);
  static_cast<std::vector<std::uint32_t>*>(context)->push_back(id);
  return 0;
}

TEST_F(LibraryTest, SearchGivesTheRowsBeforeANullBody) {
  const std::string name = "settings-null-body";
  HANDLE db = 0;
  ASSERT_EQ(Open(PgServer::kService, name, &db), 0);
  for (int i = 0; i < 3; ++i) ASSERT_NE(StoreDoc(db, {{"N", 4, kTypeNumber, NumberBytes(i)}}), 0u);
  ASSERT_EQ(CloseDatabase(db), 0);
  std::string su = SharedPgServer().SuperuserConninfo();
  std::string table = "rex.docs_" + SqlValue(su,
                                             "SELECT id FROM rex.catalog WHERE name = "
                                             "convert_to('" +
                                                 name + "', 'UTF8')");
  // The NOT NULL constraint has to go first, or the server would refuse the UPDATE.
  ASSERT_TRUE(RunSql(su, "ALTER TABLE " + table + " ALTER COLUMN body DROP NOT NULL; UPDATE " +
                             table + " SET body = NULL WHERE id = 2")
                  .ok);

  ASSERT_EQ(Open(PgServer::kService, name, &db), 0);
  HANDLE formula = 0;
  std::uint16_t o1, error, o3, o4, o5, o6;
  ASSERT_EQ(CompileFormula(0, 0, 0, "@All", 4, &formula, &o1, &error, &o3, &o4, &o5, &o6), 0);
  std::vector<std::uint32_t> ids;
  STATUS status = KVDSearch(db, formula, 0, 0, 0, 1, 0, 0, CollectId, &ids, 0, 0);
  EXPECT_EQ(status, kStatusServerTablesDamaged);
  // Three documents were stored and row 2 is damaged: identifier 1 arrives, and 3 must not,
  // because the search ends at the damage instead of skipping it.
  EXPECT_EQ(ids, std::vector<std::uint32_t>{1});
  FreeBlock(formula);
  EXPECT_EQ(CloseDatabase(db), 0);
}

}  // namespace
}  // namespace rex::testing
