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

}  // namespace

std::uint16_t CapitalKeywordAt(std::string_view text, char end, std::size_t* length) {
  // The table is a constant: the loop unrolls into a first-byte test and a
  // compare of constant length per keyword. Each keyword is compared whole
  // with the byte behind it, so TEXT does not match TEXT_LIST.
  if (text.empty()) return 0;
  for (const Keyword& k : kKeywords) {
    if (text[0] == k.text[0] && text.size() > k.length &&
        std::memcmp(text.data(), k.text, k.length) == 0 && text[k.length] == end) {
      *length = k.length;
      return k.type;
    }
  }
  return 0;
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
