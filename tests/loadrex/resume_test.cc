// The search for where a resumed import begins: among journal entries of
// several texts, the longest whose consumed bytes begin this text, read
// once and no further than needed; the hash a run keeps is the one the
// search computes.
#include "loadrex/resume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace rex {
namespace {

ImportEntry EntryFor(std::int64_t id, const std::string& text, std::size_t bytes) {
  ImportEntry e;
  e.id = id;
  e.position.bytes = bytes;
  e.position.records = bytes / 10;
  TextHash hash;
  hash.Add({reinterpret_cast<const std::uint8_t*>(text.data()), bytes});
  hash.Digest(e.position.hash);
  return e;
}

// Reads `text` in pieces of at most `piece` bytes, counting what it gave;
// like the text stream, one byte more than asked when a CR LF would be cut.
struct Reader {
  std::string text;
  std::size_t piece = 1000;
  std::size_t at = 0;
  RawTextReader Get() {
    return [this](std::uint8_t* buffer, std::size_t size) -> std::int64_t {
      std::size_t n = std::min({size, piece, text.size() - at});
      if (n > 0 && at + n < text.size() && text[at + n - 1] == '\r' && text[at + n] == '\n') ++n;
      std::memcpy(buffer, text.data() + at, n);
      at += n;
      return static_cast<std::int64_t>(n);
    };
  }
};

TEST(FindResumePoint, TakesTheLongestEntryThatBeginsTheText) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "record " + std::to_string(i) + "\n";
  std::string other = text;
  other[150000] = '#';  // the same text up to there
  struct Case {
    const char* what;
    std::vector<ImportEntry> entries;
    std::int64_t id;       // the entry found, 0 for none
    std::size_t read_max;  // the most the search may read
  } cases[] = {
      {"no entries", {}, 0, 0},
      {"one prefix", {EntryFor(1, text, 5000)}, 1, 5000},
      {"longest of two", {EntryFor(1, text, 5000), EntryFor(2, text, 90000)}, 2, 90000},
      {"a longer one of another text is read past",
       {EntryFor(1, text, 90000), EntryFor(2, other, 160000)},
       1,
       160000},
      {"another text whose prefix is shorter", {EntryFor(3, other, 140000)}, 3, 140000},
      {"an entry longer than the text",
       {EntryFor(1, text, 60000), EntryFor(2, text + "x", text.size() + 1)},
       1,
       text.size()},
      {"the whole text", {EntryFor(4, text, text.size())}, 4, text.size()},
      {"of two equal ones the later", {EntryFor(5, text, 7000), EntryFor(6, text, 7000)}, 6, 7000},
      {"none matches", {EntryFor(7, other, 170000)}, 0, 170000},
  };
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Reader reader{text, 777};
      ResumePoint point;
      std::uint64_t read = 0;
      ASSERT_TRUE(FindResumePoint(c.entries, reader.Get(), &point, &read));
      EXPECT_EQ(point.entry_id, c.id);
      EXPECT_LE(read, c.read_max);
      EXPECT_EQ(read, reader.at);
      if (c.id == 0) continue;
      // The hash found goes on as the run's: the whole text's is the same.
      TextHash whole;
      whole.Add({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      point.hash.Add({reinterpret_cast<const std::uint8_t*>(text.data()) + point.position.bytes,
                      text.size() - point.position.bytes});
      std::uint8_t a[16], b[16];
      whole.Digest(a);
      point.hash.Digest(b);
      EXPECT_EQ(std::memcmp(a, b, 16), 0);
    }
  }
}

// An entry that would end inside a CR LF of this text cannot be resumed
// at: the text stream cannot stop there.
TEST(FindResumePoint, AnEntryInsideACrLfIsNotTaken) {
  std::string text = "a\rb\r\nc\r\n";
  std::vector<ImportEntry> entries = {EntryFor(1, text, 2), EntryFor(2, text, 4)};
  Reader reader{text};
  ResumePoint point;
  std::uint64_t read = 0;
  ASSERT_TRUE(FindResumePoint(entries, reader.Get(), &point, &read));
  EXPECT_EQ(point.entry_id, 1);  // a lone CR ends a line; 4 is inside "\r\n"
}

TEST(FindResumePoint, AReadErrorIsReported) {
  ResumePoint point;
  std::uint64_t read = 0;
  std::vector<ImportEntry> entries = {EntryFor(1, "abc", 3)};
  EXPECT_FALSE(FindResumePoint(
      entries, [](std::uint8_t*, std::size_t) -> std::int64_t { return -1; }, &point, &read));
}

}  // namespace
}  // namespace rex
