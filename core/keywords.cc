// The type keyword table and its two look-ups.
#include "core/keywords.h"

#include <cstring>

#include "client/api.h"

namespace rex {
namespace {

struct Keyword {
  const char* text;
  std::uint16_t type;
  std::size_t length;
};

// In the order in which keywords are compared.
constexpr Keyword kKeywords[] = {
    {"TEXT", kTypeText, 4},           {"TEXT_LIST", kTypeTextList, 9},
    {"NUMBER", kTypeNumber, 6},       {"NUMBER_LIST", kTypeNumberList, 11},
    {"TIME", kTypeTime, 4},           {"TIME_LIST", kTypeTimeList, 9},
    {"RICH_TEXT", kTypeRichText, 9},  {"USER_ID", kTypeUserId, 7},
};

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The first `length` bytes of `text` equal `upper` (upper case already)
// with ASCII letter case ignored: each byte of `text` is folded once.
bool EqualsUpperCase(const char* text, const char* upper, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (FoldAscii(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(upper[i]))
      return false;
  return true;
}

}  // namespace

std::uint16_t KeywordToType(const char* keyword) {
  if (keyword == nullptr) return 0;
  // Only a keyword of the same length and first letter can match: the
  // others are passed over without a comparison.
  std::size_t length = std::strlen(keyword);
  if (length == 0) return 0;
  unsigned char first = FoldAscii(static_cast<unsigned char>(keyword[0]));
  for (const Keyword& k : kKeywords)
    if (k.length == length && static_cast<unsigned char>(k.text[0]) == first &&
        EqualsUpperCase(keyword + 1, k.text + 1, length - 1))
      return k.type;
  return 0;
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

void TypeToKeyword(std::uint16_t type, char* buffer) {
  const char* text = "UNKNOWN";
  for (const Keyword& k : kKeywords)
    if (k.type == type) text = k.text;
  std::memcpy(buffer, text, std::strlen(text) + 1);
}

}  // namespace rex
