// The item encoders against the real client library: the value each one
// stores for the edge cases of its type, its item flags, the warnings of
// the time encoders, and the one "ERROR" with result 90 when the library
// refuses an operation (through the test-only fault hook).
#include "core/encoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/testing/fault.h"
#include "core/encoders/encoders_internal.h"
#include "core/log.h"
#include "core/separators.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex {
namespace {

using testing::Item;
using testing::NumberBytes;
using testing::NumberListBytes;
using testing::RichTextBytes;
using testing::TextListBytes;
using testing::TimeBytes;
using testing::TimeListBytes;
using testing::UserIdBytes;
using Encoder = ResultCode (*)(HANDLE, const char*, const char*);

// One database and one log in a temporary folder; Encode() runs one encoder
// on a new document and stores it.
class EncodersTest : public ::testing::Test {
 protected:
  // The library has to be started before a database can be opened. A failed ASSERT here makes the
  // test framework skip the test body but still run TearDown().
  void SetUp() override {
    ASSERT_EQ(InitClient(), 0);
    ASSERT_EQ(OpenDatabase(dir_.File("test.kvd").c_str(), &db_), 0);
  }
  // Faults go first, so that one left behind by a test that stopped early cannot hit the closing
  // calls or the next test.
  void TearDown() override {
    client::testing::ClearFaults();
    CloseLogFile();
    CloseDatabase(db_);
    TermClient();
  }

  // Runs the encoder with the list separator `list`; returns its result and
  // leaves the log text in log_.
  ResultCode Encode(Encoder encoder, const std::string& contents, std::uint8_t list = 124) {
    // The list separator is the third entry; the first two keep the same values in each call.
    const std::uint8_t separators[3] = {12, 3, list};
    SetSeparators(separators);
    // The same log name is opened for each call, and the tests compare log_ with the messages of a
    // single call, so opening has to start an empty log.
    EXPECT_EQ(OpenLogFile(dir_.File("test.log").c_str()), kStreamOk);
    HANDLE doc = 0;
    EXPECT_EQ(CreateDocument(db_, &doc), 0);
    // The result is kept for the caller and not checked here. The document is stored even when the
    // encoder failed, so stored documents stay in step with the calls of Encode().
    ResultCode result = encoder(doc, "Field", contents.c_str());
    EXPECT_EQ(UpdateDocument(doc, 0), 0);
    EXPECT_EQ(CloseDocument(doc), 0);
    CloseLogFile();
    // Read only after the log is closed, when its whole text is in the file.
    log_ = testing::ReadFile(dir_.File("test.log"));
    ++stored_;
    return result;
  }

  // The items of every document stored so far, in order.
  std::vector<testing::Document> Stored() {
    // The database is closed and the library stopped before the file is read by other means. Both
    // are started again afterwards, since TearDown() expects an open db_.
    EXPECT_EQ(CloseDatabase(db_), 0);
    TermClient();
    std::vector<testing::Document> docs = testing::ReadDocuments(dir_.File("test.kvd"));
    EXPECT_EQ(InitClient(), 0);
    EXPECT_EQ(OpenDatabase(dir_.File("test.kvd").c_str(), &db_), 0);
    return docs;
  }

  // A member of the fixture outlives TearDown(), so the folder still exists while the database is
  // being closed.
  testing::TempDir dir_;
  HANDLE db_ = 0;
  // Log text of the latest Encode() call. The next call overwrites it, so a test that needs it
  // longer takes a copy, as TimeValues does.
  std::string log_;
  int stored_ = 0;
};

// One encoder call and the single item it has to leave in the document. id only labels the case in
// failure messages; value holds the raw item bytes, which may contain NULs.
struct ValueCase {
  const char* id;
  Encoder encoder;
  std::string contents;
  std::uint8_t list_separator;
  std::uint16_t flags;
  std::uint16_t type;
  std::string value;
};

TEST_F(EncodersTest, StoredValues) {
  // A NUL byte needs a string built with a length: appending the literal "\0" would add nothing.
  const std::string s(1, '\0');
  const double inf = std::numeric_limits<double>::infinity();
  // Line breaks are treated by type: text turns LF into a NUL and keeps CR, rich text does the
  // same with LF but drops CR, lists drop both unless one is the separator, and user ids keep
  // both. In lists, n separators give n + 1 entries, so "|||" becomes four zeros and empty
  // contents one entry. Rich text items carry flags 0, the others 4.
  const std::vector<ValueCase> cases = {
      {"text empty", EncodeText, "", 124, 4, kTypeText, ""},
      {"text line break", EncodeText, "ab\nc", 124, 4, kTypeText, "ab" + s + "c"},
      {"text CR kept", EncodeText, "x\ry", 124, 4, kTypeText, "x\ry"},
      {"text high bytes", EncodeText, "\x80\xff|", 124, 4, kTypeText, "\x80\xff|"},
      {"list empty", EncodeTextList, "", 124, 4, kTypeTextList, TextListBytes({""})},
      {"list empties", EncodeTextList, "red|green||", 124, 4, kTypeTextList,
       TextListBytes({"red", "green", "", ""})},
      {"list leading", EncodeTextList, "|a", 124, 4, kTypeTextList, TextListBytes({"", "a"})},
      {"list line break", EncodeTextList, "ab\ncd|e", 124, 4, kTypeTextList,
       TextListBytes({"abcd", "e"})},
      {"list sep LF", EncodeTextList, "a\nb", 10, 4, kTypeTextList, TextListBytes({"a", "b"})},
      {"list sep CR", EncodeTextList, "a\r\nb", 13, 4, kTypeTextList, TextListBytes({"a", "b"})},
      {"list sep comma", EncodeTextList, "a|b,c", ',', 4, kTypeTextList,
       TextListBytes({"a|b", "c"})},
      {"number", EncodeNumber, "12abc", 124, 4, kTypeNumber, NumberBytes(12)},
      {"number none", EncodeNumber, "abc", 124, 4, kTypeNumber, NumberBytes(0)},
      {"number sign only", EncodeNumber, "-", 124, 4, kTypeNumber, NumberBytes(0)},
      {"number D", EncodeNumber, "1.5D2", 124, 4, kTypeNumber, NumberBytes(150)},
      {"number blanks", EncodeNumber, "\t 7", 124, 4, kTypeNumber, NumberBytes(7)},
      {"number negative", EncodeNumber, "-2.5e-1", 124, 4, kTypeNumber, NumberBytes(-0.25)},
      {"number minus zero", EncodeNumber, "-0", 124, 4, kTypeNumber, NumberBytes(0)},
      {"number huge", EncodeNumber, "1e999", 124, 4, kTypeNumber, NumberBytes(inf)},
      {"number empty", EncodeNumber, "", 124, 4, kTypeNumber, NumberBytes(0)},
      {"numbers empty", EncodeNumberList, "", 124, 4, kTypeNumberList, NumberListBytes({0})},
      {"numbers trailing", EncodeNumberList, "1|2|", 124, 4, kTypeNumberList,
       NumberListBytes({1, 2, 0})},
      {"numbers only separators", EncodeNumberList, "|||", 124, 4, kTypeNumberList,
       NumberListBytes({0, 0, 0, 0})},
      {"numbers line break", EncodeNumberList, "1\r\n2|3", 124, 4, kTypeNumberList,
       NumberListBytes({12, 3})},
      // An entry of more than 49 bytes is converted whole.
      {"numbers long entry", EncodeNumberList,
       "1" + std::string(60, '0') + "|" + std::string(70, ' ') + "2", 124, 4, kTypeNumberList,
       NumberListBytes({1e60, 2})},
      {"numbers long fraction", EncodeNumberList, "0." + std::string(55, '0') + "1", 124, 4,
       kTypeNumberList, NumberListBytes({1e-56})},
      {"rich empty", EncodeRichText, "", 124, 0, kTypeRichText, RichTextBytes("")},
      {"rich line break", EncodeRichText, "ab\nc", 124, 0, kTypeRichText,
       RichTextBytes("ab" + s + "c")},
      {"rich CR dropped", EncodeRichText, "ab\rc", 124, 0, kTypeRichText, RichTextBytes("abc")},
      {"rich CR LF", EncodeRichText, "a\r\nb", 124, 0, kTypeRichText, RichTextBytes("a" + s + "b")},
      {"rich longest", EncodeRichText, std::string(32000, 'r'), 124, 0, kTypeRichText,
       RichTextBytes(std::string(32000, 'r'))},
      {"user empty", EncodeUserId, "", 124, 4, kTypeUserId, UserIdBytes("")},
      {"user", EncodeUserId, "abc", 124, 4, kTypeUserId, UserIdBytes("abc")},
      {"user line break kept", EncodeUserId, "a\nb\r", 124, 4, kTypeUserId, UserIdBytes("a\nb\r")},
      // The encoders share one value buffer: nothing of the longer values
      // above may show in a shorter one.
      {"text after longer", EncodeText, "ab", 124, 4, kTypeText, "ab"},
      {"numbers after longer", EncodeNumberList, "7", 124, 4, kTypeNumberList,
       NumberListBytes({7})},
      {"rich after longer", EncodeRichText, "z", 124, 0, kTypeRichText, RichTextBytes("z")},
  };
  // Each case adds one document, so document i belongs to case i when they are read back. The
  // order of the table matters too: the "after longer" cases need the 32000 bytes of "rich
  // longest" to have gone before.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Encode(c.encoder, c.contents, c.list_separator), kOk);
    // Contents without a number, such as "abc", are no failure either: the result is kOk and
    // nothing is logged.
    EXPECT_EQ(log_, "");
  }
  // Read back once, after the loop, because Stored() closes and reopens the database.
  std::vector<testing::Document> docs = Stored();
  // Must stop the test on a mismatch, as docs[i] below would otherwise run past the end.
  ASSERT_EQ(docs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    // The whole document is compared, so an extra item fails just as a wrong byte does.
    EXPECT_EQ(docs[i],
              (testing::Document{{"Field", cases[i].flags, cases[i].type, cases[i].value}}));
  }
}

// The list splitter hands on entries without line breaks as views of the
// contents and copies only the others: the entries are those of a plain
// byte-by-byte split, for any separator, CR and LF included.
TEST(ListEntriesTest, MatchPlainSplit) {
  // The slow but obvious split that serves as the reference.
  auto plain = [](std::string_view contents, std::uint8_t separator) {
    // Starting with one entry makes empty contents give one empty entry, and a trailing separator
    // an empty last one.
    std::vector<std::string> entries(1);
    for (char c : contents) {
      // Where char is signed, bytes from 128 up would be negative and could not equal an unsigned
      // separator.
      auto b = static_cast<std::uint8_t>(c);
      // The separator is tested before the line breaks, so that CR or LF splits when it is the
      // separator and is dropped only otherwise.
      if (b == separator)
        entries.emplace_back();
      else if (b != '\r' && b != '\n')
        entries.back().push_back(c);
    }
    return entries;
  };
  std::mt19937 rng(7);
  // Mostly letters, so that entries longer than the 16 bytes tested at a
  // time come often, with line breaks and separators at every offset.
  const char alphabet[] = {'a', 'a', 'a', 'a', 'a',  'a',  'a',
                           'a', 'b', '|', ',', '\r', '\n', '\xff'};
  for (int round = 0; round < 2000; ++round) {
    std::string contents;
    // Lengths run from 0 to 69, from empty contents to more than four blocks of 16 bytes.
    for (std::size_t n = rng() % 70; n > 0; --n) contents += alphabet[rng() % sizeof alphabet];
    for (std::uint8_t separator : {'|', ',', '\r', '\n'}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", separator " + std::to_string(separator));
      std::vector<std::string> entries;
      std::string scratch;
      EXPECT_TRUE(encoders_internal::ForEachListEntry(contents, separator, scratch,
                                                      [&](std::string_view e) {
                                                        // The view may point into scratch instead of the
                                                        // contents, so the entry is copied before the next
                                                        // one is built.
                                                        entries.emplace_back(e);
                                                        return true;
                                                      }));
      EXPECT_EQ(entries, plain(contents, separator));
    }
  }
  // Stopped by the callback after the second entry.
  int calls = 0;
  std::string scratch;
  // The second call returns false because 2 < 2 does not hold. The split must then end with false
  // itself and never hand on "c".
  EXPECT_FALSE(encoders_internal::ForEachListEntry("a|b\r\n|c", '|', scratch,
                                                   [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// The number value built apart from its append: the same bytes as the
// encoders store, and how the first entry that is not a number whole fits.
TEST(BuildNumberValueTest, ValueAndFit) {
  using testing::NumberListBytes;
  // BuildNumberValue() takes no separator argument; the list cases rely on the one set here.
  const std::uint8_t separators[3] = {12, 3, '|'};
  SetSeparators(separators);
  const double inf = std::numeric_limits<double>::infinity();
  // The value alone cannot tell blank contents from "N/A", as both store 0; only fit does, with
  // kWhole for the blank ones. In a list the first flawed entry decides: "x|1 2" gives kNotANumber
  // and "1 2|x" kMoreThanANumber, while the value still holds both entries.
  struct Case {
    std::uint16_t type;
    std::string contents;
    NumberFit fit;
    std::string value;
  } cases[] = {
      {kTypeNumber, "12.5", NumberFit::kWhole, NumberBytes(12.5)},
      {kTypeNumber, " -3e2\t", NumberFit::kWhole, NumberBytes(-300)},
      {kTypeNumber, "+.5D1", NumberFit::kWhole, NumberBytes(5)},
      {kTypeNumber, "", NumberFit::kWhole, NumberBytes(0)},
      {kTypeNumber, "  ", NumberFit::kWhole, NumberBytes(0)},
      {kTypeNumber, "-0", NumberFit::kWhole, NumberBytes(0)},
      {kTypeNumber, "1e999", NumberFit::kWhole, NumberBytes(inf)},
      {kTypeNumber, "7 kg", NumberFit::kMoreThanANumber, NumberBytes(7)},
      {kTypeNumber, "1e", NumberFit::kMoreThanANumber, NumberBytes(1)},
      {kTypeNumber, "1.2.3", NumberFit::kMoreThanANumber, NumberBytes(1.2)},
      {kTypeNumber, "N/A", NumberFit::kNotANumber, NumberBytes(0)},
      {kTypeNumber, "-", NumberFit::kNotANumber, NumberBytes(0)},
      {kTypeNumber, "1234567890123456", NumberFit::kWhole, NumberBytes(1234567890123456.0)},
      {kTypeNumberList, "1|2.5|", NumberFit::kWhole, NumberListBytes({1, 2.5, 0})},
      {kTypeNumberList, "", NumberFit::kWhole, NumberListBytes({0})},
      {kTypeNumberList, "1\n2|3", NumberFit::kWhole, NumberListBytes({12, 3})},
      {kTypeNumberList, "x|1 2", NumberFit::kNotANumber, NumberListBytes({0, 1})},
      {kTypeNumberList, "1 2|x", NumberFit::kMoreThanANumber, NumberListBytes({1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Starts with a value other than kWhole, so the cases that expect kWhole prove that the call
    // sets it.
    NumberFit fit = NumberFit::kNotANumber;
    std::span<const std::uint8_t> value = BuildNumberValue(c.type, c.contents, &fit);
    EXPECT_EQ(fit, c.fit);
    // A span owns no bytes, so they are copied out and compared before the next call.
    EXPECT_EQ(std::string(value.begin(), value.end()), c.value);
  }
}

TEST(RichTextHeadTest, Layout) {
  // Left uninitialised: the zeros expected in the middle have to be written by WriteRichTextHead()
  // itself.
  std::uint8_t head[kRichTextHeadSize];
  WriteRichTextHead(head, 3);
  const std::uint8_t start[] = {0x82, 0xFF, 70,   0,    1, 0, 0,    0,    0, 0, 0,    0,
                                0,    0,    0xA0, 0x05, 0, 0, 0xA0, 0x05, 0, 0, 0xD0, 0x02};
  const std::uint8_t end[] = {0x81, 2, 0x83, 4, 1, 0, 0x85, 0xFF, 11, 0, 0x01, 0x00, 0x00, 0x0A};
  std::string expected(start, start + sizeof start);
  expected += std::string(70 - sizeof start, '\0');  // offsets 24 to 69
  expected += std::string(end, end + sizeof end);
  // 24 start bytes, 46 zeros and 14 end bytes make 84, which kRichTextHeadSize has to equal.
  ASSERT_EQ(expected.size(), kRichTextHeadSize);
  EXPECT_EQ(std::string(head, head + sizeof head), expected);
}

TEST_F(EncodersTest, TimeValues) {
  const std::string good = "2024-01-15 10:30:00";
  const std::string bad = "no such day";
  // Both texts are tried out first, so that a change in what the library accepts as a time shows
  // here and not as a puzzling encoder failure below.
  ASSERT_TRUE(testing::TimeAccepted(good));
  ASSERT_FALSE(testing::TimeAccepted(bad));
  // Time constant 0 is what the encoders store for a refused text; its 8 bytes are kept for
  // comparison with the stored items.
  TimeValue none{};
  SetTimeConstant(0, &none);
  const std::string constant(reinterpret_cast<const char*>(none.bytes), 8);

  EXPECT_EQ(Encode(EncodeTime, good), kOk);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(Encode(EncodeTime, ""), kOk);  // empty text: the library's "no time"
  EXPECT_EQ(log_, "");
  EXPECT_EQ(Encode(EncodeTime, bad), kOk);
  // Kept because each further Encode() replaces log_; the list case below must log exactly the
  // same text.
  std::string warning = log_;
  EXPECT_EQ(warning.substr(0, 11), "\r\nWARNING: ");
  // The line break that opens the diagnostic is one of the three, so a second diagnostic would
  // raise the count.
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 3);  // one diagnostic
  // Three entries, the second refused: one warning, the second the constant.
  EXPECT_EQ(Encode(EncodeTimeList, good + "|" + bad + "|" + good), kOk);
  EXPECT_EQ(log_, warning);
  // The line break is dropped and the trailing separator adds an empty second entry, which is
  // stored as "no time" without a warning.
  EXPECT_EQ(Encode(EncodeTimeList, good + "\r\n|"), kOk);
  EXPECT_EQ(log_, "");

  std::vector<testing::Document> docs = Stored();
  ASSERT_EQ(docs.size(), 5u);
  EXPECT_EQ(docs[0], (testing::Document{{"Field", 4, kTypeTime, TimeBytes(good)}}));
  EXPECT_EQ(docs[1], (testing::Document{{"Field", 4, kTypeTime, TimeBytes("")}}));
  EXPECT_EQ(docs[2], (testing::Document{{"Field", 4, kTypeTime, constant}}));
  std::string list = TimeListBytes({good, bad, good});
  // A list of three times takes 4 bytes in front and 8 for each entry: 4 + 3 * 8 = 28. The second
  // entry therefore starts at 4 + 8 = 12.
  EXPECT_EQ(list.size(), 28u);
  EXPECT_EQ(list.substr(12, 8), constant);
  EXPECT_EQ(docs[3], (testing::Document{{"Field", 4, kTypeTimeList, list}}));
  EXPECT_EQ(docs[4], (testing::Document{{"Field", 4, kTypeTimeList, TimeListBytes({good, ""})}}));
}

// A refusal of the library gives exactly one "ERROR" with its status text,
// result 90, and no item.
TEST_F(EncodersTest, LibraryRefusals) {
  using client::testing::Op;
  // The same status goes to the fault hook and into the expected text, so the log has to carry the
  // status that the library returned.
  constexpr STATUS kRefused = 0x0123;
  const std::string error = testing::Error(testing::StatusText(kRefused), 0, 0);
  // nth selects which call of op is refused: with "a|b|c", 1 fails on the first list entry and 3
  // on the last, after two were added.
  struct {
    const char* id;
    Encoder encoder;
    Op op;
    int nth;
    std::string contents;
  } cases[] = {
      {"text", EncodeText, Op::AppendItem, 1, "a"},
      {"list append", EncodeTextList, Op::AppendItem, 1, "a|b"},
      {"list create", EncodeTextList, Op::CreateTextList, 1, "a|b"},
      {"list first entry", EncodeTextList, Op::AddTextListEntry, 1, "a|b|c"},
      {"list last entry", EncodeTextList, Op::AddTextListEntry, 3, "a|b|c"},
      {"number", EncodeNumber, Op::AppendItem, 1, "1"},
      {"numbers", EncodeNumberList, Op::AppendItem, 1, "1|2"},
      {"time", EncodeTime, Op::AppendItem, 1, "2024-01-15 10:30:00"},
      {"times", EncodeTimeList, Op::AppendItem, 1, "2024-01-15 10:30:00"},
      {"rich", EncodeRichText, Op::AppendItem, 1, "a"},
      {"user", EncodeUserId, Op::AppendItem, 1, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    client::testing::FailCall(c.op, kRefused, c.nth);
    EXPECT_EQ(Encode(c.encoder, c.contents), kClientFailed);
    EXPECT_EQ(log_, error);
    // Cleared within the loop, so that no fault carries over into the next case.
    client::testing::ClearFaults();
  }
  // A refused time conversion is no failure: a warning and time constant 0.
  client::testing::FailCall(Op::TextToTime, kRefused, 2);
  // The second conversion is that of "2024-01-16"; the entries on either side keep their own
  // times.
  EXPECT_EQ(Encode(EncodeTimeList, "2024-01-15|2024-01-16|2024-01-17"), kOk);
  EXPECT_EQ(log_, testing::Warning(testing::StatusText(kRefused), 0, 0));

  std::vector<testing::Document> docs = Stored();
  // One document for each refused case and one for the time list after the loop.
  ASSERT_EQ(docs.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(docs[i], testing::Document{});
  // "x" is no time, so TimeListBytes() puts time constant 0 in its place, the same bytes the
  // encoder stores for the refused middle entry.
  EXPECT_EQ(docs.back(), (testing::Document{{"Field", 4, kTypeTimeList,
                                             TimeListBytes({"2024-01-15", "x", "2024-01-17"})}}));
}

}  // namespace
}  // namespace rex
