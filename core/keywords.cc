// The type keyword table and its two look-ups.
#include "core/keywords.h"

#include <cstring>

#include "client/api.h"

namespace rex {
namespace {

struct Keyword {
  const char* text;
  std::uint16_t type;
};

// In the order in which keywords are compared.
constexpr Keyword kKeywords[] = {
    {"TEXT", kTypeText},         {"TEXT_LIST", kTypeTextList}, {"NUMBER", kTypeNumber},
    {"NUMBER_LIST", kTypeNumberList}, {"TIME", kTypeTime},      {"TIME_LIST", kTypeTimeList},
    {"RICH_TEXT", kTypeRichText}, {"USER_ID", kTypeUserId},
};

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = FoldAscii(static_cast<unsigned char>(*a));
    unsigned char y = FoldAscii(static_cast<unsigned char>(*b));
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

}  // namespace

std::uint16_t KeywordToType(const char* keyword) {
  if (keyword == nullptr) return 0;
  for (const Keyword& k : kKeywords)
    if (EqualIgnoringAsciiCase(keyword, k.text)) return k.type;
  return 0;
}

void TypeToKeyword(std::uint16_t type, char* buffer) {
  const char* text = "UNKNOWN";
  for (const Keyword& k : kKeywords)
    if (k.type == type) text = k.text;
  std::memcpy(buffer, text, std::strlen(text) + 1);
}

}  // namespace rex
