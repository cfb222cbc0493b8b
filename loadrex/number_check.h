// The check behind the importer's number warnings: whether the contents of a
// NUMBER or NUMBER_LIST field hold something that the decimal conversion
// (core/decimal.h) does not take whole. The stored values do not depend on
// it; the conversion stops where it stops and gives 0 without a digit.
// Tested through the program by tests/loadrex/number_warnings_test.cc.
#pragma once

#include <cstdint>
#include <string_view>

namespace rex::loadrex {

enum class NumberProblem {
  kNone,              // a number, white space around it, or only white space
  kNotANumber,        // something other than white space, but no number
  kMoreThanANumber,   // a number, then something other than white space
};

// The problem of one number text (white space: bytes 9 to 13 and 32).
NumberProblem CheckNumberText(std::string_view text);

// The first problem among the entries of a list contents, split at
// `separator` with CR and LF dropped from the entries, as the list encoder
// splits them. Empty entries have none.
NumberProblem CheckNumberList(std::string_view contents, std::uint8_t separator);

}  // namespace rex::loadrex
