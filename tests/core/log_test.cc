// Diagnostics log: exact bytes on disk, positions, status texts and the
// replacement of an existing log.
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text_stream.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Closing a text file leaves its line and byte counters standing, so both are zeroed here by hand.
// Tests that expect "line number 0, byte number 0" depend on this when an earlier test in the same
// process has read a file.
void ForgetTextFile() {
  CloseTextFile();
  text_stream_internal::line_counter = 0;
  text_stream_internal::byte_counter = 0;
}

TEST(Log, DiagnosticBeforeTextFileOpened) {
  ForgetTextFile();
  TempDir dir;
  // The old content makes the exact comparison below fail if opening the log appended instead of
  // replacing.
  WriteFile(dir.File("l"), "stale log");
  ASSERT_EQ(OpenLogFile(dir.File("l").c_str()), kStreamOk);
  LogMessage("ERROR", "Unable to open the text file.");
  CloseLogFile();
  EXPECT_EQ(ReadFile(dir.File("l")),
            "\r\nERROR: Unable to open the text file. \r\n"
            "Near line number 0, byte number 0.\r\n");
}

TEST(Log, DiagnosticCarriesTextPosition) {
  TempDir dir;
  WriteFile(dir.File("t"), "ab\r\ncd");
  ASSERT_EQ(OpenTextFile(dir.File("t").c_str(), kModeRead), kStreamOk);
  std::uint8_t b;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(GetTextChar(b), kStreamOk);
  ASSERT_EQ(OpenLogFile(dir.File("l").c_str()), kStreamOk);
  LogMessage("WARNING", "Zero length field.");
  // The line feed inside the message is written as CR LF too, and the space that follows every
  // message then starts the next line.
  LogMessage("ERROR", "Unable to initialize Corvane.\n");
  CloseLogFile();
  CloseTextFile();
  EXPECT_EQ(ReadFile(dir.File("l")),
            "\r\nWARNING: Zero length field. \r\nNear line number 2, byte number 5.\r\n"
            "\r\nERROR: Unable to initialize Corvane.\r\n \r\n"
            "Near line number 2, byte number 5.\r\n");
}

TEST(Log, StatusTopBitsAreIgnored) {
  ForgetTextFile();
  TempDir dir;
  ASSERT_EQ(OpenLogFile(dir.File("a").c_str()), kStreamOk);
  LogStatus("ERROR", kStatusNoMoreItems);
  CloseLogFile();
  ASSERT_EQ(OpenLogFile(dir.File("b").c_str()), kStreamOk);
  // 0xC000 sets the two highest bits of the 16-bit status; the logged text must stay the same.
  LogStatus("ERROR", static_cast<STATUS>(kStatusNoMoreItems | 0xC000));
  CloseLogFile();
  char text[200];
  LoadStatusText(0, kStatusNoMoreItems, text, sizeof text);
  std::string want =
      std::string("\r\nERROR: ") + text + " \r\nNear line number 0, byte number 0.\r\n";
  EXPECT_EQ(ReadFile(dir.File("a")), want);
  EXPECT_EQ(ReadFile(dir.File("b")), want);
}

TEST(Log, ReachesDiskWithoutClose) {
  TempDir dir;
  std::string path = dir.File("l");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (OpenLogFile(path.c_str()) == kStreamOk) LogMessage("ERROR", "kept");
    ::_exit(1);  // no close, no stdio flush
  }
  int status = 0;
  // Waiting for the child first ensures that its writing is over before the log is read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_NE(ReadFile(path).find("ERROR: kept "), std::string::npos);
}

TEST(Log, UnopenableLogGivesFour) {
  TempDir dir;
  EXPECT_EQ(OpenLogFile(dir.File("no/such/dir/l").c_str()), kStreamIoError);
  LogMessage("ERROR", "goes nowhere");  // must not crash
}

}  // namespace
}  // namespace rex
