// --help, -h and --version of both programs: the text on standard output,
// exit code 0 and no file touched; any other command line runs as usual.
#include "core/usage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::RunProgram;
using testing::TempDir;

struct ToolCase {
  const char* program;
  Tool tool;
  const char* log;  // the default log, which a normal run creates
};
constexpr ToolCase kTools[] = {{"loadrex", Tool::kLoadrex, "LOADREX.LOG"},
                               {"dumprex", Tool::kDumprex, "DUMPREX.LOG"}};

bool IsEmptyFolder(const TempDir& dir) { return fs::is_empty(dir.path()); }

TEST(Usage, HelpAndVersionAlonePrintAndTouchNothing) {
  for (const ToolCase& t : kTools) {
    for (const char* arg : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(std::string(t.program) + " " + arg);
      TempDir dir;
      ProgramResult run = RunProgram(t.program, {arg}, dir.path().string());
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, std::string(arg) == "--version" ? VersionText(t.tool) : UsageText(t.tool));
      EXPECT_TRUE(IsEmptyFolder(dir));
    }
  }
}

TEST(Usage, TextsNameOptionsDefaultsExitCodesAndDocs) {
  const std::regex version("(loadrex|dumprex) [0-9]+\\.[0-9]+\\.[0-9]+\n");
  for (const ToolCase& t : kTools) {
    SCOPED_TRACE(t.program);
    EXPECT_TRUE(std::regex_match(VersionText(t.tool), version)) << VersionText(t.tool);
    EXPECT_EQ(std::string(VersionText(t.tool)).substr(0, 7), t.program);
    std::string usage = UsageText(t.tool);
    for (const char* word : {"/D=", "/T=", "/L=", "/S=", "/rs=", "/fs=", "/ls=", "/V=1",
                             "Exit code", "(1)", "share/doc/rextools"})
      EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_NE(usage.find(t.tool == Tool::kLoadrex ? "LOADREX.KVD" : "DUMPREX.KVD"),
              std::string::npos);
    EXPECT_EQ(usage.find(t.tool == Tool::kLoadrex ? "/F=" : "LOADREX"), std::string::npos);
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1)
      EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  }
}

// With any other argument, or a near miss, the run is an ordinary one: here
// it fails for want of its text file or database, and says so in its log.
TEST(Usage, OtherCommandLinesRunAsUsual) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"--help", "/S="}, {"/S=", "--version"}, {"-h", "-h"}, {"--HELP"},
      {"-help"},         {"--version=1"},      {"-V"},       {""},
  };
  for (const ToolCase& t : kTools) {
    for (const auto& args : command_lines) {
      SCOPED_TRACE(std::string(t.program) + " " + args[0]);
      TempDir dir;
      ProgramResult run = RunProgram(t.program, args, dir.path().string());
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(fs::exists(dir.File(t.log)));
    }
  }
}

TEST(Usage, TextThatCannotBeWrittenIsAFailure) {
  for (const ToolCase& t : kTools) {
    std::string command = std::string(REX_BIN_DIR) + "/" + t.program + " --help >/dev/full";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 1) << command;
  }
}

}  // namespace
}  // namespace rex
