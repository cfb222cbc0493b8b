// A fixture that imports a text file with the real program into a new
// database in a temporary folder and keeps what came of it: exit code, log,
// printed output and the stored documents.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/loadrex/import_harness.h"

namespace rex::testing {

struct Imported {
  int exit_code = -1;
  std::string log;
  std::string printed;
  std::vector<Document> documents;
};

class ImportTest : public ::testing::Test {
 protected:
  // Writes `text` as the text file and runs loadrex on it with `options`
  // after /D=, /T= and /L= naming files in the folder.
  Imported Import(const std::string& text, const std::vector<std::string>& options = {}) {
    WriteFile(dir_.File("in.txt"), text);
    std::vector<std::string> args = {"/D=" + dir_.File("db.kvd"), "/T=" + dir_.File("in.txt"),
                                     "/L=" + dir_.File("run.log")};
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = RunLoadrex(args, dir_.path().string());
    Imported result;
    result.exit_code = run.exit_code;
    result.printed = run.out;
    result.log = ReadFile(dir_.File("run.log"));
    result.documents = ReadDocuments(dir_.File("db.kvd"));
    return result;
  }

  TempDir dir_;
};

// A TEXT item as loadrex stores it.
inline Item Text(const std::string& name, const std::string& value) {
  return {name, 4, kTypeText, value};
}

}  // namespace rex::testing
