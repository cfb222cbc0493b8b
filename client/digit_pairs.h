// The two-digit table: the text "00" to "99", two bytes a number, so that a
// renderer writes two decimal digits with one copy and no division by 10.
// Used by the number renderer (render.cc) and the time text (time_value.cc).
#pragma once

namespace client {

// kDigitPairs + 2 * v holds the two digits of v, 0 <= v <= 99 (no NUL
// between pairs; the one at the end is not part of the table).
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
static_assert(sizeof kDigitPairs == 2 * 100 + 1);

}  // namespace client
