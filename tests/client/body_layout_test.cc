// The value readers of client/body_layout.h through every path that reads a
// value: ItemToText's rendering, the formula's item values and its direct
// comparisons. One table of whole and damaged values: each path must tell
// them apart the same way (a damaged value renders what is whole, is an
// error value to the formula, and is left by the direct comparison to the
// general path), and no path reads past the end of any prefix of any of
// them (the sanitizer build sees every read).
#include "client/body_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/formula/ast.h"
#include "client/formula/item_compare.h"
#include "client/formula/item_value.h"
#include "client/render.h"

namespace client {
namespace {

using namespace std::string_literals;

std::string U16(unsigned v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string F64(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}
// A rich-text value as the importer writes it: three format records, then
// the 0x85 record with its text.
std::string Rich(const std::string& text) {
  std::string v = "\x82\xFF"s + U16(70) + std::string(66, '\0') + "\x81\x02" + "\x83\x04" + U16(1);
  return v + "\x85\xFF" + U16(static_cast<unsigned>(text.size() + 8)) + "\x01\x00\x00\x0A"s + text;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Render(std::uint16_t type, const std::vector<std::uint8_t>& value) {
  char text[200];
  std::size_t n = RenderValue(type, value, text, sizeof text, '|');
  return std::string(text, n);
}

formula::Value ToValue(std::uint16_t type, const std::vector<std::uint8_t>& value) {
  return formula::ItemToValue({type, value.data(), value.size()});
}

// Whether the direct comparison with a literal of the value's kind decides.
bool CompareDecides(std::uint16_t type, const std::vector<std::uint8_t>& value) {
  formula::Node literal;
  if (type == kTypeNumberList || type == kTypeNumber) {
    literal.kind = formula::NodeKind::kNumber;
    literal.number = 1;
  } else if (type == kTypeTimeList || type == kTypeTime) {
    literal.kind = formula::NodeKind::kTime;
  } else {
    literal.kind = formula::NodeKind::kText;
    literal.text = "a";
  }
  formula::ItemRef item{type, value.data(), value.size()};
  bool result = false;
  return formula::CompareItemWithLiteral(formula::Op::kEq, &item, literal, true, &result);
}

struct Case {
  const char* why;
  std::uint16_t type;
  std::string value;
  bool damaged;      // an error value to the formula
  std::string text;  // as ItemToText renders it
};

const Case kCases[] = {
    {"number list", kTypeNumberList, U16(2) + U16(0) + F64(1) + F64(2.5), false, "1|2.5"},
    {"empty number list", kTypeNumberList, U16(0) + U16(0), false, ""},
    {"count beyond the entries", kTypeNumberList, U16(3) + U16(0) + F64(7), true, "7"},
    {"bytes after the entries", kTypeNumberList, U16(1) + U16(0) + F64(7) + "xx", true, "7"},
    {"part of an entry", kTypeNumberList, U16(1) + U16(0) + "1234", true, ""},
    {"no room for the head", kTypeNumberList, "\x01", true, ""},
    {"time list of no time", kTypeTimeList, U16(1) + U16(0) + std::string(8, '\0'), false, ""},
    {"time list count beyond", kTypeTimeList, U16(2) + U16(0) + std::string(8, '\0'), true, ""},
    {"text list", kTypeTextList, U16(2) + U16(1) + "a" + U16(2) + "bc", false, "a|bc"},
    {"empty text list", kTypeTextList, U16(0), false, ""},
    {"entry past the end", kTypeTextList, U16(2) + U16(1) + "a" + U16(5) + "bc", true, "a"},
    {"fewer entries than counted", kTypeTextList, U16(3) + U16(1) + "a", true, "a"},
    {"text list too short", kTypeTextList, "\x01", true, ""},
    {"rich text", kTypeRichText, Rich("hi"), false, "hi"},
    {"rich text of two records", kTypeRichText, Rich("one") + Rich("two"), false, "onetwo"},
    {"record past the end", kTypeRichText, Rich("one") + Rich("two").substr(0, 84), true, "one"},
    {"one byte after the records", kTypeRichText, Rich("x") + "\x85", true, "x"},
    {"record of length 0", kTypeRichText, "\x85\x00"s, true, ""},
    {"text record without its head", kTypeRichText, "\x85\x04\x01\x00"s + Rich("y"), true, "y"},
    {"number", kTypeNumber, F64(1.5), false, "1.5"},
    {"number too short", kTypeNumber, "1234567", true, ""},
    {"user id", kTypeUserId, "abc" + std::string(8, '\0'), false, "abc"},
    {"user id too short", kTypeUserId, "abc", true, ""},
};

TEST(ValueLayout, EveryPathTellsDamagedValuesApartAlike) {
  for (const Case& c : kCases) {
    std::vector<std::uint8_t> value = Bytes(c.value);
    EXPECT_EQ(Render(c.type, value), c.text) << c.why;
    EXPECT_EQ(ToValue(c.type, value).is_error(), c.damaged) << c.why;
    // The direct comparison decides a whole value; a damaged one it leaves
    // to the general path, which makes it an error.
    if (c.type != kTypeRichText && c.type != kTypeUserId) {
      EXPECT_EQ(CompareDecides(c.type, value), !c.damaged) << c.why;
    }
  }
}

TEST(ValueLayout, NoPathReadsPastAValue) {
  for (const Case& c : kCases) {
    for (std::size_t n = 0; n <= c.value.size(); ++n) {
      // A copy of exactly n bytes, so that the sanitizer sees a read past it.
      std::vector<std::uint8_t> cut(c.value.begin(),
                                    c.value.begin() + static_cast<std::ptrdiff_t>(n));
      Render(c.type, cut);
      ToValue(c.type, cut);
      CompareDecides(c.type, cut);
    }
  }
}

TEST(ValueLayout, ReadersGiveTheirStatus) {
  FixedList list;
  std::vector<std::uint8_t> whole = Bytes(U16(2) + U16(0) + F64(1) + F64(2));
  EXPECT_EQ(ReadFixedList(whole, &list), kStatusOk);
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(list.entries, whole.data() + kFixedListHead);
  std::vector<std::uint8_t> counted_more = Bytes(U16(5) + U16(0) + F64(1) + F64(2));
  EXPECT_EQ(ReadFixedList(counted_more, &list), kStatusDocumentCorrupt);
  EXPECT_EQ(list.count, 2u);  // the entries that are there

  std::vector<std::uint8_t> texts = Bytes(U16(2) + U16(1) + "a" + U16(9) + "b");
  TextListReader reader(texts);
  std::string_view entry;
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_EQ(entry, "a");
  EXPECT_FALSE(reader.Next(&entry));
  EXPECT_EQ(reader.count(), 2u);
  EXPECT_EQ(reader.status(), kStatusDocumentCorrupt);

  std::vector<std::uint8_t> rich = Bytes(Rich("t"));
  RichTextReader records(rich);
  RichTextRecord record;
  std::vector<std::uint8_t> signatures;
  while (records.Next(&record)) signatures.push_back(record.signature);
  EXPECT_EQ(records.status(), kStatusOk);
  EXPECT_EQ(signatures, (std::vector<std::uint8_t>{0x82, 0x81, 0x83, 0x85}));
  std::span<const std::uint8_t> text;
  ASSERT_TRUE(RichTextRecordText(record, &text));
  EXPECT_EQ(std::string(text.begin(), text.end()), "t");
}

}  // namespace
}  // namespace client
