// Separators and the type keyword table.
#include "core/keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/separators.h"

namespace rex {
namespace {

TEST(Separators, ZeroBeforeSetThenAsGiven) {
  EXPECT_EQ(RecordSeparator(), 0);
  EXPECT_EQ(FieldSeparator(), 0);
  EXPECT_EQ(ListSeparator(), 0);
  const std::uint8_t tens[3] = {10, 10, 10};
  SetSeparators(tens);
  EXPECT_EQ(RecordSeparator(), 10);
  EXPECT_EQ(FieldSeparator(), 10);
  EXPECT_EQ(ListSeparator(), 10);
  const std::uint8_t defaults[3] = {12, 3, 124};
  SetSeparators(defaults);
  EXPECT_EQ(RecordSeparator(), 12);
  EXPECT_EQ(FieldSeparator(), 3);
  EXPECT_EQ(ListSeparator(), 124);
}

TEST(Keywords, KeywordToType) {
  struct Case {
    const char* keyword;
    std::uint16_t type;
  } cases[] = {
      {"TEXT", 0x0500},
      {"text", 0x0500},
      {"Text_List", 0x0501},
      {"NUMBER", 0x0300},
      {"number_list", 0x0301},
      {"TIME", 0x0400},
      {"TIME_LIST", 0x0401},
      {"rich_text", 0x0001},
      {"USER_ID", 0x0700},
      {"TEXT ", 0},
      {"TEXTLIST", 0},
      {"TEXT_LISTS", 0},
      {"NUM", 0},
      {"", 0},
      {"UNKNOWN", 0},
      {"MEMO", 0},
      {"T\xC9XT", 0},
      {"TEXT\x00"
       "X",
       0x0500},
      {"TEXT-LIST", 0},
      {"user_Id", 0x0700},
  };
  for (const Case& c : cases) EXPECT_EQ(KeywordToType(c.keyword), c.type) << c.keyword;
}

// The length-taking form reads exactly the bytes it is given, wherever they
// lie: a keyword inside a longer text, and a NUL byte that counts as a byte.
TEST(Keywords, KeywordToTypeOfAView) {
  using namespace std::string_view_literals;
  EXPECT_EQ(KeywordToType("TEXT_LIST|"sv.substr(0, 4)), 0x0500);
  EXPECT_EQ(KeywordToType("Number_List\x03"sv.substr(0, 11)), 0x0301);
  EXPECT_EQ(KeywordToType("TEXT\0"sv), 0);
  EXPECT_EQ(KeywordToType("NUMBER_LISTS"sv), 0);
  EXPECT_EQ(KeywordToType(std::string_view()), 0);
}

// A keyword in capitals at the start of a text, matched only with the end
// byte right behind it; anything else is left to KeywordToType.
TEST(Keywords, CapitalKeywordAt) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::uint16_t type;
    std::size_t length;
  } cases[] = {
      {"TEXT\3x"sv, 0x0500, 4},
      {"TEXT_LIST\3"sv, 0x0501, 9},
      {"NUMBER\3"sv, 0x0300, 6},
      {"NUMBER_LIST\3"sv, 0x0301, 11},
      {"TIME\3"sv, 0x0400, 4},
      {"TIME_LIST\3\3"sv, 0x0401, 9},
      {"RICH_TEXT\3"sv, 0x0001, 9},
      {"USER_ID\3"sv, 0x0700, 7},
      {"TEXT"sv, 0, 0},
      {"TEXT_\3"sv, 0, 0},
      {"TEXT_LISTS\3"sv, 0, 0},
      {"Text\3"sv, 0, 0},
      {"NUMBER_LIST"sv, 0, 0},
      {"TIME \3"sv, 0, 0},
      {"\3"sv, 0, 0},
      {""sv, 0, 0},
      {"MEMO\3"sv, 0, 0},
      {"USER_I\3"sv, 0, 0},
  };
  for (const Case& c : cases) {
    std::size_t length = 99;
    EXPECT_EQ(CapitalKeywordAt(c.text, '\3', &length), c.type) << c.text;
    EXPECT_EQ(length, c.type == 0 ? 99u : c.length) << c.text;
  }
}

// The keyword written for each type (upper case, as the file carries it),
// read back as that type; a code outside the table has none.
TEST(Keywords, KeywordOfType) {
  struct Case {
    std::uint16_t type;
    const char* keyword;
  } cases[] = {
      {0x0500, "TEXT"},  {0x0501, "TEXT_LIST"}, {0x0300, "NUMBER"},    {0x0301, "NUMBER_LIST"},
      {0x0400, "TIME"},  {0x0401, "TIME_LIST"}, {0x0001, "RICH_TEXT"}, {0x0700, "USER_ID"},
      {0x0302, nullptr}, {0x0000, nullptr},     {0x0005, nullptr},     {0xFFFF, nullptr},
  };
  for (const Case& c : cases) {
    std::size_t length = 99;
    const char* keyword = KeywordOfType(c.type, &length);
    if (c.keyword == nullptr) {
      EXPECT_EQ(keyword, nullptr) << c.type;
      EXPECT_EQ(length, 99u) << c.type;
      continue;
    }
    ASSERT_NE(keyword, nullptr) << c.type;
    EXPECT_EQ(std::string(keyword, length), c.keyword) << c.type;
    EXPECT_EQ(keyword[length], '\0') << c.type;
    EXPECT_EQ(KeywordToType(keyword), c.type) << c.type;
  }
}

}  // namespace
}  // namespace rex
