// The type keyword table and its two look-ups.
#include "core/keywords.h"

#include <cstring>

#include "client/api.h"
#include "client/ascii_case.h"

namespace rex {
namespace {

struct Keyword {
  const char* text;
  std::uint16_t type;
  std::size_t length;
};

// In the order in which keywords are compared.
constexpr Keyword kKeywords[] = {
    {"TEXT", kTypeText, 4},          {"TEXT_LIST", kTypeTextList, 9},
    {"NUMBER", kTypeNumber, 6},      {"NUMBER_LIST", kTypeNumberList, 11},
    {"TIME", kTypeTime, 4},          {"TIME_LIST", kTypeTimeList, 9},
    {"RICH_TEXT", kTypeRichText, 9}, {"USER_ID", kTypeUserId, 7},
};

// True when `text` holds the keyword and `end` right behind it. The length
// is a constant, so the comparison is a few word compares.
template <std::size_t N>
bool KeywordThenEnd(std::string_view text, const char (&keyword)[N], char end) {
  constexpr std::size_t n = N - 1;
  return text.size() > n && std::memcmp(text.data(), keyword, n) == 0 && text[n] == end;
}

std::uint16_t Matched(std::size_t keyword_length, std::uint16_t type, std::size_t* length) {
  *length = keyword_length;
  return type;
}

}  // namespace

std::uint16_t CapitalKeywordAt(std::string_view text, char end, std::size_t* length) {
  if (text.empty()) return 0;
  // The first byte picks the keywords that can match; each is compared
  // whole with the byte behind it, so TEXT does not match TEXT_LIST.
  switch (text[0]) {
    case 'T':
      if (KeywordThenEnd(text, "TEXT", end)) return Matched(4, kTypeText, length);
      if (KeywordThenEnd(text, "TEXT_LIST", end)) return Matched(9, kTypeTextList, length);
      if (KeywordThenEnd(text, "TIME", end)) return Matched(4, kTypeTime, length);
      if (KeywordThenEnd(text, "TIME_LIST", end)) return Matched(9, kTypeTimeList, length);
      return 0;
    case 'N':
      if (KeywordThenEnd(text, "NUMBER", end)) return Matched(6, kTypeNumber, length);
      if (KeywordThenEnd(text, "NUMBER_LIST", end)) return Matched(11, kTypeNumberList, length);
      return 0;
    case 'R':
      if (KeywordThenEnd(text, "RICH_TEXT", end)) return Matched(9, kTypeRichText, length);
      return 0;
    case 'U':
      if (KeywordThenEnd(text, "USER_ID", end)) return Matched(7, kTypeUserId, length);
      return 0;
    default: return 0;
  }
}

std::uint16_t KeywordToType(std::string_view keyword) {
  // Only a keyword of the same length can match; each byte is folded once,
  // into a copy as long as the longest keyword, and then compared whole.
  constexpr std::size_t kLongest = 11;
  if (keyword.empty() || keyword.size() > kLongest) return 0;
  char folded[kLongest];
  for (std::size_t i = 0; i < keyword.size(); ++i) folded[i] = client::ToAsciiUpper(keyword[i]);
  for (const Keyword& k : kKeywords)
    if (k.length == keyword.size() && std::memcmp(folded, k.text, k.length) == 0) return k.type;
  return 0;
}

std::uint16_t KeywordToType(const char* keyword) {
  if (keyword == nullptr) return 0;
  return KeywordToType(std::string_view(keyword));
}

const char* KeywordOfType(std::uint16_t type, std::size_t* length) {
  for (const Keyword& k : kKeywords) {
    if (k.type == type) {
      *length = k.length;
      return k.text;
    }
  }
  return nullptr;
}

}  // namespace rex
