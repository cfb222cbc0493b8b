// Test harness of the importer: runs build/bin/loadrex on files in a
// temporary folder and reports its exit code and anything it printed.
#pragma once

#include <string>
#include <vector>

#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;  // standard output and error, which must stay empty
};

// Runs build/bin/loadrex with `args` in `cwd`.
inline ProgramRun RunLoadrex(const std::vector<std::string>& args, const std::string& cwd) {
  ProgramResult run = RunProgram("loadrex", args, cwd);
  return {run.exit_code, run.out + run.err};
}

}  // namespace rex::testing
