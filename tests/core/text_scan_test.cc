// Bulk scanning of the text file gives the same bytes, results and
// positions as reading byte by byte with GetTextChar, across buffer
// boundaries, CR LF pairs split between reads, and the end of input.
#include "core/text_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text_stream.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex {
namespace {

struct Step {
  ScanResult result;
  std::string bytes;
  std::uint8_t stop;
  std::int32_t line, byte;
  bool operator==(const Step&) const = default;
};

constexpr std::uint8_t kStop1 = 3, kStop2 = 12;

// The stop bytes of a scan: kStop1 and kStop2, or (for ScanTextUntilAny)
// a set of them.
StopBytes TwoStops() {
  StopBytes stops{};
  stops[kStop1] = stops[kStop2] = true;
  return stops;
}

// The same operations written with GetTextChar.
ScanResult ReferenceScan(const StopBytes& stops, bool skip, std::size_t room, std::string* out,
                         std::uint8_t* stop) {
  for (;;) {
    std::uint8_t b = 0;
    StreamResult r = GetTextChar(b);
    if (r == kStreamEndOfInput) return kScanEndOfInput;
    if (r != kStreamOk) return kScanIoError;
    if (stops[b]) {
      *stop = b;
      return kScanStop;
    }
    if (skip) continue;
    if (out->size() == room) return kScanFull;
    out->push_back(static_cast<char>(b));
  }
}

// Bulk reads use ScanTextUntil and SkipTextUntil, or ScanTextUntilAny when
// `any` is given (rooms then never 0).
std::vector<Step> ReadSteps(const std::string& path, const std::vector<std::size_t>& rooms,
                            bool bulk, const StopBytes* any = nullptr) {
  EXPECT_EQ(OpenTextFile(path.c_str(), kModeRead), kStreamOk);
  std::vector<Step> steps;
  for (std::size_t room : rooms) {
    bool skip = room == 0;  // room 0 stands for a skip here
    Step s{};
    std::uint8_t stop = 0;
    if (bulk) {
      std::string buffer(room, '\0');
      std::size_t stored = 0;
      if (any != nullptr)
        s.result = ScanTextUntilAny(*any, buffer.data(), room, &stored, &stop);
      else if (skip)
        s.result = SkipTextUntil(kStop1, kStop2, &stop);
      else
        s.result = ScanTextUntil(kStop1, kStop2, buffer.data(), room, &stored, &stop);
      s.bytes = buffer.substr(0, stored);
    } else {
      s.result = ReferenceScan(any != nullptr ? *any : TwoStops(), skip, room, &s.bytes, &stop);
    }
    if (s.result == kScanStop) s.stop = stop;
    bool ended = s.result == kScanEndOfInput || s.result == kScanIoError;
    if (ended) s.bytes.clear();  // contents unused then
    s.line = TextLineNumber();
    s.byte = TextByteNumber();
    steps.push_back(s);
    if (ended) break;
  }
  CloseTextFile();
  return steps;
}

TEST(TextScanTest, MatchesByteByByteReading) {
  testing::TempDir dir;
  std::mt19937 rng(11);
  const char alphabet[] = {'a', 'b', '\r', '\n', 3, 12, 'z', '\xff', 0};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // Over two buffers of the stream (256 KiB), sparse stop bytes in some
    // rounds so that scans cross buffer ends, and a Ctrl-Z near the end.
    std::string text;
    std::size_t size = 300000 + rng() % 300000;
    int spread = round % 2 == 0 ? 9 : 3000;
    for (std::size_t i = 0; i < size; ++i) {
      unsigned k = rng() % spread;
      text += k < 9 ? alphabet[k] : 'x';
    }
    if (round == 5) text[size - 100] = 26;
    std::string path = dir.File("scan.txt");
    testing::WriteFile(path, text);
    std::vector<std::size_t> rooms;
    for (int i = 0; i < 4000; ++i) rooms.push_back(rng() % 4 == 0 ? 0 : 1 + rng() % 6000);
    std::vector<Step> bulk = ReadSteps(path, rooms, true);
    std::vector<Step> reference = ReadSteps(path, rooms, false);
    ASSERT_EQ(bulk.size(), reference.size());
    for (std::size_t i = 0; i < bulk.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(bulk[i], reference[i]);
    }
  }
}

// Short scans that stop at any byte of a set, as for field names: stops in
// dense text, rooms often full, across buffer ends and CR LF pairs.
TEST(TextScanTest, ScanUntilAnyMatchesByteByByteReading) {
  testing::TempDir dir;
  std::mt19937 rng(12);
  StopBytes stops{};
  for (std::uint8_t b : {0, 3, 12, 13, 32, 127}) stops[b] = true;
  const char alphabet[] = {'a', 'b', '\r', '\n', 3, 12, ' ', '\x7f', 0, '\xff', 'z'};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    std::size_t size = 300000 + rng() % 300000;
    int spread = round % 2 == 0 ? 11 : 200;
    for (std::size_t i = 0; i < size; ++i) {
      unsigned k = rng() % spread;
      text += k < 11 ? alphabet[k] : 'x';
    }
    std::string path = dir.File("any.txt");
    testing::WriteFile(path, text);
    std::vector<std::size_t> rooms;
    for (int i = 0; i < 200000; ++i) rooms.push_back(1 + rng() % (round % 2 == 0 ? 4 : 60));
    std::vector<Step> bulk = ReadSteps(path, rooms, true, &stops);
    std::vector<Step> reference = ReadSteps(path, rooms, false, &stops);
    ASSERT_EQ(bulk.size(), reference.size());
    for (std::size_t i = 0; i < bulk.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(bulk[i], reference[i]);
    }
  }
}

TEST(TextScanTest, WithoutAnOpenFile) {
  char buffer[4];
  std::size_t stored = 9;
  std::uint8_t stop = 0;
  EXPECT_EQ(ScanTextUntil(kStop1, kStop2, buffer, sizeof buffer, &stored, &stop), kScanIoError);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(SkipTextUntil(kStop1, kStop2, &stop), kScanIoError);
  EXPECT_EQ(ScanTextUntilAny(TwoStops(), buffer, sizeof buffer, &stored, &stop), kScanIoError);
  EXPECT_EQ(stored, 0u);
}

}  // namespace
}  // namespace rex
