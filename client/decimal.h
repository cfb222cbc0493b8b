// Decimal conversion of number texts: the one number grammar of the
// importer's NUMBER and NUMBER_LIST fields and of the formula's
// @TextToNumber.
//
// Accepted form, read from the start of the text; conversion stops at the
// first byte that does not fit and the rest is ignored:
//   [white space 9..13, 32]* [+|-]? mantissa exponent?
//   mantissa: decimal digits with at most one '.', at least one digit
//             (".5" and "5." are numbers; "." is not)
//   exponent: one of E e D d, an optional sign, one or more digits; a marker
//             without a digit behind it (after the sign) is not taken
// No hexadecimal forms, no infinity or NaN words; the point is always '.'.
//
// Result: the nearest double (correctly rounded). Text without a mantissa
// digit gives +0; a zero result is always +0; a magnitude beyond the double
// range gives infinity with the number's sign, one below it zero (or the
// subnormal nearest to it). Tested by tests/core/decimal_test.cc and
// tests/client/formula_eval_test.cc.
#pragma once

#include <cstddef>
#include <string_view>

namespace client {

// Converts the number at the start of `text` (read up to its end; a NUL byte
// ends it as any other byte outside the form does).
double DecimalToDouble(std::string_view text);

// The same, also giving in *prefix_length what DecimalPrefixLength gives,
// from the one scan that the conversion makes.
double DecimalToDouble(std::string_view text, std::size_t* prefix_length);

// The same for a NUL-terminated text. REQUIRES: text != nullptr.
double DecimalToDouble(const char* text);

// Length of the prefix of `text` that the form above accepts (white space
// and sign included); 0 when there is no mantissa digit.
std::size_t DecimalPrefixLength(std::string_view text);

}  // namespace client
