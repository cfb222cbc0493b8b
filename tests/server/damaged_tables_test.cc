// Document tables changed by hand on the server, through the real
// programs: a row whose identifier is below 1, a `created` column of
// another type, a body that is NULL each end the run with the
// damaged-tables status and exit code 1; a row inserted by hand inside an
// identifier block makes the import take a fresh block instead, and one
// inserted inside the block an import has already taken ends it with the
// damaged-tables status.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "tests/server/fifo.h"

#include "tests/server/server_runs.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

const Wording kDamaged = {{"damaged"}};

class DamagedTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { REX_REQUIRE_PG_SERVER(); }

  std::string Folder() const { return dir_.path().string(); }
  std::string Su() const { return SharedPgServer().SuperuserConninfo(); }

  // Imports records 1..count into `name`; gives its table's name.
  std::string Make(const std::string& name, long count) {
    WriteFile(dir_.File("in.txt"), NumberedRecords(1, count));
    ToolRun load = RunTool("loadrex", Folder(), PgServer::kService, name, "in.txt");
    EXPECT_EQ(load.exit_code, 0) << load.log;
    return "rex.docs_" + SqlValue(Su(), "SELECT id FROM rex.catalog WHERE name = convert_to('" +
                                            name + "', 'UTF8')");
  }
  void Sql(const std::string& sql) {
    SqlResult r = RunSql(Su(), sql);
    ASSERT_TRUE(r.ok) << sql << "\n" << r.error;
  }

  TempDir dir_;
};

TEST_F(DamagedTablesTest, UnreadableRowsEndTheExportWithTheStatus) {
  struct Case {
    const char* name;
    // The change by hand; {t} stands for the table's name, {id} for its number.
    const char* sql;
    bool import_refused;  // loadrex refuses the database too
  } cases[] = {
      {"id-zero",
       "ALTER TABLE {t} DROP CONSTRAINT docs_{id}_id_check;"
       " INSERT INTO {t} SELECT 0, created, modified, body FROM {t} WHERE id = 1",
       false},
      {"created-type", "ALTER TABLE {t} ALTER COLUMN created TYPE timestamp", true},
      {"null-body",
       "ALTER TABLE {t} ALTER COLUMN body DROP NOT NULL; UPDATE {t} SET body = NULL WHERE id = 2",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("damaged-") + c.name;
    std::string table = Make(name, 3);
    std::string id = table.substr(table.find('_') + 1);
    std::string sql = c.sql;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{t}", table}, {"{id}", id}})
      for (std::size_t at; (at = sql.find(key)) != std::string::npos;)
        sql.replace(at, key.size(), value);
    Sql(sql);
    ExpectFailedRun(RunTool("dumprex", Folder(), PgServer::kService, name, "out.txt"), kDamaged);
    ToolRun load = RunTool("loadrex", Folder(), PgServer::kService, name, "in.txt");
    if (c.import_refused)
      ExpectFailedRun(load, kDamaged);
    else
      EXPECT_EQ(load.exit_code, 0) << load.log;
  }
}

TEST_F(DamagedTablesTest, RowInsertedInsideABlockGetsAFreshBlock) {
  std::string name = "damaged-hand-inserted";
  std::string table = Make(name, 1);  // identifier 1, from the block 1..1000
  // In the next block, which the next import would take.
  Sql("INSERT INTO " + table + " SELECT 1500, created, modified, body FROM " + table +
      " WHERE id = 1");
  WriteFile(dir_.File("more.txt"), NumberedRecords(2, 1200));
  ToolRun load = RunTool("loadrex", Folder(), PgServer::kService, name, "more.txt");
  EXPECT_EQ(load.exit_code, 0) << load.log;
  EXPECT_EQ(load.log.find("ERROR"), std::string::npos) << load.log;
  EXPECT_EQ(SqlValue(Su(), "SELECT count(*) FROM " + table), "1201");
  EXPECT_EQ(SqlValue(Su(), "SELECT count(*) FROM " + table + " WHERE id BETWEEN 1001 AND 2000"),
            "1");
}

// A row put in by hand inside the block an import has already reserved:
// the import's batch fails with the damaged-tables status, not the
// server's raw duplicate-key text.
TEST_F(DamagedTablesTest, RowInsertedInsideAReservedBlockSaysDamaged) {
  std::string name = "damaged-hand-inserted-late";
  std::string table = Make(name, 1);
  Fifo input(dir_.File("in.fifo"));
  ASSERT_TRUE(input.ok());
  auto run = std::async(std::launch::async, [&] {
    return RunTool("loadrex", Folder(), "service=rex application_name=late-insert", name,
                   "in.fifo");
  });
  auto ended = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Identifiers 1001 to 1004 are taken from the block 1001..2000 that
  // loadrex reserves; then a row is put in at 1010, and more records follow.
  input.Write(NumberedRecords(2, 5), ended);
  std::string reserved;
  for (int i = 0; i < 1000 && reserved.empty() && !ended(); ++i) {
    reserved = RunSql(Su(),
                      "SELECT pid FROM pg_stat_activity WHERE application_name ="
                      " 'late-insert' AND query LIKE '%nextval%'")
                   .value();
    if (reserved.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reserved.empty())
    Sql("INSERT INTO " + table + " SELECT 1010, created, modified, body FROM " + table +
        " WHERE id = 1");
  input.Write(NumberedRecords(6, 20), ended);
  input.Close();
  ToolRun load = run.get();
  ASSERT_FALSE(reserved.empty()) << "loadrex reserved no block: " << load.log;
  ExpectFailedRun(load, kDamaged);
}

}  // namespace
}  // namespace rex::testing
