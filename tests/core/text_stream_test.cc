// Text stream: line-end translation, counters, push-back, byte 26, writing
// and the write-error report.
#include "core/text_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Reads the whole file through GetTextChar.
std::string ReadAll(const std::string& path, StreamResult* last = nullptr) {
  EXPECT_EQ(OpenTextFile(path.c_str(), kModeRead), kStreamOk);
  std::string got;
  std::uint8_t b = 0;
  StreamResult r;
  while ((r = GetTextChar(b)) == kStreamOk) got.push_back(static_cast<char>(b));
  if (last != nullptr) *last = r;
  return got;
}

TEST(TextStreamRead, TranslatesLineEnds) {
  struct Case {
    const char* id;
    std::string disk;
    std::string delivered;
  } cases[] = {
      {"crlf", std::string("AB\r\nC"), std::string("AB\nC")},
      {"lone cr", std::string("a\rb"), std::string("a\rb")},
      {"cr cr lf", std::string("a\r\r\nb"), std::string("a\r\nb")},
      {"trailing cr", std::string("a\r"), std::string("a\r")},
      {"lf only", std::string("a\nb\n"), std::string("a\nb\n")},
      {"ctrl-z ends",
       std::string("ab\x1A"
                   "cd"),
       std::string("ab")},
      {"cr before ctrl-z", std::string("a\r\x1A\n"), std::string("a\r")},
      {"all bytes", std::string("\x00\xFF\x7F", 3), std::string("\x00\xFF\x7F", 3)},
      {"empty", std::string(), std::string()},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    WriteFile(dir.File("t"), c.disk);
    StreamResult last = kStreamOk;
    EXPECT_EQ(ReadAll(dir.File("t"), &last), c.delivered);
    EXPECT_EQ(last, kStreamEndOfInput);
    std::uint8_t b;
    EXPECT_EQ(GetTextChar(b), kStreamEndOfInput) << "end of input stays reported";
    CloseTextFile();
  }
}

// Runs of every length from 0 to 99 before a CR LF, a lone CR or CR CR LF,
// so that each of them falls at every offset of the blocks that the
// translation moves at a time; the bytes delivered are the file's with each
// CR LF pair as an LF.
TEST(TextStreamRead, LineEndsAfterRunsOfEveryLength) {
  struct End {
    const char* disk;
    const char* delivered;
  } const ends[] = {{"\r\n", "\n"}, {"\r", "\r"}, {"\r\r\n", "\r\n"}};
  std::string disk;
  std::string delivered;
  for (int round = 0; round < 2; ++round) {
    for (int length = 0; length < 100; ++length) {
      for (const End& end : ends) {
        std::string run(static_cast<std::size_t>(length), static_cast<char>('a' + length % 26));
        disk += run + end.disk;
        delivered += run + end.delivered;
      }
    }
    disk += "x";  // shifts the second round by one byte
    delivered += "x";
  }
  TempDir dir;
  WriteFile(dir.File("t"), disk);
  EXPECT_EQ(ReadAll(dir.File("t")), delivered);
  CloseTextFile();
}

// A UTF-8 byte order mark is dropped at the very start of the file only;
// the byte counter counts its three bytes all the same.
TEST(TextStreamRead, ByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* id;
    std::string disk;
    std::string delivered;
    std::int32_t bytes_after;  // the byte counter at the end
  } cases[] = {
      {"mark", bom + "ab", "ab", 6},
      {"mark only", bom, "", 4},
      {"mark twice", bom + bom, bom, 7},
      {"mark then crlf", bom + "\r\nA", "\nA", 6},
      {"mark later", "a" + bom, "a" + bom, 5},
      {"two bytes of it", "\xEF\xBB", "\xEF\xBB", 3},
      {"three bytes not it", "\xEF\xBBx", "\xEF\xBBx", 4},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    WriteFile(dir.File("t"), c.disk);
    EXPECT_EQ(ReadAll(dir.File("t")), c.delivered);
    EXPECT_EQ(TextByteNumber(), c.bytes_after);
    EXPECT_EQ(TextLineNumber(), c.delivered.find('\n') == std::string::npos ? 1 : 2);
    CloseTextFile();
  }
}

// A pipe opens and is read as it delivers; a mark that comes one byte at a
// time is still recognised.
TEST(TextStreamRead, PipeIsReadAsItDelivers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([in = fds[1]] {
    const std::string bytes =
        "\xEF\xBB\xBF"
        "ab\r\nc";
    for (char c : bytes) {
      EXPECT_EQ(::write(in, &c, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(in);
  });
  EXPECT_EQ(ReadAll("/dev/fd/" + std::to_string(fds[0])), "ab\nc");
  EXPECT_EQ(TextByteNumber(), 8);
  CloseTextFile();
  writer.join();
  ::close(fds[0]);
}

// A folder is no text file: it does not open for reading. A character device
// does.
TEST(TextStreamRead, FolderDoesNotOpen) {
  TempDir dir;
  std::int32_t byte = TextByteNumber();
  EXPECT_EQ(OpenTextFile(dir.path().c_str(), kModeRead), kStreamIoError);
  EXPECT_EQ(TextByteNumber(), byte);
  ASSERT_EQ(OpenTextFile("/dev/null", kModeRead), kStreamOk);
  std::uint8_t b;
  EXPECT_EQ(GetTextChar(b), kStreamEndOfInput);
  CloseTextFile();
}

TEST(TextStreamRead, CrLfSplitAcrossRefills) {
  // A CR LF pair that straddles the internal buffer boundary still arrives as
  // one LF, whatever the buffer size.
  TempDir dir;
  for (std::size_t at : {std::size_t{256 * 1024 - 1}, std::size_t{256 * 1024}}) {
    std::string disk(at, 'x');
    disk += "\r\ny\r";
    WriteFile(dir.File("t"), disk);
    std::string want(at, 'x');
    want += "\ny\r";
    EXPECT_EQ(ReadAll(dir.File("t")), want) << at;
    EXPECT_EQ(TextLineNumber(), 2);
    EXPECT_EQ(TextByteNumber(), static_cast<std::int32_t>(want.size() + 1));
    CloseTextFile();
  }
}

TEST(TextStreamRead, CountersFollowDeliveredBytes) {
  TempDir dir;
  WriteFile(dir.File("t"), "AB\r\nC");
  ASSERT_EQ(OpenTextFile(dir.File("t").c_str(), kModeRead), kStreamOk);
  EXPECT_EQ(TextLineNumber(), 1);
  EXPECT_EQ(TextByteNumber(), 1);
  std::uint8_t b;
  std::vector<int> got;
  while (GetTextChar(b) == kStreamOk) got.push_back(b);
  EXPECT_EQ(got, (std::vector<int>{0x41, 0x42, 0x0A, 0x43}));
  EXPECT_EQ(TextLineNumber(), 2);
  EXPECT_EQ(TextByteNumber(), 5);
  CloseTextFile();
}

// The line counter against the LFs of the bytes delivered, asked for after
// reads of every length (the counters are brought up to date over spans of
// any length and alignment), with sparse and dense line feeds.
TEST(TextStreamRead, LineCounterMatchesDeliveredLineFeeds) {
  TempDir dir;
  std::mt19937 rng(3);
  for (int spread : {2, 7, 300}) {
    SCOPED_TRACE(spread);
    std::string text;
    for (int i = 0; i < 600000; ++i) text += rng() % spread == 0 ? '\n' : 'x';
    WriteFile(dir.File("t"), text);
    ASSERT_EQ(OpenTextFile(dir.File("t").c_str(), kModeRead), kStreamOk);
    std::int32_t lines = 1;
    std::uint8_t b = 0;
    bool more = true;
    while (more) {
      for (std::uint32_t n = rng() % 200; n > 0 && (more = GetTextChar(b) == kStreamOk); --n)
        lines += b == '\n';
      ASSERT_EQ(TextLineNumber(), lines);
    }
    CloseTextFile();
  }
}

TEST(TextStreamRead, PushBackOfLfRestoresCounters) {
  TempDir dir;
  WriteFile(dir.File("t"), "a\r\nb");
  ASSERT_EQ(OpenTextFile(dir.File("t").c_str(), kModeRead), kStreamOk);
  std::uint8_t b;
  ASSERT_EQ(GetTextChar(b), kStreamOk);
  ASSERT_EQ(GetTextChar(b), kStreamOk);
  ASSERT_EQ(b, '\n');
  EXPECT_EQ(TextLineNumber(), 2);
  EXPECT_EQ(TextByteNumber(), 3);
  UngetTextChar(b);
  EXPECT_EQ(TextLineNumber(), 1);
  EXPECT_EQ(TextByteNumber(), 2);
  ASSERT_EQ(GetTextChar(b), kStreamOk);
  EXPECT_EQ(b, '\n');
  ASSERT_EQ(GetTextChar(b), kStreamOk);
  EXPECT_EQ(b, 'b');
  CloseTextFile();
}

TEST(TextStreamRead, CountersWrapPastTwoGigabytes) {
  // A file of more than 2^31 - 1 bytes: reading goes on, the byte counter
  // wraps around to negative numbers instead of overflowing.
  TempDir dir;
  WriteFile(dir.File("t"), "ab");
  ASSERT_EQ(OpenTextFile(dir.File("t").c_str(), kModeRead), kStreamOk);
  text_stream_internal::byte_counter = 0x7FFFFFFF;
  std::uint8_t b;
  ASSERT_EQ(GetTextChar(b), kStreamOk);
  EXPECT_EQ(TextByteNumber(), INT32_MIN);
  ASSERT_EQ(GetTextChar(b), kStreamOk);
  EXPECT_EQ(b, 'b');
  EXPECT_EQ(TextByteNumber(), INT32_MIN + 1);
  CloseTextFile();
}

TEST(TextStreamRead, MissingFileKeepsCounters) {
  TempDir dir;
  WriteFile(dir.File("t"), "a\nb");
  ReadAll(dir.File("t"));
  CloseTextFile();
  std::int32_t line = TextLineNumber(), byte = TextByteNumber();
  EXPECT_EQ(OpenTextFile(dir.File("missing").c_str(), kModeRead), kStreamIoError);
  EXPECT_EQ(TextLineNumber(), line);
  EXPECT_EQ(TextByteNumber(), byte);
  EXPECT_EQ(OpenTextFile(dir.File("t").c_str(), 3), kStreamIoError) << "unknown mode";
}

TEST(TextStreamRead, ReadErrorIsReportedAndSticks) {
  // A regular file whose first read fails (EIO: address 0 is not mapped).
  ASSERT_EQ(OpenTextFile("/proc/self/mem", kModeRead), kStreamOk);
  std::uint8_t b;
  EXPECT_EQ(GetTextChar(b), kStreamIoError);
  EXPECT_EQ(GetTextChar(b), kStreamIoError);
  EXPECT_EQ(TextByteNumber(), 1);
  CloseTextFile();
}

TEST(TextStreamWrite, WritesLfAsCrLfAndCounts) {
  TempDir dir;
  ASSERT_EQ(OpenTextFile(dir.File("o").c_str(), kModeWrite), kStreamOk);
  PutTextString("\n\r");
  EXPECT_EQ(TextByteNumber(), 3);
  EXPECT_EQ(TextLineNumber(), 2);
  PutTextString("");
  EXPECT_EQ(TextByteNumber(), 3);
  PutTextChar(0xFF);
  PutTextChar('\n');
  EXPECT_EQ(TextByteNumber(), 5);
  EXPECT_EQ(TextLineNumber(), 3);
  EXPECT_EQ(CommitTextFile(), kStreamOk);
  EXPECT_EQ(ReadFile(dir.File("o")), std::string("\r\n\r\xFF\r\n"));
}

TEST(TextStreamWrite, ModeTwoReplacesExistingFileAtCommitOnly) {
  TempDir dir;
  WriteFile(dir.File("o"), "old contents that are longer");
  ASSERT_EQ(OpenTextFile(dir.File("o").c_str(), kModeWrite), kStreamOk);
  PutTextString("new");
  EXPECT_EQ(FlushTextFile(), kStreamOk);
  EXPECT_EQ(ReadFile(dir.File("o")), "old contents that are longer");
  EXPECT_EQ(CommitTextFile(), kStreamOk);
  EXPECT_EQ(TextByteNumber(), 4) << "the counters outlive the commit";
  EXPECT_EQ(CloseTextFile(), kStreamOk);
  EXPECT_EQ(testing::FolderFiles(dir.path()),
            (std::vector<std::pair<std::string, std::string>>{{"o", "new"}}));

  // Closed without a commit: the file of that name stays as it was, and
  // the new one is gone.
  ASSERT_EQ(OpenTextFile(dir.File("o").c_str(), kModeWrite), kStreamOk);
  PutTextString(std::string(600000, 'x').c_str());
  EXPECT_EQ(FlushTextFile(), kStreamOk);
  EXPECT_EQ(CloseTextFile(), kStreamOk);
  EXPECT_EQ(testing::FolderFiles(dir.path()),
            (std::vector<std::pair<std::string, std::string>>{{"o", "new"}}));
}

TEST(TextStreamWrite, LargeOutputIsWrittenWhole) {
  TempDir dir;
  ASSERT_EQ(OpenTextFile(dir.File("o").c_str(), kModeWrite), kStreamOk);
  std::string want;
  for (int i = 0; i < 300000; ++i) {
    std::uint8_t b = static_cast<std::uint8_t>(i * 7);
    PutTextChar(b);
    if (b == '\n') want.push_back('\r');
    want.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(FlushTextFile(), kStreamOk);
  EXPECT_EQ(CommitTextFile(), kStreamOk);
  EXPECT_EQ(ReadFile(dir.File("o")), want);
}

TEST(TextStreamWrite, LongStringsCrossTheBufferWhole) {
  // PutTextString copies runs in bulk; runs and LFs that straddle the
  // buffer's end must come out exactly as byte-wise writing would.
  TempDir dir;
  std::string text, want;
  int lines = 1;
  for (int i = 0; i < 700000; ++i) {
    char c = (i % 97 == 0) ? '\n' : static_cast<char>('a' + i % 26);
    text.push_back(c);
    if (c == '\n') {
      want.push_back('\r');
      ++lines;
    }
    want.push_back(c);
  }
  ASSERT_EQ(OpenTextFile(dir.File("o").c_str(), kModeWrite), kStreamOk);
  PutTextString(text.c_str());
  PutTextString("\n");
  want += "\r\n";
  EXPECT_EQ(TextByteNumber(), static_cast<std::int32_t>(text.size() + 2));
  EXPECT_EQ(TextLineNumber(), lines + 1);
  EXPECT_EQ(CommitTextFile(), kStreamOk);
  EXPECT_EQ(ReadFile(dir.File("o")), want);
}

TEST(TextStreamWrite, StringsAndBytesAcrossTheBuffer) {
  // Pieces of many sizes, LFs and NULs among them, so that buffer ends fall
  // inside runs, on LFs and between the CR and the LF of one.
  TempDir dir;
  ASSERT_EQ(OpenTextFile(dir.File("o").c_str(), kModeWrite), kStreamOk);
  std::string want;
  std::int64_t lines = 1, bytes = 1;
  for (int i = 0; i < 4000; ++i) {
    std::string piece(static_cast<std::size_t>(i % 997), static_cast<char>('a' + i % 26));
    for (std::size_t k = 0; k < piece.size(); k += 1 + static_cast<std::size_t>(i % 89))
      piece[k] = '\n';
    if (i % 3 == 0) {
      PutTextString(piece.c_str());
    } else {
      if (!piece.empty()) piece[piece.size() / 2] = '\0';
      PutTextBytes(piece.data(), piece.size());
    }
    for (char c : piece) {
      if (c == '\n') want.push_back('\r'), ++lines;
      want.push_back(c);
    }
    bytes += static_cast<std::int64_t>(piece.size());
  }
  EXPECT_EQ(TextLineNumber(), lines);
  EXPECT_EQ(TextByteNumber(), bytes);
  EXPECT_EQ(CommitTextFile(), kStreamOk);
  EXPECT_TRUE(ReadFile(dir.File("o")) == want);
}

TEST(TextStreamWrite, FullDiskIsReported) {
  ASSERT_EQ(OpenTextFile("/dev/full", kModeWrite), kStreamOk);
  PutTextString("hello\n");
  EXPECT_EQ(TextByteNumber(), 7) << "counters move as if written";
  EXPECT_EQ(FlushTextFile(), kStreamIoError);
  PutTextString("more");
  EXPECT_EQ(CloseTextFile(), kStreamIoError);
}

TEST(TextStreamWrite, FullDiskReportedAtCloseWithoutFlush) {
  ASSERT_EQ(OpenTextFile("/dev/full", kModeWrite), kStreamOk);
  PutTextString("x");
  EXPECT_EQ(CloseTextFile(), kStreamIoError);
}

TEST(TextStreamWrite, FullDiskReportedAfterManyBuffers) {
  // The buffer halves go to the writer thread; a failure in any of them
  // reaches the flush, and the bytes after it are dropped without a hang.
  ASSERT_EQ(OpenTextFile("/dev/full", kModeWrite), kStreamOk);
  std::string line(1000, 'x');
  for (int i = 0; i < 3000; ++i) PutTextString(line.c_str());
  EXPECT_EQ(FlushTextFile(), kStreamIoError);
  EXPECT_EQ(CloseTextFile(), kStreamIoError);
}

TEST(TextStreamWrite, NothingHappensWithoutAnOpenFile) {
  CloseTextFile();
  PutTextString("ignored\n");
  std::uint8_t b;
  EXPECT_EQ(GetTextChar(b), kStreamIoError);
  EXPECT_EQ(FlushTextFile(), kStreamOk);
  EXPECT_EQ(CloseTextFile(), kStreamOk);
}

}  // namespace
}  // namespace rex
