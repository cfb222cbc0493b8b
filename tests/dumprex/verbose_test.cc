// The /V=1 report of dumprex through the real program: the summary line on
// standard error, and on a terminal the progress line blanked before it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/dumprex/database_builder.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"
#include "tests/testing/terminal.h"

namespace rex::testing {
namespace {

const char kSeconds[] = ", [0-9]+\\.[0-9][0-9] s\n";

class DumprexVerboseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDatabase(dir_.File("in.kvd"), {{Field("Form", "TEXT", "Memo")},
                                       {Field("Form", "TEXT", "Note")},
                                       {Field("Form", "TEXT", "Memo")}});
  }
  std::vector<std::string> Args(const std::string& formula) {
    return {"/D=" + dir_.File("in.kvd"), "/T=" + dir_.File("out.txt"), "/L=" + dir_.File("out.log"),
            "/F=" + formula, "/V=1"};
  }
  TempDir dir_;
};

TEST_F(DumprexVerboseTest, SummaryLineAtTheEnd) {
  struct Case {
    const char* formula;
    int exit_code;
    std::string summary;
  } cases[] = {
      {"Form = \"Memo\"", 0, "dumprex: 3 documents visited, 2 documents exported, 0 warnings, 0 errors"},
      {"@All", 0, "dumprex: 3 documents visited, 3 documents exported, 0 warnings, 0 errors"},
      {"Form = ", 1, "dumprex: 0 documents visited, 0 documents exported, 0 warnings, 1 error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    ProgramResult run = RunProgram("dumprex", Args(c.formula));
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.summary + kSeconds))) << run.err;
  }
  ProgramResult run = RunProgram("dumprex", {"/L=" + dir_.File("no/such/out.log"), "/V=1"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "dumprex: the log file cannot be opened; nothing was done.\n");
}

TEST_F(DumprexVerboseTest, OnATerminal) {
  TerminalRun run = RunOnTerminal("dumprex", Args("@All"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::regex_match(
      run.screen,
      std::regex("(\rdumprex: [0-9]+ documents? visited, [0-9]+ selected, [0-9]+ documents/s *)*"
                 "(\r +\r)?dumprex: 3 documents visited, 3 documents exported, 0 warnings, "
                 "0 errors" + std::string(kSeconds))))
      << run.screen;
}

}  // namespace
}  // namespace rex::testing
