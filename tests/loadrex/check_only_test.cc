// Checking a text with /N=1, on a local file and on the server: the log,
// the exit code and (with /E=) the rejects file are those of a real import
// of the same text, and no database is opened, created or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

namespace fs = std::filesystem;

// Whether the database at `path` exists (opened without creating it).
bool DatabaseExists(const std::string& path) {
  if (InitClient() != 0) return false;
  SetOpenMode(kOpenExisting);
  HANDLE db = 0;
  STATUS status = OpenDatabase(path.c_str(), &db);
  if (status == kStatusOk) CloseDatabase(db);
  TermClient();
  return status == kStatusOk;
}

// Records with warnings (a number that is none, a time that is none, long
// contents), a record without fields, and a bad record in the middle.
const std::string kMixed =
    "a\3TEXT\3one\3\r\n\f\r\n"
    "n\3NUMBER\3twelve\3\r\nt\3TIME\3soon\3\r\n\f\r\n"
    "\f\r\n"
    "bad name\3TEXT\3x\3\r\n\f\r\n"
    "l\3TEXT\3" +
    std::string(7000, 'x') +
    "\3\r\nu\3NOSUCHTYPE\3y\3\r\n\f\r\n"
    "z\3TEXT\3last\3\r\n\f\r\n";

class CheckOnlyTest : public ImportOnBackend {
 protected:
  struct Run {
    int exit_code = -1;
    std::string log;
    std::string rejects;
  };
  // Runs loadrex on `text` into database `db` of the place, in a folder of
  // its own, with `options`.
  Run RunOn(const std::string& text, const std::string& db, std::vector<std::string> options) {
    std::string run_dir = dir_.File("run" + std::to_string(++runs_));
    fs::create_directory(run_dir);
    WriteFile(run_dir + "/in.txt", text);
    std::vector<std::string> args = place_.Args(db);
    args.insert(args.end(), {"/T=in.txt", "/L=run.log"});
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = RunLoadrex(args, run_dir);
    EXPECT_EQ(run.out, "");
    return {run.exit_code, ReadFile(run_dir + "/run.log"),
            fs::exists(run_dir + "/rejects.txt") ? ReadFile(run_dir + "/rejects.txt") : "none"};
  }
  int runs_ = 0;
};

TEST_P(CheckOnlyTest, LogsWhatARealRunLogsAndTouchesNoDatabase) {
  const struct {
    const char* id;
    std::string text;
    std::vector<std::string> options;
  } cases[] = {
      {"clean", "a\3TEXT\3one\3\r\n\f\r\nb\3NUMBER\3x\3\r\n\f\r\n", {}},
      {"first error ends the run", kMixed, {}},
      {"bad records set aside", kMixed, {"/E=rejects.txt"}},
      {"limit reached", kMixed + kMixed, {"/E=rejects.txt", "/M=1"}},
      {"end of file in a record", "a\3TEXT\3one\3\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string checked_db = "checked" + std::to_string(runs_) + ".kvd";
    std::vector<std::string> check = c.options;
    check.push_back("/N=1");
    Run checked = RunOn(c.text, checked_db, check);
    EXPECT_FALSE(DatabaseExists(place_.Path(checked_db)));
    Run real = RunOn(c.text, "real" + std::to_string(runs_) + ".kvd", c.options);
    EXPECT_EQ(checked.exit_code, real.exit_code);
    EXPECT_EQ(checked.log, real.log);
    EXPECT_EQ(checked.rejects, real.rejects);
  }
}

// A database that exists is left as it was, byte for byte on a local file.
TEST_P(CheckOnlyTest, ExistingDatabaseIsLeftAlone) {
  ASSERT_EQ(RunOn("a\3TEXT\3one\3\r\n\f\r\n", "db.kvd", {}).exit_code, 0);
  std::string file = place_.server() ? "" : ReadFile(place_.Name("db.kvd"));
  Run checked = RunOn(kMixed, "db.kvd", {"/N=1", "/E=rejects.txt"});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(ReadDocuments(place_.Path("db.kvd")), (std::vector<Document>{{Text("a", "one")}}));
  if (!place_.server()) {
    EXPECT_EQ(ReadFile(place_.Name("db.kvd")), file);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CheckOnlyTest, REX_BACKENDS);

// No server is asked for anything: a server name that names none checks as
// well as any.
TEST(CheckOnlyServerTest, NoServerIsContacted) {
  TempDir dir;
  WriteFile(dir.File("in.txt"), "a\3TEXT\3one\3\r\n\f\r\n");
  ProgramRun run = RunLoadrex(
      {"/S=no-such-rex-service", "/D=db", "/T=in.txt", "/L=run.log", "/N=1"}, dir.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(dir.File("run.log")), "");
}

}  // namespace
}  // namespace rex::testing
