// A fixture that imports a text file with the real program into a new
// database (a file in a temporary folder, or for ImportOnBackend's server
// cases a database on the test server) and keeps what came of it: exit
// code, log, printed output and the stored documents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/loadrex/import_harness.h"
#include "tests/testing/backend.h"

namespace rex::testing {

struct Imported {
  int exit_code = -1;
  std::string log;
  std::string printed;
  std::vector<Document> documents;
};

class ImportTest : public ::testing::Test {
 protected:
  explicit ImportTest(Backend backend = Backend::kLocal) : place_(backend, dir_) {}

  // Writes `text` as the text file and runs loadrex on it with `options`
  // after /D=, /T= and /L= naming files in a new subfolder: every call
  // imports into a new database.
  Imported Import(const std::string& text, const std::vector<std::string>& options = {}) {
    std::string run_dir = dir_.File("import" + std::to_string(++imports_));
    std::filesystem::create_directory(run_dir);
    WriteFile(run_dir + "/in.txt", text);
    std::string db = "import" + std::to_string(imports_) + "/db.kvd";
    std::vector<std::string> args = place_.Args(db);
    args.insert(args.end(), {"/T=" + run_dir + "/in.txt", "/L=" + run_dir + "/run.log"});
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = RunLoadrex(args, run_dir);
    Imported result;
    result.exit_code = run.exit_code;
    result.printed = run.out;
    result.log = ReadFile(run_dir + "/run.log");
    result.documents = ReadDocuments(place_.Path(db));
    return result;
  }

  TempDir dir_;
  DatabasePlace place_;
  int imports_ = 0;
};

// The same over both backends.
class ImportOnBackend : public ImportTest, public ::testing::WithParamInterface<Backend> {
 protected:
  ImportOnBackend() : ImportTest(GetParam()) {}
  void SetUp() override { REX_REQUIRE_BACKEND(GetParam()); }
};

// A TEXT item as loadrex stores it.
inline Item Text(const std::string& name, const std::string& value) {
  return {name, 4, kTypeText, value};
}

}  // namespace rex::testing
