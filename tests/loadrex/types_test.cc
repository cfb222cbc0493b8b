// Field types through the program: one record of each of the eight types,
// the contents limit of each type (at the limit and one byte past it), and
// separators chosen on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/decimal.h"
#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

// Both times are 19 characters long, and ContentsLimits relies on that: with its '|' an entry
// takes 20 bytes, so the 2000-byte list limit falls exactly after the hundredth separator.
const std::string kTime1 = "2024-01-15 10:30:00";
const std::string kTime2 = "1999-12-31 23:59:59";

// GoogleTest runs TEST_P bodies only through an instantiation like this one, so each test of
// ImportOnBackend in this file runs once for every parameter that REX_BACKENDS yields.
INSTANTIATE_TEST_SUITE_P(Backends, ImportOnBackend, REX_BACKENDS);

TEST_P(ImportOnBackend, OneFieldOfEachType) {
  // The expected log below holds no time warning, so a time text that is refused stops the test
  // here rather than showing up as a puzzling log difference.
  ASSERT_TRUE(TimeAccepted(kTime1));
  ASSERT_TRUE(TimeAccepted(kTime2));
  // The Scores literal is split before its contents because an octal escape takes up to three
  // digits: "\31" would be one character, not a separator followed by '1'. Adjacent literals join
  // before any + is applied.
  const std::string text =
      "Subject\3TEXT\3Hello\r\nworld\3\r\n"
      "Tags\3TEXT_LIST\3red|green||\3\r\n"
      "Amount\3NUMBER\3 -12.5e1xyz\3\r\n"
      "Scores\3NUMBER_LIST\3"
      "1|2.5|\3\r\n"
      "When\3TIME\3" +
      kTime1 +
      "\3\r\n"
      "Dates\3TIME_LIST\3" +
      kTime1 + "|" + kTime2 +
      "\3\r\n"
      "Body\3RICH_TEXT\3ab\r\nc\3\r\n"
      "Owner\3USER_ID\3CN=Ann/O=Example\3\r\n"
      "\f\r\n";
  Imported got = Import(text);
  // A warning alone leaves the exit code at 0.
  EXPECT_EQ(got.exit_code, 0);
  // The number's trailing "xyz" is ignored, with a word.
  EXPECT_EQ(got.log, Warning("Field Amount holds more than a number; the rest is ignored.", 4, 81));
  EXPECT_EQ(got.printed, "");
  const std::string nul(1, '\0');
  // In the expected values a line break inside text is a NUL, empty list entries are kept, the
  // empty number counts as 0, and -12.5e1 is -125. RICH_TEXT is the one type here whose flags are
  // 0 instead of 4.
  EXPECT_EQ(got.documents, (std::vector<Document>{{
                               {"Subject", 4, kTypeText, "Hello" + nul + "world"},
                               {"Tags", 4, kTypeTextList, TextListBytes({"red", "green", "", ""})},
                               {"Amount", 4, kTypeNumber, NumberBytes(-125)},
                               {"Scores", 4, kTypeNumberList, NumberListBytes({1, 2.5, 0})},
                               {"When", 4, kTypeTime, TimeBytes(kTime1)},
                               {"Dates", 4, kTypeTimeList, TimeListBytes({kTime1, kTime2})},
                               {"Body", 0, kTypeRichText, RichTextBytes("ab" + nul + "c")},
                               {"Owner", 4, kTypeUserId, UserIdBytes("CN=Ann/O=Example")},
                           }}));
}

// Splits list contents at '|' (no line breaks in these fixtures).
std::vector<std::string> Entries(const std::string& contents) {
  // Starting with one empty entry makes n separators give n + 1 entries: "red|green||" would give
  // four, the last two empty, and empty contents give one empty entry.
  std::vector<std::string> entries(1);
  for (char c : contents) {
    if (c == '|')
      entries.emplace_back();
    else
      entries.back() += c;
  }
  return entries;
}

struct LimitCase {
  const char* keyword;
  std::size_t limit;
  char fill;            // contents: `fill` repeated, ...
  std::string pattern;  // ... or `pattern` repeated, cut to the length
  // 0 marks a keyword that the import does not support: nothing is stored for it, and the test
  // expects extra warnings.
  std::uint16_t type;
  std::uint16_t flags;
};

std::string Contents(const LimitCase& c, std::size_t length) {
  // A non-empty pattern takes precedence, so the table leaves `fill` at 0 in those cases.
  if (c.pattern.empty()) return std::string(length, c.fill);
  std::string s;
  while (s.size() < length) s += c.pattern;
  // The loop may overshoot, so the cut can fall inside a pattern: "1000" cut to 50 bytes is twelve
  // whole copies and "10".
  return s.substr(0, length);
}

// The stored value of a field whose contents reach the encoder as `text`.
std::string ValueOf(const LimitCase& c, const std::string& text) {
  switch (c.type) {
    case kTypeText: return text;
    case kTypeTextList: return TextListBytes(Entries(text));
    case kTypeNumber: return NumberBytes(DecimalToDouble(text));
    case kTypeNumberList: {
      std::vector<double> values;
      for (const std::string& e : Entries(text)) values.push_back(DecimalToDouble(e));
      return NumberListBytes(values);
    }
    case kTypeTime: return TimeBytes(text);
    case kTypeTimeList: return TimeListBytes(Entries(text));
    case kTypeRichText: return RichTextBytes(text);
    case kTypeUserId: return UserIdBytes(text);
  }
  // Reached only for type 0, which has no stored form; ContentsLimits does not ask for a value
  // then.
  return {};
}

// Warnings that the time encoders give for `text`, at the position `byte`.
std::string TimeWarnings(const LimitCase& c, const std::string& text, long byte) {
  std::vector<std::string> entries;
  if (c.type == kTypeTime) entries = {text};
  if (c.type == kTypeTimeList) entries = Entries(text);
  std::string log;
  // Each refused entry gives its own warning, in list order, all at the same position, because the
  // entries are encoded only after the whole field has been read. For other types the list is
  // empty and so is the result.
  for (const std::string& e : entries) {
    TimeValue t{};
    const char* p = e.data();
    STATUS s = TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(e.size()), &t);
    if (s != 0) log += Warning(StatusText(s), 1, byte);
  }
  return log;
}

TEST_P(ImportOnBackend, ContentsLimits) {
  // At the limit, "ab|" and the time list end in a separator, so a last empty entry follows, while
  // "12|" is cut after "12" and has none. The expected values and warnings come from the same cut
  // text, so both forms are covered.
  const std::vector<LimitCase> cases = {
      {"TEXT", 6000, 't', "", kTypeText, 4},
      {"TEXT_LIST", 6000, 0, "ab|", kTypeTextList, 4},
      {"NUMBER", 50, 0, "1000", kTypeNumber, 4},  // 1e49; one byte more would make it 1e50
      {"NUMBER_LIST", 2000, 0, "12|", kTypeNumberList, 4},
      {"TIME", 50, 0, kTime1 + "  ", kTypeTime, 4},
      {"TIME_LIST", 2000, 0, kTime1 + "|", kTypeTimeList, 4},
      {"RICH_TEXT", 32000, 'r', "", kTypeRichText, 0},
      {"USER_ID", 100, 'u', "", kTypeUserId, 4},
      {"MEMO", 1000, 'm', "", 0, 0},
  };
  for (const LimitCase& c : cases) {
    // Extra 7 shows that the warning comes once, at the first byte past the limit, however many
    // bytes are dropped.
    for (std::size_t extra : {0, 1, 7}) {
      SCOPED_TRACE(std::string(c.keyword) + " + " + std::to_string(extra));
      const std::string head = "f\3" + std::string(c.keyword) + "\3";
      const std::string contents = Contents(c, c.limit + extra);
      Imported got = Import(head + contents + "\3\n\f\n");
      const std::string kept = contents.substr(0, c.limit);
      // The 2 is the closing separator plus one for counting from 1. For TEXT the head is 7 bytes,
      // so with 7 extra bytes the truncation warning stands at 6009 and the field ends at 6016.
      long after_contents = static_cast<long>(head.size() + contents.size() + 2);
      std::string log;
      if (extra > 0)
        log += Warning("Field contents too long; truncated.", 1,
                       static_cast<long>(head.size() + c.limit + 2));
      if (c.type == 0) {
        log +=
            Warning("Unsupported data type for field f, not written to output.", 1, after_contents);
        // The skipped field was the record's only one, so the record counts as empty. The LF and
        // the form feed after the field move the position on by 2 and the line to 2.
        log += Warning("An input record contains no fields.", 2, after_contents + 2);
      }
      // Added last because truncation is noticed while reading, before the kept text is encoded as
      // a time.
      log += TimeWarnings(c, kept, after_contents);
      EXPECT_EQ(got.exit_code, 0);
      EXPECT_EQ(got.log, log);
      if (c.type == 0) {
        EXPECT_EQ(got.documents, std::vector<Document>{});
      } else {
        EXPECT_EQ(got.documents,
                  (std::vector<Document>{{{"f", c.flags, c.type, ValueOf(c, kept)}}}));
      }
    }
  }
}

TEST_P(ImportOnBackend, SeparatorsFromOptions) {
  struct {
    const char* id;
    // Options not given keep the defaults: record 12, field 3, list 124. Numbers outside a byte
    // wrap modulo 256, so 268, -253 and +380 select those same three values.
    std::vector<std::string> options;
    std::string input;
    int exit_code;
    std::string log;
    // May be non-empty even with exit code 1: records completed before the error stay stored,
    // while the record in which it occurs is dropped.
    std::vector<Document> documents;
  } cases[] = {
      {"tab, comma and 30",
       {"/rs=30", "/fs=9", "/ls=44"},
       "a\tTEXT_LIST\tx,y|z\t\n\x1e\nb\tTEXT\t\f\x03\t\n\x1e\n",
       0,
       "",
       {{{"a", 4, kTypeTextList, TextListBytes({"x", "y|z"})}}, {Text("b", "\f\x03")}}},
      {"numbers past 255 and below 0",
       {"/rs=268", "/fs=-253", "/ls=+380"},
       "a\3NUMBER_LIST\0031|2|3\3\n\f\n",
       0,
       "",
       {{{"a", 4, kTypeNumberList, NumberListBytes({1, 2, 3})}}}},
      // With a record separator of LF, the second of two LFs ends the
      // record, and one more line break must come before the next record.
      {"record separator 10",
       {"/rs=10"},
       "a\3TEXT\3x\3\n\n\nb\3TEXT\3y\3\n\n",
       0,
       "",
       {{Text("a", "x")}, {Text("b", "y")}}},
      {"record separator 10, no line break before the next record",
       {"/rs=10"},
       "a\3TEXT\3x\3\n\nb\3TEXT\3y\3\n\n",
       1,
       Error("Extra characters after valid line of input.", 3, 13),
       {{Text("a", "x")}}},
      {"record separator 10 in contents",
       {"/rs=10"},
       "a\3TEXT\3x\ny\3\n\n",
       1,
       Error("End-of-record in field contents.", 2, 10),
       {}},
      // A CR LF pair arrives as one LF: only a lone CR is a CR.
      {"record separator 13", {"/rs=13"}, "a\3TEXT\3x\3\n\r\r\n", 0, "", {{Text("a", "x")}}},
      {"field separator 10", {"/fs=10"}, "a\nTEXT\nx\n\n\f\n", 0, "", {{Text("a", "x")}}},
      {"list separator 10",
       {"/ls=10"},
       "a\3TEXT_LIST\3x\r\ny\ny|z\3\n\f\n",
       0,
       "",
       {{{"a", 4, kTypeTextList, TextListBytes({"x", "y", "y|z"})}}}},
      {"the default field separator is data",
       {"/fs=9"},
       "a\tTEXT\tx\3y\t\n\f\n",
       0,
       "",
       {{Text("a", "x\3y")}}},
      // Separators that keywords can hold end the keyword where they stand.
      {"field separator X",
       {"/fs=88"},
       "aXTEXTXxX\n\f\n",
       1,
       Warning("Unsupported data type for field a, not written to output.", 1, 8) +
           Error("Extra characters after valid line of input.", 1, 9),
       {}},
      {"field separator _",
       {"/fs=95"},
       "a_USER_ID_x_\n\f\n",
       1,
       Warning("Unsupported data type for field a, not written to output.", 1, 11) +
           Error("Extra characters after valid line of input.", 1, 12),
       {}},
      {"record separator T",
       {"/rs=84"},
       "a\3TEXT\3x\3\n\f\n",
       1,
       Error("End-of-record in field type.", 1, 4),
       {}},
      {"equal field and record separators",
       {"/fs=12"},
       "a\fTEXT\fx\f\n\f\n",
       1,
       Error("End-of-record in field name.", 1, 3),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Imported got = Import(c.input, c.options);
    EXPECT_EQ(got.exit_code, c.exit_code);
    EXPECT_EQ(got.log, c.log);
    EXPECT_EQ(got.documents, c.documents);
  }
}

}  // namespace
}  // namespace rex::testing
