// CheckNumberText and CheckNumberList: the accepted prefix from the decimal
// scanner, then a look at what is left.
#include "loadrex/number_check.h"

#include <array>
#include <cstring>
#include <string>

#include "core/contents_limits.h"
#include "core/decimal.h"

namespace rex::loadrex {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool AllSpace(std::string_view text) {
  for (char c : text)
    if (!IsSpace(c)) return false;
  return true;
}

// The common case decided without the full scanner: an optional sign, then
// digits with at most one point, and nothing else.
bool PlainNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits_from = i;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i] - '0') <= 9) continue;
    if (text[i] != '.' || point) return false;
    point = true;
  }
  return text.size() - digits_from > (point ? 1u : 0u);
}

// The same for every entry of a list in one pass (CR and LF dropped, an
// empty entry allowed).
bool PlainList(std::string_view contents, char separator) {
  bool any = false, digit = false, point = false;
  for (char c : contents) {
    if (c == separator) {
      if (any && !digit) return false;
      any = digit = point = false;
    } else if (static_cast<unsigned char>(c - '0') <= 9) {
      any = digit = true;
    } else if (c == '.' && !point) {
      any = point = true;
    } else if ((c == '+' || c == '-') && !any) {
      any = true;
    } else if (c != '\r' && c != '\n') {
      return false;
    }
  }
  return !any || digit;
}

}  // namespace

NumberProblem CheckNumberText(std::string_view text) {
  if (PlainNumber(text)) return NumberProblem::kNone;
  std::size_t number = DecimalPrefixLength(text);
  if (number == 0) return AllSpace(text) ? NumberProblem::kNone : NumberProblem::kNotANumber;
  return AllSpace(text.substr(number)) ? NumberProblem::kNone : NumberProblem::kMoreThanANumber;
}

NumberProblem CheckNumberList(std::string_view contents, std::uint8_t separator) {
  // An entry with a line break in it is checked without its CR and LF bytes,
  // copied here: an entry is never longer than the contents limit, and a
  // longer one (never met) goes to the heap.
  if (PlainList(contents, static_cast<char>(separator))) return NumberProblem::kNone;
  std::array<char, ContentsLimit(kTypeNumberList)> joined;
  std::string longer;
  const char sep = static_cast<char>(separator);
  const char* p = contents.data();
  const char* const end = p + contents.size();
  for (;;) {
    const char* begin = p;
    bool line_break = false;
    for (; p < end && *p != sep; ++p) line_break |= *p == '\r' || *p == '\n';
    std::string_view entry(begin, static_cast<std::size_t>(p - begin));
    if (line_break) {
      char* out = joined.data();
      if (entry.size() > joined.size()) {
        longer.resize(entry.size());
        out = longer.data();
      }
      std::size_t n = 0;
      for (char c : entry)
        if (c != '\r' && c != '\n') out[n++] = c;
      entry = std::string_view(out, n);
    }
    NumberProblem problem = CheckNumberText(entry);
    if (problem != NumberProblem::kNone || p == end) return problem;
    ++p;  // past the separator
  }
}

}  // namespace rex::loadrex
