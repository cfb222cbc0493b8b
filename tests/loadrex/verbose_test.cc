// The /V=1 report of loadrex through the real program: the summary line on
// standard error (captured, so no terminal and no progress line), silence
// without /V=1, and the redrawn progress line on a pseudo terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/files.h"
#include "tests/testing/program.h"
#include "tests/testing/terminal.h"

namespace rex::testing {
namespace {

const std::string kRecord = "a\3TEXT\3x\3\n\f\n";
const std::string kRecordWithWarning = "a\3TEXT\3\3\n\f\n";  // "Zero length field."
const std::string kBadRecord = "a\3TEXT\3x\3\nb";            // ends inside a field name

class VerboseTest : public ::testing::Test {
 protected:
  ProgramResult Import(const std::string& text, const std::vector<std::string>& extra) {
    WriteFile(dir_.File("in.txt"), text);
    std::vector<std::string> args = {"/T=in.txt", "/D=db.kvd", "/L=in.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram("loadrex", args, dir_.path().string());
  }
  TempDir dir_;
};

// The seconds vary; everything else is exact.
const char kSeconds[] = ", [0-9]+\\.[0-9][0-9] s\n";

TEST_F(VerboseTest, SummaryLineAtTheEnd) {
  struct Case {
    std::string text;
    int exit_code;
    std::string summary;
  } cases[] = {
      {kRecord + kRecordWithWarning + kRecord, 0,
       "loadrex: 3 records read, 3 documents stored, 1 warning, 0 errors"},
      {"", 0, "loadrex: 0 records read, 0 documents stored, 0 warnings, 0 errors"},
      {"\f\n" + kRecord, 0, "loadrex: 2 records read, 1 document stored, 1 warning, 0 errors"},
      {kRecordWithWarning + kRecordWithWarning + kBadRecord, 1,
       "loadrex: 2 records read, 2 documents stored, 2 warnings, 1 error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    ProgramResult run = Import(c.text, {"/V=1"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.summary + kSeconds))) << run.err;
  }
}

// The summary names the file that stopped the run and the system's reason;
// the log keeps its fixed text.
TEST_F(VerboseTest, FailuresBeforeTheRecordsAreCounted) {
  const std::string failed = "loadrex: 0 records read, 0 documents stored, 0 warnings, 1 error";
  const std::string seconds = ", [0-9]+\\.[0-9][0-9] s";
  std::filesystem::create_directory(dir_.File("folder"));
  struct {
    const char* text_file;
    const char* reason;
  } cases[] = {
      {"missing.txt", "missing.txt: No such file or directory"},
      {"folder", "folder: Is a directory"},
      {"in.log", "in.log: the same file as another file of the run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text_file);
    ProgramResult run = RunProgram(
        "loadrex", {std::string("/T=") + c.text_file, "/L=in.log", "/V=1"}, dir_.path().string());
    EXPECT_EQ(run.exit_code, 1);
    if (std::string(c.text_file) == "in.log") {  // the log is opened first: it clashes
      EXPECT_EQ(run.err,
                "loadrex: the log file cannot be opened; nothing was done; in.log: the same file "
                "as another file of the run.\n");
      continue;
    }
    EXPECT_TRUE(std::regex_match(run.err, std::regex(failed + seconds + "; " + c.reason + "\n")))
        << run.err;
    EXPECT_EQ(
        ReadFile(dir_.File("in.log")),
        "\r\nERROR: Unable to open the text file. \r\nNear line number 0, byte number 0.\r\n");
  }
  ProgramResult run =
      RunProgram("loadrex", {"/L=no/such/folder/in.log", "/V=1"}, dir_.path().string());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "loadrex: the log file cannot be opened; nothing was done; no/such/folder/in.log: No "
            "such file or directory.\n");
}

// A rejects file that cannot be made ends the run at the first bad record.
TEST_F(VerboseTest, RejectsFileThatCannotBeOpened) {
  ProgramResult run = Import(kRecord + "bad name\3TEXT\3x\3\n\f\n" + kRecord,
                             {"/E=no/such/rejects.txt", "/M=5", "/V=1"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex(" s; no/such/rejects.txt: No such file or directory\n$")))
      << run.err;
  EXPECT_NE(ReadFile(dir_.File("in.log")).find("Unable to open the rejects file."),
            std::string::npos);
}

// An argument that matches no option does nothing, as ever; the summary
// lists each one.
TEST_F(VerboseTest, IgnoredArgumentsAreListed) {
  ProgramResult run = Import(kRecord, {"/d=mine.kvd", "/V=1", "", "/rs 10"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("loadrex: 1 record read, 1 document stored, 0 warnings, 0 errors, "
                          "[0-9]+\\.[0-9][0-9] s; ignored \\(no such option\\): /d=mine.kvd, "
                          "\"\", /rs 10\n")))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("mine.kvd")));
  EXPECT_EQ(ReadFile(dir_.File("in.log")), "");
}

TEST_F(VerboseTest, NothingOnTheScreenWithoutIt) {
  for (const char* option : {"", "/V=0", "/V=", "/V=yes", "/V=11", "/v=1"}) {
    SCOPED_TRACE(option);
    ProgramResult run = Import(kRecordWithWarning + kBadRecord, {option});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  // The option itself changes no log byte.
  ProgramResult quiet = Import(kRecordWithWarning + kBadRecord, {});
  std::string log = ReadFile(dir_.File("in.log"));
  Import(kRecordWithWarning + kBadRecord, {"/V=1"});
  EXPECT_EQ(ReadFile(dir_.File("in.log")), log);
}

// Records arrive through a FIFO in bursts 400 ms apart, so the run lasts
// long enough for the line to be drawn several times, each time with more
// records; at the end the line is blanked and the summary follows.
TEST_F(VerboseTest, ProgressLineIsRedrawnOnATerminal) {
  std::string fifo = dir_.File("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int kBursts = 5, kPerBurst = 40;
  auto feed = [&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for loadrex to open it
    ASSERT_GE(fd, 0);
    std::string burst;
    for (int i = 0; i < kPerBurst; ++i) burst += kRecord;
    for (int b = 0; b < kBursts; ++b) {
      ASSERT_EQ(::write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    ::close(fd);
  };
  TerminalRun run = RunOnTerminal(
      "loadrex", {"/T=" + fifo, "/D=" + dir_.File("db.kvd"), "/L=" + dir_.File("in.log"), "/V=1"},
      feed);
  EXPECT_EQ(run.exit_code, 0);
  std::smatch m;
  const std::regex line("\rloadrex: [0-9.]+ MiB, ([0-9]+) records, [0-9]+ records/s *");
  std::vector<int> shown;
  for (auto it = std::sregex_iterator(run.screen.begin(), run.screen.end(), line);
       it != std::sregex_iterator(); ++it)
    shown.push_back(std::stoi((*it)[1]));
  EXPECT_GE(shown.size(), 3u) << run.screen;
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << run.screen;
  EXPECT_TRUE(std::regex_search(
      run.screen, m,
      std::regex("\r +\rloadrex: 200 records read, 200 documents stored, 0 warnings, 0 errors, "
                 "[0-9]+\\.[0-9][0-9] s\n$")))
      << run.screen;
}

// A regular file gives the total, the share read and the time left.
TEST_F(VerboseTest, RegularFileShowsTotalAndTimeLeft) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += kRecord;
  WriteFile(dir_.File("big.txt"), text);
  TerminalRun run =
      RunOnTerminal("loadrex", {"/T=" + dir_.File("big.txt"), "/D=" + dir_.File("db.kvd"),
                                "/L=" + dir_.File("in.log"), "/V=1"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::regex_search(run.screen, std::regex("loadrex: 200000 records read, 200000 "
                                                       "documents stored, 0 warnings, 0 errors")))
      << run.screen;
  // Only a run longer than a quarter second draws a line at all.
  if (run.screen.find(" records/s") != std::string::npos) {
    EXPECT_TRUE(std::regex_search(
        run.screen, std::regex("\rloadrex: [0-9.]+ of 2\\.3 MiB \\([0-9]+%\\), [0-9]+ records, "
                               "[0-9]+ records/s, [0-9]+:[0-9][0-9] left")))
        << run.screen;
  }
}

}  // namespace
}  // namespace rex::testing
