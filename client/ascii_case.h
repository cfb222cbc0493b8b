// ASCII letter case, the one folding used for names and keywords: only the
// letters A-Z and a-z change; every other byte, UTF-8 included, is kept.
// Exports ToAsciiUpper(), ToAsciiLower() and EqualsIgnoringAsciiCase(), all
// inline: item names are compared for every row a search reads. The core
// uses it for the type keywords (the core includes the client, never the
// other way round). Tested through tests/core/keywords_test.cc and
// tests/client/formula_eval_test.cc.
#pragma once

#include <cstddef>
#include <string_view>

namespace client {

inline constexpr char ToAsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline constexpr char ToAsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two names are equal with ASCII letter case ignored. Names of
// another length are passed over first.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToAsciiUpper(a[i]) != ToAsciiUpper(b[i])) return false;
  return true;
}

}  // namespace client
