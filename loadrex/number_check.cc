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

}  // namespace

NumberProblem CheckNumberText(std::string_view text) {
  std::size_t number = DecimalPrefixLength(text);
  if (number == 0) return AllSpace(text) ? NumberProblem::kNone : NumberProblem::kNotANumber;
  return AllSpace(text.substr(number)) ? NumberProblem::kNone : NumberProblem::kMoreThanANumber;
}

NumberProblem CheckNumberList(std::string_view contents, std::uint8_t separator) {
  // An entry with a line break in it is checked without its CR and LF bytes,
  // copied here: an entry is never longer than the contents limit, and a
  // longer one (never met) goes to the heap.
  std::array<char, ContentsLimit(kTypeNumberList)> joined;
  std::string longer;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = contents.find(static_cast<char>(separator), begin);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view entry = contents.substr(begin, end - begin);
    if (entry.find_first_of("\r\n") != std::string_view::npos) {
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
    if (problem != NumberProblem::kNone || end == contents.size()) return problem;
    begin = end + 1;
  }
}

}  // namespace rex::loadrex
