// Imports into the hot standby: refused with a text saying the server
// accepts no writes, for a new database name and for one the standby holds
// already (replicated from the primary), which stays as it was.
#include <chrono>
#include <string>
#include <thread>

#include "tests/server/server_runs.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

const Wording kNoWrites = {{"no writes", "read-only", "read only"}};

class StandbyImportTest : public ::testing::Test {
 protected:
  void SetUp() override { REX_REQUIRE_PG_SERVER(); }
  std::string Folder() const { return dir_.path().string(); }
  TempDir dir_;
};

TEST_F(StandbyImportTest, NewDatabaseIsRefused) {
  WriteFile(dir_.File("in.txt"), NumberedRecords(1, 3));
  ExpectFailedRun(RunTool("loadrex", Folder(), PgServer::kStandbyService, "standby-new", "in.txt"),
                  kNoWrites);
}

TEST_F(StandbyImportTest, ExistingDatabaseIsRefusedAndKept) {
  const std::string name = "standby-existing";
  WriteFile(dir_.File("first.txt"), NumberedRecords(1, 3));
  WriteFile(dir_.File("more.txt"), NumberedRecords(4, 6));
  ToolRun first = RunTool("loadrex", Folder(), PgServer::kService, name, "first.txt");
  ASSERT_EQ(first.exit_code, 0) << first.log;
  ToolRun expected = RunTool("dumprex", Folder(), PgServer::kService, name, "expected.txt");
  ASSERT_EQ(expected.exit_code, 0) << expected.log;

  // Until the standby has replayed the import, it may not know the name.
  ToolRun on_standby;
  for (int i = 0; i < 200; ++i) {
    on_standby = RunTool("dumprex", Folder(), PgServer::kStandbyService, name, "standby.txt");
    if (on_standby.exit_code == 0 &&
        ReadFile(dir_.File("standby.txt")) == ReadFile(dir_.File("expected.txt")))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(on_standby.exit_code, 0) << on_standby.log;

  ExpectFailedRun(RunTool("loadrex", Folder(), PgServer::kStandbyService, name, "more.txt"),
                  kNoWrites);
  ToolRun after = RunTool("dumprex", Folder(), PgServer::kService, name, "after.txt");
  ASSERT_EQ(after.exit_code, 0) << after.log;
  EXPECT_EQ(ReadFile(dir_.File("after.txt")), ReadFile(dir_.File("expected.txt")));
}

}  // namespace
}  // namespace rex::testing
