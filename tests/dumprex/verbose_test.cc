// The /V=1 report of dumprex through the real program: the summary line on
// standard error, and on a terminal the progress line blanked before it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/dumprex/database_builder.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"
#include "tests/testing/terminal.h"

namespace rex::testing {
namespace {

// A regular expression rather than plain text: it matches the elapsed time that ends a summary,
// such as ", 0.03 s" and its line feed. The time differs from run to run, so only its shape is
// checked.
const char kSeconds[] = ", [0-9]+\\.[0-9][0-9] s\n";

// Two of the three documents have the form Memo, so a formula that selects them gives 3 visited
// but 2 exported, and a mix-up of the two counts shows.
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
    // Used as a regular expression, so a character special to one must be escaped here.
    std::string summary;
  } cases[] = {
      {"Form = \"Memo\"", 0,
       "dumprex: 3 documents visited, 2 documents exported, 0 warnings, 0 errors"},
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
  // With no log there is no run to sum up: the message stands alone, without counts or time, and
  // can be compared exactly.
  ProgramResult run = RunProgram("dumprex", {"/L=" + dir_.File("no/such/out.log"), "/V=1"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "dumprex: the log file cannot be opened; nothing was done; " +
                         dir_.File("no/such/out.log") + ": No such file or directory.\n");
  // A database that is not there: the log's fixed text, the file and the
  // reason on the screen.
  run = RunProgram("dumprex", {"/D=" + dir_.File("mine.kvd"), "/T=" + dir_.File("out.txt"),
                               "/L=" + dir_.File("out.log"), "/V=1", "/f=@All"});
  EXPECT_EQ(run.exit_code, 1);
  // The parts have a fixed order: counts, time, the file and its reason, then the ignored option.
  // Option letters are case-sensitive, so /f is reported while /F is a formula.
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("dumprex: 0 documents visited, 0 documents exported, 0 warnings, 1 "
                          "error, [0-9]+\\.[0-9][0-9] s; " +
                          dir_.File("mine.kvd") +
                          ": No such file or directory; ignored \\(no such option\\): /f=@All\n")))
      << run.err;
  EXPECT_NE(
      ReadFile(dir_.File("out.log")).find("The database does not exist (no file of that name)"),
      std::string::npos);
}

TEST_F(DumprexVerboseTest, OnATerminal) {
  TerminalRun run = RunOnTerminal("dumprex", Args("@All"));
  EXPECT_EQ(run.exit_code, 0);
  // The progress line may be absent, since three documents can be done before one is drawn; the
  // blanking is therefore optional too.
  EXPECT_TRUE(std::regex_match(
      run.screen,
      std::regex("(\rdumprex: [0-9]+ documents? visited, [0-9]+ selected, [0-9]+ documents/s *)*"
                 "(\r +\r)?dumprex: 3 documents visited, 3 documents exported, 0 warnings, "
                 "0 errors" +
                 std::string(kSeconds))))
      << run.screen;
}

// The text file is a FIFO read slowly, so the search is held back by its
// reader and lasts long enough for the line to be drawn several times, each
// time with more documents visited.
TEST(DumprexProgress, LineIsRedrawnOnATerminal) {
  TempDir dir;
  // 4000 documents of 1500 bytes make 6,000,000 bytes of contents; names and separators push the
  // text above the bound checked for drained.
  const int kDocuments = 4000;
  std::vector<TestDocument> documents(kDocuments, {Field("Body", "TEXT", std::string(1500, 'x'))});
  MakeDatabase(dir.File("in.kvd"), documents);
  std::string fifo = dir.File("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::size_t drained = 0;
  auto drain = [&] {
    int fd = ::open(fifo.c_str(), O_RDONLY);  // waits for dumprex to open it
    // A failure here leaves only the lambda, not the test; drained then stays 0 and the check on
    // it fails.
    ASSERT_GE(fd, 0);
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      // Zero means that the writer has closed the FIFO; an error ends the loop as well.
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
      // At most 65,536 bytes are taken per read, so 6,000,000 bytes need at least 92 reads, and
      // these pauses stretch the export to 1.8 seconds or more.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
  };
  TerminalRun run = RunOnTerminal(
      "dumprex", {"/D=" + dir.File("in.kvd"), "/T=" + fifo, "/L=" + dir.File("out.log"), "/V=1"},
      drain);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_GT(drained, 6000000u);
  const std::regex line(
      "\rdumprex: ([0-9]+) documents? visited, ([0-9]+) selected, [0-9]+ documents/s *");
  std::vector<int> visited;
  // The iterator refers to the screen text and the expression without copying them, so both must
  // outlive the loop.
  for (auto it = std::sregex_iterator(run.screen.begin(), run.screen.end(), line);
       it != std::sregex_iterator(); ++it) {
    visited.push_back(std::stoi((*it)[1]));
    EXPECT_EQ((*it)[1], (*it)[2]);  // @All selects every document
  }
  EXPECT_GE(visited.size(), 3u) << run.screen;
  for (std::size_t i = 1; i < visited.size(); ++i) EXPECT_GT(visited[i], visited[i - 1]);
  // A search, because progress lines come first; here the blanking is required.
  EXPECT_TRUE(std::regex_search(
      run.screen, std::regex("\r +\rdumprex: 4000 documents visited, 4000 documents exported, "
                             "0 warnings, 0 errors, [0-9]+\\.[0-9][0-9] s\n$")))
      << run.screen;
}

}  // namespace
}  // namespace rex::testing
