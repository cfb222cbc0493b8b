// The server store on the test cluster: names that look like SQL stored as
// plain names, a missing database that is not created, the format version,
// identifiers after rows are removed, the standby (read, never written),
// failures that show no password, and a scan that outlives a cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/api.h"
#include "client/database.h"
#include "tests/testing/backend.h"
#include "tests/testing/documents.h"
#include "tests/testing/pg_server.h"

namespace client::test {
namespace {

using rex::testing::StoreDoc;
using rex::testing::LoadDoc;
using rex::testing::NumberBytes;
using rex::testing::Backend;
using rex::testing::DatabasePlace;
using rex::testing::PgServer;
using rex::testing::RunSql;
using rex::testing::SharedPgServer;
using rex::testing::SqlValue;

std::string Text(STATUS code) {
  char text[200];
  LoadStatusText(0, code, text, sizeof text);
  return text;
}

class ServerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REX_REQUIRE_PG_SERVER();
    ASSERT_EQ(InitClient(), kStatusOk);
  }
  void TearDown() override { TermClient(); }

  const PgServer& server() const { return SharedPgServer(); }
  std::string Su() const { return server().SuperuserConninfo(); }
  std::string Path(const std::string& server_name, const std::string& name) const {
    std::string path;
    EXPECT_EQ(BuildNetPath(0, server_name.c_str(), name.c_str(), path), kStatusOk);
    return path;
  }
  STATUS Open(const std::string& server_name, const std::string& name, HANDLE* db) {
    return OpenDatabase(Path(server_name, name).c_str(), db);
  }
  // Makes database `name` (unique to the test) with `count` documents.
  void Make(const std::string& name, int count) {
    HANDLE db = 0;
    ASSERT_EQ(Open(PgServer::kService, name, &db), kStatusOk);
    for (int i = 0; i < count; ++i)
      ASSERT_NE(StoreDoc(db, {{"N", 4, kTypeNumber, NumberBytes(i)}}), 0u);
    ASSERT_EQ(CloseDatabase(db), kStatusOk);
  }

  rex::testing::TempDir dir_;
  DatabasePlace place_{Backend::kServer, dir_};
};

TEST_F(ServerStoreTest, NamesThatLookLikeSqlArePlainNames) {
  const std::string names[] = {
      place_.Name("it's"),
      place_.Name("a\"b"),
      place_.Name("x'); DROP TABLE rex.catalog; --"),
      place_.Name("semi;colon -- comment"),
      place_.Name("back\\slash $1 %s"),
      place_.Name("\xE9t\xE9 \xFF bytes"),
      place_.Name(std::string(3000, 'L')),
  };
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    HANDLE db = 0;
    ASSERT_EQ(Open(PgServer::kService, names[i], &db), kStatusOk) << i;
    for (std::size_t k = 0; k <= i; ++k) StoreDoc(db, {{"I", 4, kTypeText, std::to_string(i)}});
    ASSERT_EQ(CloseDatabase(db), kStatusOk);
  }
  ASSERT_EQ(SetOpenMode(kOpenExisting), kStatusOk);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    HANDLE db = 0;
    ASSERT_EQ(Open(PgServer::kService, names[i], &db), kStatusOk) << i;
    std::size_t seen = 0;
    EXPECT_EQ(ScanDocuments(db,
                            [&](const storage::DocumentRow& row) {
                              ++seen;
                              EXPECT_EQ(LoadDoc(db, row.id)[0].value, std::to_string(i));
                              return kStatusOk;
                            }),
              kStatusOk);
    EXPECT_EQ(seen, i + 1) << i;
    EXPECT_EQ(CloseDatabase(db), kStatusOk);
  }
  // Each name is in the catalog as its bytes, and nothing was dropped.
  EXPECT_EQ(SqlValue(Su(), "SELECT count(*) FROM rex.catalog WHERE name = convert_to('" +
                               place_.Name("x''); DROP TABLE rex.catalog; --") + "', 'SQL_ASCII')"),
            "1");
  EXPECT_EQ(SqlValue(Su(), "SELECT max(length(name)) >= 3000 FROM rex.catalog"), "t");
}

TEST_F(ServerStoreTest, OpenExistingCreatesNothing) {
  // A server database without our tables stays without them.
  // CREATE DATABASE fails while another test copies the template too.
  std::string untouched_db = "rex_untouched_" + std::to_string(::getpid());
  rex::testing::SqlResult made;
  for (int i = 0; i < 50; ++i) {
    made = RunSql(Su(), "CREATE DATABASE " + untouched_db + " OWNER rex");
    if (made.ok) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(made.ok) << made.error;
  std::string untouched = server().SocketConninfo(untouched_db);
  Make(place_.Name("present"), 0);
  ASSERT_EQ(SetOpenMode(kOpenExisting), kStatusOk);
  HANDLE db = 0;
  EXPECT_EQ(Open(untouched, "docs", &db), kStatusServerNoSuchDatabase);
  EXPECT_EQ(SqlValue(server().SuperuserConninfo(untouched_db),
                     "SELECT count(*) FROM pg_namespace WHERE nspname = 'rex'"),
            "0");
  // Nor does a missing name add a catalog row (other tests make tables on
  // the shared server at the same time, so only this name is looked at).
  EXPECT_EQ(Open(PgServer::kService, place_.Name("misspelled"), &db), kStatusServerNoSuchDatabase);
  EXPECT_EQ(SqlValue(Su(), "SELECT count(*) FROM rex.catalog WHERE name = convert_to('" +
                               place_.Name("misspelled") + "', 'SQL_ASCII')"),
            "0");
  EXPECT_EQ(Text(kStatusServerNoSuchDatabase), "The database does not exist on that server");
  ASSERT_EQ(Open(PgServer::kService, place_.Name("present"), &db), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  // With kOpenCreate the same name is made.
  ASSERT_EQ(SetOpenMode(kOpenCreate), kStatusOk);
  ASSERT_EQ(Open(untouched, "docs", &db), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  EXPECT_EQ(SqlValue(server().SuperuserConninfo(untouched_db), "SELECT count(*) FROM rex.catalog"),
            "1");
  EXPECT_TRUE(RunSql(Su(), "DROP DATABASE " + untouched_db + " WITH (FORCE)").ok);
}

TEST_F(ServerStoreTest, UnknownFormatVersionIsRefused) {
  std::string name = place_.Name("newer");
  Make(name, 1);
  ASSERT_TRUE(RunSql(Su(), "UPDATE rex.catalog SET format_version = 2 WHERE name = convert_to('" +
                               name + "', 'SQL_ASCII')")
                  .ok);
  HANDLE db = 0;
  EXPECT_EQ(Open(PgServer::kService, name, &db), kStatusUnknownVersion);
  ASSERT_TRUE(RunSql(Su(), "UPDATE rex.catalog SET format_version = 1 WHERE name = convert_to('" +
                               name + "', 'SQL_ASCII')")
                  .ok);
  ASSERT_EQ(Open(PgServer::kService, name, &db), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

TEST_F(ServerStoreTest, IdentifiersRiseAndAreNeverReused) {
  std::string name = place_.Name("ids");
  Make(name, 3);
  std::string id = SqlValue(
      Su(), "SELECT id FROM rex.catalog WHERE name = convert_to('" + name + "', 'SQL_ASCII')");
  ASSERT_TRUE(RunSql(Su(), "DELETE FROM rex.docs_" + id + " WHERE id >= 2").ok);
  HANDLE db = 0;
  ASSERT_EQ(Open(PgServer::kService, name, &db), kStatusOk);
  // A new run takes a new block: above everything ever given out.
  std::uint32_t first = StoreDoc(db, {{"N", 4, kTypeText, "y"}});
  std::uint32_t second = StoreDoc(db, {{"N", 4, kTypeText, "z"}});
  EXPECT_GT(first, 3u);
  EXPECT_EQ(second, first + 1);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
}

TEST_F(ServerStoreTest, ManyDocumentsAcrossBlocksAndBatches) {
  std::string name = place_.Name("many");
  HANDLE db = 0;
  ASSERT_EQ(Open(PgServer::kService, name, &db), kStatusOk);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 5000; ++i)
    ids.push_back(StoreDoc(db, {{"N", 4, kTypeNumber, NumberBytes(i)},
                                {"Pad", 4, kTypeText, std::string(i % 7 == 0 ? 4000 : 10, 'p')}}));
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_GT(ids[i], ids[i - 1]);
  // Read back in the middle of the import: the batch so far is there.
  EXPECT_EQ(LoadDoc(db, ids[4321])[0].value, NumberBytes(4321));
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  ASSERT_EQ(SetOpenMode(kOpenExisting), kStatusOk);
  ASSERT_EQ(Open(PgServer::kService, name, &db), kStatusOk);
  std::size_t n = 0;
  ASSERT_EQ(ScanDocuments(db,
                          [&](const storage::DocumentRow& row) {
                            EXPECT_EQ(row.id, ids[n]);
                            EXPECT_EQ(LoadDoc(db, row.id)[0].value,
                                      NumberBytes(static_cast<double>(n)));
                            ++n;
                            return kStatusOk;
                          }),
            kStatusOk);
  EXPECT_EQ(n, ids.size());
  // A scan ended early, then a read of another document: the stream is
  // given up and the next scan starts afresh.
  n = 0;
  EXPECT_EQ(ScanDocuments(
                db, [&](const storage::DocumentRow&) { return ++n == 10 ? STATUS{7} : kStatusOk; }),
            7);
  EXPECT_EQ(LoadDoc(db, ids[4999])[0].value, NumberBytes(4999));
  n = 0;
  EXPECT_EQ(ScanDocuments(db,
                          [&](const storage::DocumentRow&) {
                            ++n;
                            return kStatusOk;
                          }),
            kStatusOk);
  EXPECT_EQ(n, ids.size());
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// Waits until the standby has replayed what the primary committed so far.
void AwaitStandby(const PgServer& server) {
  std::string lsn = SqlValue(server.SuperuserConninfo(), "SELECT pg_current_wal_lsn()");
  std::string standby = "service=" + std::string(PgServer::kStandbyService);
  for (int i = 0; i < 200; ++i) {
    if (SqlValue(standby, "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn") == "t")
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the standby did not catch up";
}

TEST_F(ServerStoreTest, StandbyIsReadButNeverWritten) {
  std::string name = place_.Name("replicated");
  Make(name, 25);
  AwaitStandby(server());
  HANDLE db = 0;
  ASSERT_EQ(SetOpenMode(kOpenExisting), kStatusOk);
  ASSERT_EQ(Open(PgServer::kStandbyService, name, &db), kStatusOk);
  std::size_t n = 0;
  EXPECT_EQ(ScanDocuments(db,
                          [&](const storage::DocumentRow&) {
                            ++n;
                            return kStatusOk;
                          }),
            kStatusOk);
  EXPECT_EQ(n, 25u);
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  EXPECT_EQ(UpdateDocument(doc, 0), kStatusServerReadOnly);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  // A new database cannot be made there.
  ASSERT_EQ(SetOpenMode(kOpenCreate), kStatusOk);
  EXPECT_EQ(Open(PgServer::kStandbyService, place_.Name("new-on-standby"), &db),
            kStatusServerReadOnly);
  EXPECT_NE(Text(kStatusServerReadOnly).find("accepts no writes"), std::string::npos);
}

TEST_F(ServerStoreTest, FailuresShowNoPassword) {
  const std::string secret = "Wr0ngSecret-4711";
  std::string port = std::to_string(server().port());
  std::string real = server().password();
  struct Case {
    std::string server_name;
    STATUS status;
  } cases[] = {
      {"postgresql://rex:" + secret + "@127.0.0.1:" + port + "/rexdb", kStatusServerAuthFailed},
      {"host=127.0.0.1 port=" + port + " dbname=rexdb user=rex password=" + secret,
       kStatusServerAuthFailed},
      {"postgresql://rex:" + real + "@127.0.0.1:" + port + "/no_such_db",
       kStatusServerDatabaseMissing},
      {"postgresql://rex:" + secret + "@127.0.0.1:" + port + "/rexdb?no_such_option=1",
       kStatusServerBadName},
      {"host=127.0.0.1 password=" + secret + " sslmode=sometimes", kStatusServerBadName},
      {"postgresql://rex:" + secret + "@127.0.0.1:" + port + "/rexdb?sslmode=%zz",
       kStatusServerBadName},
      {"no_such_rex_service", kStatusServerUnknownService},
      {"host=" + server().socket_dir() + " port=1 dbname=rexdb", kStatusServerNotListening},
  };
  for (const Case& c : cases) {
    HANDLE db = 0;
    STATUS s = Open(c.server_name, place_.Name("x"), &db);
    EXPECT_EQ(s, c.status) << c.server_name << ": " << Text(s);
    EXPECT_EQ(Text(s).find(secret), std::string::npos) << Text(s);
    if (!real.empty()) {
      EXPECT_EQ(Text(s).find(real), std::string::npos) << Text(s);
    }
  }
  // The password from the password file works over TCP.
  HANDLE db = 0;
  ASSERT_EQ(Open(PgServer::kTcpService, place_.Name("tcp"), &db), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  ASSERT_EQ(Open(PgServer::kTlsService, place_.Name("tls"), &db), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// A read the server cancels is started again after the last row seen; one
// cancelled again and again fails with its status.
TEST_F(ServerStoreTest, CancelledReadStartsAgainAfterTheLastRow) {
  std::string name = place_.Name("cancelled");
  HANDLE db = 0;
  ASSERT_EQ(Open(PgServer::kService, name, &db), kStatusOk);
  for (int i = 0; i < 3000; ++i)
    StoreDoc(
        db, {{"N", 4, kTypeNumber, NumberBytes(i)}, {"Pad", 4, kTypeText, std::string(8000, 'c')}});
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  std::string table =
      "rex.docs_" + SqlValue(Su(), "SELECT id FROM rex.catalog WHERE name = convert_to('" + name +
                                       "', 'SQL_ASCII')");
  // Cancels the streaming read of this table, as a standby's recovery would.
  auto cancel = [&] {
    return SqlValue(Su(),
                    "SELECT bool_or(pg_cancel_backend(pid)) FROM pg_stat_activity"
                    " WHERE query LIKE 'COPY (SELECT id, created, modified, body FROM " +
                        table + " %'");
  };
  ASSERT_EQ(Open(PgServer::kService, name, &db), kStatusOk);
  std::vector<std::uint32_t> seen;
  EXPECT_EQ(ScanDocuments(db,
                          [&](const storage::DocumentRow& row) {
                            seen.push_back(row.id);
                            if (seen.size() == 50) {
                              EXPECT_EQ(cancel(), "t");
                            }
                            return kStatusOk;
                          }),
            kStatusOk);
  ASSERT_EQ(seen.size(), 3000u);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
  std::size_t visits = 0;
  STATUS s = ScanDocuments(db, [&](const storage::DocumentRow&) {
    if (++visits >= 50) cancel();
    return kStatusOk;
  });
  EXPECT_EQ(s, kStatusServerCancelled);
  EXPECT_LT(visits, 3000u);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
}  // namespace client::test
