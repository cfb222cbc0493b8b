// The server stopped while KVDSearch streams the documents, seen from the
// library: the search ends with a status whose text says the connection
// was lost. (dumprex logs only "Problem during KVDSearch." then; this is
// where the status itself shows.)
#include <cstring>
#include <string>
#include <vector>

#include "client/api.h"
#include "tests/server/server_runs.h"
#include "tests/testing/documents.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {
namespace {

struct Visits {
  PrivateCluster* cluster;
  std::vector<std::uint32_t> ids;
  bool crashed = false;
};

STATUS CrashAtTheTenth(void* context, const void* match, std::uint32_t) {
  auto* visits = static_cast<Visits*>(context);
  std::uint32_t id;
  std::memcpy(&id, static_cast<const char*>(match) + kMatchRecordIdOffset, sizeof id);
  visits->ids.push_back(id);
  if (visits->ids.size() == 10) visits->crashed = visits->cluster->Crash();
  return 0;
}

TEST(SearchInterruptionTest, ServerStoppedMidSearchSaysTheConnectionWasLost) {
  REX_REQUIRE_PG_SERVER();
  PrivateCluster cluster;
  ASSERT_TRUE(cluster.started()) << cluster.error();
  std::string server = cluster.server().SocketConninfo();
  TempDir dir;
  // 25 MB of documents: far more than the connection's buffers hold.
  WriteFile(dir.File("in.txt"), NumberedRecords(1, 5000, 5000));
  ToolRun load = RunTool("loadrex", dir.path().string(), server, "search-crash", "in.txt");
  ASSERT_EQ(load.exit_code, 0) << load.log;

  ASSERT_EQ(InitClient(), 0);
  std::string path;
  ASSERT_EQ(BuildNetPath(0, server.c_str(), "search-crash", path), 0);
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  HANDLE formula = 0;
  std::uint16_t o1, error, o3, o4, o5, o6;
  ASSERT_EQ(CompileFormula(0, 0, 0, "@All", 4, &formula, &o1, &error, &o3, &o4, &o5, &o6), 0);
  Visits visits{&cluster, {}};
  STATUS status = KVDSearch(db, formula, 0, 0, 0, 1, 0, 0, CrashAtTheTenth, &visits, 0, 0);
  ASSERT_TRUE(visits.crashed) << cluster.error();
  EXPECT_NE(status, 0);
  EXPECT_TRUE(Says(StatusText(status),
                   {{"connection", "server"}, {"lost", "closed", "terminated", "broken"}}))
      << StatusText(status);
  EXPECT_LT(visits.ids.size(), 5000u);
  for (std::size_t i = 1; i < visits.ids.size(); ++i)
    EXPECT_LT(visits.ids[i - 1], visits.ids[i]) << "identifiers rise, none twice";
  FreeBlock(formula);
  CloseDatabase(db);
  TermClient();
}

}  // namespace
}  // namespace rex::testing
