// Item writer: exact field lines, the text limits and their warning, the
// 50-byte name rule, unsupported types, the read-back warning and its order,
// and CopyTextValue over real item values.
#include "core/item_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/item_writer_internal.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/separators.h"
#include "core/text_stream.h"
#include "tests/dumprex/database_builder.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex {
namespace {

using testing::Field;
using testing::Diagnostic;
using testing::Raw;
using testing::ReadFile;
using testing::TempDir;
using testing::TestItem;
using testing::TextListBytes;

using namespace std::string_literals;
using Separators = std::array<std::uint8_t, 3>;
constexpr Separators kDefault = {12, 3, '|'};

const std::string kNear = " is near the maximum length; possibly truncated.";
const std::string kLoss =
    " contains a separator or control character and will not read back as written.";

class ItemWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitClient(), 0);
    ASSERT_EQ(OpenDatabase(dir_.File("w.kvd").c_str(), &db_), 0);
  }
  void TearDown() override {
    CloseDatabase(db_);
    TermClient();
  }

  struct Written {
    std::string text;
    std::string log;
    STATUS result;
  };

  // Stores `item` as the only item of a new document and writes it with
  // WriteItem into a fresh text file; returns the file and the log.
  Written Write(const TestItem& item, Separators separators = kDefault) {
    HANDLE doc = 0;
    EXPECT_EQ(CreateDocument(db_, &doc), 0);
    testing::AddItem(doc, item, separators[2]);
    SetSeparators(separators.data());
    EXPECT_EQ(OpenTextFile(dir_.File("t").c_str(), kModeWrite), kStreamOk);
    EXPECT_EQ(OpenLogFile(dir_.File("l").c_str()), kStreamOk);
    LOCATOR first = 0;
    EXPECT_EQ(FirstItem(doc, 0, 0, 0, &first, 0, 0, 0, 0, 0, 0), 0);
    STATUS result = WriteItem(doc, first);
    CloseLogFile();
    CommitTextFile();
    CloseDocument(doc);
    return {ReadFile(dir_.File("t")), ReadFile(dir_.File("l")), result};
  }

  // Stores `items` as one document and writes them all with WriteItem into
  // one fresh text file, as the exporter does; returns the file and the log.
  Written WriteAll(const std::vector<TestItem>& items, Separators separators) {
    HANDLE doc = 0;
    EXPECT_EQ(CreateDocument(db_, &doc), 0);
    for (const TestItem& item : items) testing::AddItem(doc, item, separators[2]);
    SetSeparators(separators.data());
    EXPECT_EQ(OpenTextFile(dir_.File("t").c_str(), kModeWrite), kStreamOk);
    EXPECT_EQ(OpenLogFile(dir_.File("l").c_str()), kStreamOk);
    std::uint16_t result = 0;
    LOCATOR item = 0;
    STATUS status = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
    while (status == kStatusOk && result == 0) {
      result = WriteItem(doc, item);
      LOCATOR previous = item;
      status = NextItem(doc, previous, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
    }
    CloseLogFile();
    CommitTextFile();
    CloseDocument(doc);
    return {ReadFile(dir_.File("t")), ReadFile(dir_.File("l")), result};
  }

  TempDir dir_;
  HANDLE db_ = 0;
};

TEST_F(ItemWriterTest, FieldLineBytes) {
  struct {
    TestItem item;
    std::string text;
  } cases[] = {
      {Field("Subject", "TEXT", "Hello"), "Subject\3TEXT\3Hello\3\r\n\r"},
      // A line break (a NUL in the item) is an LF, CR LF on disk.
      {Field("Body", "TEXT", "one\ntwo\n"), "Body\3TEXT\3one\r\ntwo\r\n\3\r\n\r"},
      // A value of nothing but its type word.
      {Field("Empty", "TEXT", ""), "Empty\3TEXT\3\3\r\n\r"},
      // A CR is written unchanged and reads back as a CR.
      {Raw("Cr", kTypeText, "a\rb\r\0c"s), "Cr\3TEXT\3a\rb\r\r\nc\3\r\n\r"},
      {Raw("High\xE9", kTypeText, "\xFF"), "High\xE9\3TEXT\3\xFF\3\r\n\r"},
  };
  for (const auto& c : cases) {
    Written w = Write(c.item);
    EXPECT_EQ(w.text, c.text) << c.item.name;
    EXPECT_EQ(w.log, "") << c.item.name;
    EXPECT_EQ(w.result, kStatusOk);
  }
}

// Numbers and times are rendered straight into the text stream's buffer
// when the separators allow; with a field separator of 32 or more they go
// through the text buffer. Both give the same value text and warnings, at
// the text limit too.
TEST_F(ItemWriterTest, NumbersAndTimesWrittenStraightAsThroughTheBuffer) {
  std::vector<double> many(400, -12345.678);  // 4,399 bytes of text: cut at 2000
  const TestItem items[] = {
      Raw("n", kTypeNumber, testing::NumberBytes(-1.5e-300)),
      Raw("n", kTypeNumber, testing::NumberBytes(123456789012.25)),
      Raw("n", kTypeNumberList, testing::NumberListBytes({1.5, -2, 0.1})),
      Raw("n", kTypeNumberList, testing::NumberListBytes(many)),
      Raw("n", kTypeTime, testing::TimeBytes("2024-02-29T23:59:59.5+01:00")),
      Raw("n", kTypeTimeList, testing::TimeListBytes({"2024-01-02T03:04", "", "2025-01-01"})),
  };
  for (std::uint8_t list_separator : {'|', '.', '-', ':', 'e', 'T', 'Z', '+', '5'}) {
    for (const TestItem& item : items) {
      Written straight = Write(item, {12, 3, list_separator});
      Written through = Write(item, {12, '~', list_separator});
      std::string expected = through.text;
      std::replace(expected.begin(), expected.end(), '~', '\3');
      EXPECT_EQ(straight.text, expected) << item.type << " " << list_separator;
      EXPECT_EQ(straight.log, through.log) << item.type << " " << list_separator;
    }
  }
}

// With separators below 32 a field line is stored straight into the text
// stream's buffer; with a field separator of 32 or more it goes through the
// text buffer and the stream's bulk writes. Both give the same bytes and
// the same warnings at the same positions for every type, at the limits,
// for damaged values, for control bytes in names and values, and across
// the stream's buffer boundaries (a document of over 512 KiB).
TEST_F(ItemWriterTest, EveryTypeWrittenStraightAsThroughTheBuffer) {
  const std::string long_text = [] {
    std::string t;
    for (int i = 0; t.size() < 65533; ++i) t += "line " + std::to_string(i) + (i % 7 ? " " : "\n");
    t.resize(65533);  // the longest value
    return t;
  }();
  std::vector<std::string> many_entries;
  for (int i = 0; i < 900; ++i) many_entries.push_back("entry" + std::to_string(i));
  const std::vector<TestItem> items = {
      Raw("Empty", kTypeText, ""),
      Raw("Text", kTypeText, "one\0two\0"s),
      Raw("RawLf", kTypeText, "a\nb\rc\r\0d"s),
      Raw("Controls", kTypeText, "a\x01\x1A\x1F\x7F\x80\xFF"),
      Raw("AtLimit", kTypeText, std::string(6000, 'x')),
      Raw("PastLimit", kTypeText, std::string(5999, 'x') + "\0yz"s),
      Raw("Longest", kTypeText, long_text),
      Raw("List", kTypeTextList, TextListBytes({"a", "", "b\0c"s, "d\re", "f\ng"})),
      Raw("EmptyList", kTypeTextList, TextListBytes({})),
      Raw("EmptyEntries", kTypeTextList, TextListBytes({"", ""})),
      Raw("HoldsSeparator", kTypeTextList, TextListBytes({"a|b", "c"})),
      Raw("LongList", kTypeTextList, TextListBytes(many_entries)),
      Raw("DamagedList", kTypeTextList, "\x05\x00\x02\x00ab\x09\x00x"s),
      Raw("Number", kTypeNumber, testing::NumberBytes(-0.5)),
      Raw("ShortNumber", kTypeNumber, "abc"),
      Raw("Numbers", kTypeNumberList, testing::NumberListBytes({1, -2.5, 1e300})),
      Raw("NoNumbers", kTypeNumberList, testing::NumberListBytes({})),
      Raw("DamagedNumbers", kTypeNumberList,
          testing::NumberListBytes({1, 2}).replace(0, 1, "\x07")),
      Raw("Time", kTypeTime, testing::TimeBytes("2024-02-29T23:59:59.5+01:00")),
      Raw("Times", kTypeTimeList, testing::TimeListBytes({"2024-01-02T03:04", "", "2025-01-01"})),
      Raw("NoTimes", kTypeTimeList, testing::TimeListBytes({})),
      Raw("Rich", kTypeRichText, testing::RichTextBytes("first\0second\rthird"s)),
      Raw("LongRich", kTypeRichText, testing::RichTextBytes(std::string(40000, 'r'))),
      Raw("DamagedRich", kTypeRichText,
          "\x85\x30"
          "abc"),
      Raw("User", kTypeUserId, testing::UserIdBytes("CN=A B/O=C\nD")),
      Raw("ShortUser", kTypeUserId, "abc"),
      Raw(std::string(50, 'n'), kTypeText, "fifty"),
      Raw(std::string(60, 'n'), kTypeText, "sixty"),
      Raw("line\nbreak", kTypeText, "v"),
      Raw("nul\0name"s, kTypeText, "v"),
      Raw("blank name", kTypeText, "v"),
  };
  std::vector<TestItem> big_items;  // past both halves of the stream's buffer
  for (int i = 0; i < 40; ++i)
    big_items.push_back(Raw("Big" + std::to_string(i), kTypeText, long_text));
  big_items.push_back(Raw("\xEF\xBB\xBF", kTypeText, "after the boundaries"));
  const std::vector<TestItem>& big = big_items;
  for (std::uint8_t list_separator : {'|', '\n', '\r', '\0', ';'}) {
    for (const std::vector<TestItem>* set : {&items, &big}) {
      Written straight = WriteAll(*set, {12, 3, list_separator});
      Written through = WriteAll(*set, {12, '~', list_separator});
      std::string expected = through.text;
      std::replace(expected.begin(), expected.end(), '~', '\3');
      ASSERT_EQ(straight.text.size(), expected.size()) << int{list_separator};
      EXPECT_TRUE(straight.text == expected) << int{list_separator};
      EXPECT_EQ(straight.log, through.log) << int{list_separator};
      EXPECT_EQ(straight.result, 0);
    }
  }
  // A name with a byte order mark warns only as the first line of the file.
  Written first = WriteAll({Raw("\xEF\xBB\xBFname", kTypeText, "v")}, {12, 3, '|'});
  EXPECT_EQ(first.log, Diagnostic("WARNING", "Field \xEF\xBB\xBFname" + kLoss, 1, 14));
}

TEST_F(ItemWriterTest, TextLimitAndWarning) {
  // "T" FS "TEXT" FS is 7 bytes: the value starts at byte 8.
  struct {
    std::size_t stored;   // text bytes in the item
    std::size_t written;  // text bytes in the file
    bool warned;
  } cases[] = {{5998, 5998, false},
               {5999, 5999, false},
               {6000, 6000, true},
               {6001, 6000, true},
               {20000, 6000, true}};
  for (const auto& c : cases) {
    Written w = Write(Raw("T", kTypeText, std::string(c.stored, 'x')));
    EXPECT_EQ(w.text, "T\3TEXT\3" + std::string(c.written, 'x') + "\3\r\n\r") << c.stored;
    EXPECT_EQ(w.log, c.warned ? Diagnostic("WARNING", "Field T" + kNear, 1, 8) : "") << c.stored;
  }
}

TEST_F(ItemWriterTest, NameOfFiftyBytesAndLonger) {
  std::string fifty(50, 'n');
  Written w = Write(Raw(fifty, kTypeText, "v"));
  EXPECT_EQ(w.text, fifty + "\3TEXT\3v\3\r\n\r");
  EXPECT_EQ(w.log, "");

  w = Write(Raw(fifty + "XYZ", kTypeText, "v"));
  EXPECT_EQ(w.text, fifty + "\3TEXT\3v\3\r\n\r");
  EXPECT_EQ(w.log, Diagnostic("WARNING",
                              "Field name " + fifty +
                                  " is longer than 50 bytes; only its first 50 bytes are written.",
                              1, 57));
}

TEST_F(ItemWriterTest, UnsupportedTypeWritesNothing) {
  for (std::uint16_t type : {0x0302, 0x0000, 0x0005, 0x0502}) {
    Written w = Write(Raw("Odd", type, "abc"));
    EXPECT_EQ(w.text, "") << type;
    EXPECT_EQ(
        w.log,
        Diagnostic("WARNING", "Unsupported data type for field Odd, not written to output.", 1, 1))
        << type;
    EXPECT_EQ(w.result, kStatusOk);
  }
}

std::size_t KeywordLength(const TestItem& item) {
  if (!item.keyword.empty()) return item.keyword.size();
  std::size_t length = 0;
  EXPECT_NE(KeywordOfType(item.type, &length), nullptr) << item.type;
  return length;
}

TEST_F(ItemWriterTest, WarnsAboutFieldsThatDoNotReadBack) {
  Separators letter_fs = {12, 'E', '|'};
  struct {
    const char* why;
    TestItem item;
    bool warned;
    Separators separators = kDefault;
  } cases[] = {
      {"blank in name", Raw("a b", kTypeText, "v"), true},
      {"tab in name", Raw("a\tb", kTypeText, "v"), true},
      {"byte 127 in name", Raw("a\x7F", kTypeText, "v"), true},
      {"field separator in name", Raw("a\3b", kTypeText, "v"), true},
      {"record separator in name", Raw("a\fb", kTypeText, "v"), true},
      {"NUL in name", Raw("a\0b"s, kTypeText, "v"), true},
      {"field separator in value", Raw("n", kTypeText, "a\3b"), true},
      {"record separator in value", Raw("n", kTypeText, "a\fb"), true},
      {"byte 26 in value", Raw("n", kTypeText, "a\x1A"), true},
      {"stored LF byte in TEXT", Raw("n", kTypeText, "a\nb"), true},
      {"separator in keyword", Raw("n", kTypeText, "v"), true, letter_fs},
      {"list separator in an entry", Raw("n", kTypeTextList, TextListBytes({"a|b", "c"})), true},
      {"CR in an entry", Raw("n", kTypeTextList, TextListBytes({"a\rb"})), true},
      {"LF in an entry", Raw("n", kTypeTextList, TextListBytes({"a\nb"})), true},
      {"list separator in a number",
       Raw("n", kTypeNumberList, testing::NumberListBytes({1.5, 2})),
       true,
       {12, 3, '.'}},
      {"list separator in a time",
       Raw("n", kTypeTimeList, testing::TimeListBytes({"2024-01-02T03:04", "2025-01-01"})),
       true,
       {12, 3, ':'}},
      // Every byte that a number or a time is written with.
      {"exponent as list separator",
       Raw("n", kTypeNumberList, testing::NumberListBytes({1e21, 2})),
       true,
       {12, 3, 'e'}},
      {"exponent sign as list separator",
       Raw("n", kTypeNumberList, testing::NumberListBytes({1e21, 2})),
       true,
       {12, 3, '+'}},
      {"digit as list separator",
       Raw("n", kTypeNumberList, testing::NumberListBytes({17, 2})),
       true,
       {12, 3, '7'}},
      {"T as list separator",
       Raw("n", kTypeTimeList, testing::TimeListBytes({"2024-01-02T03:04", "2025-01-01"})),
       true,
       {12, 3, 'T'}},
      {"Z as list separator",
       Raw("n", kTypeTimeList, testing::TimeListBytes({"2024-01-02T03:04Z", "2025-01-01"})),
       true,
       {12, 3, 'Z'}},
      // The count word says 3, two entries are there: the rendered text has
      // as many separators as a whole list of three without any in its
      // entries, but "-1" holds one.
      {"list separator in a number of a list counted too long",
       Raw("n", kTypeNumberList, testing::NumberListBytes({-1, 2}).replace(0, 1, "\x03")),
       true,
       {12, 3, '-'}},
      // These come back as written.
      {"list separator that no number holds",
       Raw("n", kTypeNumberList, testing::NumberListBytes({1, 2, 30})),
       false,
       {12, 3, '.'}},
      {"list separator that no number of a long list holds",
       Raw("n", kTypeNumberList,
           testing::NumberListBytes({1,  2,  30, 400, 5000, 60000, 700000, 8,  9,  10,
                                     11, 12, 13, 14,  15,   16,    17,     18, 19, 20})),
       false,
       {12, 3, '.'}},
      {"list separator in the last number of a long list",
       Raw("n", kTypeNumberList,
           testing::NumberListBytes({1,  2,  30, 400, 5000, 60000, 700000, 8,  9,  10,
                                     11, 12, 13, 14,  15,   16,    17,     18, 19, 2.5})),
       true,
       {12, 3, '.'}},
      {"line breaks in TEXT", Field("n", "TEXT", "a\n\nb"), false},
      {"CR in TEXT", Raw("n", kTypeText, "a\r\0b\r"s), false},
      {"bytes 128 to 255", Raw("\x80\xFF", kTypeText, "\x80\xFF"), false},
      {"list separator in TEXT", Field("n", "TEXT", "a|b"), false},
      {"empty list entries", Field("n", "TEXT_LIST", "|a||"), false},
      {"other field separator in value", Raw("n", kTypeText, "a\3b"), false, {12, 4, '|'}},
  };
  for (const auto& c : cases) {
    Written w = Write(c.item, c.separators);
    std::string name = c.item.name.substr(0, c.item.name.find('\0'));
    std::string value_start = std::to_string(1 + name.size() + 1 + KeywordLength(c.item) + 1);
    EXPECT_EQ(w.log, c.warned
                         ? Diagnostic("WARNING", "Field " + name + kLoss, 1, std::stol(value_start))
                         : "")
        << c.why;
    EXPECT_EQ(w.result, kStatusOk);
  }
}

TEST_F(ItemWriterTest, WarningsComeInOrderBeforeTheValue) {
  std::string name(50, 'n');
  Written w = Write(Raw(name + "more", kTypeText, std::string(6001, '\3')));
  EXPECT_EQ(w.text, name + "\3TEXT\3" + std::string(6000, '\3') + "\3\r\n\r");
  EXPECT_EQ(w.log, Diagnostic("WARNING",
                              "Field name " + name +
                                  " is longer than 50 bytes; only its first 50 bytes are written.",
                              1, 57) +
                       Diagnostic("WARNING", "Field " + name + kNear, 1, 57) +
                       Diagnostic("WARNING", "Field " + name + kLoss, 1, 57));
}

TEST_F(ItemWriterTest, CopyTextValueOverAnItemValue) {
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db_, &doc), 0);
  testing::AddItem(doc, Raw("t", kTypeText, "ab\0cd"s));
  LOCATOR item = 0;
  ASSERT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), 0);
  char name[51];
  std::uint16_t name_length = 0, flags = 0, type = 0;
  LOCATOR value = 0;
  std::uint32_t value_length = 0;
  QueryItem(doc, item, name, sizeof name, &name_length, &flags, &type, &value, &value_length);
  ASSERT_EQ(value_length, 7u);

  struct {
    std::uint16_t count;
    std::uint16_t size;
    std::string text;
  } cases[] = {
      {7, 100, "ab\ncd"}, {0, 100, ""},   {1, 100, ""}, {2, 100, ""},
      {3, 100, "a"},      {7, 4, "ab\n"}, {7, 1, ""},   {5, 6, "ab\n"},
  };
  for (const auto& c : cases) {
    char buffer[100];
    std::memset(buffer, '#', sizeof buffer);
    std::uint16_t n = CopyTextValue(value, c.count, buffer, c.size);
    EXPECT_EQ(std::string(buffer, n), c.text) << c.count << " " << c.size;
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer[n + 1], '#');  // nothing written behind the NUL
  }
  char untouched = '#';
  EXPECT_EQ(CopyTextValue(value, 7, &untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
  CloseDocument(doc);
}

TEST(StoreTranslated, MatchesByteWiseTranslationAtEveryLengthAndPosition) {
  // Control bytes at each position of values up to three vector steps
  // long, with and without NULs as line breaks: the stored bytes, the
  // control bytes found and the CR LF pairs are those of a byte loop.
  const std::uint8_t specials[] = {0, '\n', '\r', 3, 26, 31, 32, 127, 200};
  for (bool nul_is_line_break : {false, true}) {
    for (std::size_t length = 0; length <= 48; ++length) {
      for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
        for (std::uint8_t special : specials) {
          std::string value(length, 'v');
          if (length > 0) value[at] = static_cast<char>(special);
          if (length > 5) value[length - 2] = '\n';
          std::string want;
          std::uint32_t want_controls = 0;
          std::size_t want_pairs = 0;
          bool ended = false;
          for (char c : value) {
            auto b = static_cast<std::uint8_t>(c);
            if (b < 32) want_controls |= 1u << b;
            if (ended) continue;
            if (b == '\n' || (b == 0 && nul_is_line_break)) {
              want += "\r\n";
              ++want_pairs;
            } else if (b == 0) {
              ended = true;
            } else {
              want += c;
            }
          }
          std::vector<std::uint8_t> out(2 * length + 16, '#');
          std::uint32_t controls = 0;
          std::size_t pairs = 0;
          std::size_t n = item_writer_internal::StoreTranslated(
              reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), nul_is_line_break,
              out.data(), &controls, &pairs);
          ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), want)
              << length << " " << at << " " << int{special};
          ASSERT_EQ(controls, want_controls);
          ASSERT_EQ(controls, item_writer_internal::ControlBytes(value.data(), value.size()));
          ASSERT_EQ(pairs, want_pairs);
        }
      }
    }
  }
}

TEST(TextLimit, ByTypeAndRichTextLength) {
  struct {
    std::uint16_t type;
    std::uint32_t length;
    std::uint16_t limit;
  } cases[] = {
      {kTypeText, 9, 6000},
      {kTypeTextList, 70000, 6000},
      {kTypeNumber, 10, 50},
      {kTypeTime, 10, 50},
      {kTypeNumberList, 12, 2000},
      {kTypeTimeList, 12, 2000},
      {kTypeUserId, 10, 100},
      {kTypeRichText, 86, 172},
      {kTypeRichText, 15999, 31998},
      {kTypeRichText, 16000, 32000},
      {kTypeRichText, 65535, 32000},
      {kTypeRichText, 0x10064, 32000},
      {kTypeRichText, 0x80000064u, 200},  // bit 31 takes no part
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextLimit(c.type, c.length), c.limit) << c.type << " " << c.length;
}

}  // namespace
}  // namespace rex
