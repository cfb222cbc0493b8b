// Decimal conversion: a scanner for the accepted form, then a division for
// short numbers, or std::from_chars on the accepted part, for a correctly
// rounded result. from_chars reports
// values beyond the double range without a value; those are decided here
// from the decimal exponent of the leading significant digit.
#include "client/decimal.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace client {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The parts of an accepted number, as offsets into the text.
struct Scan {
  std::size_t mantissa_begin = 0;
  std::size_t mantissa_end = 0;  // end of digits and point
  std::size_t exponent_end = 0;  // end of the whole number (== mantissa_end without exponent)
  std::size_t digits = 0;        // mantissa digits
  bool negative = false;
  // The mantissa digits as an integer (exact while digits <= 19) and how
  // many of them follow the point, gathered by the same scan.
  std::uint64_t digit_value = 0;
  int fraction_digits = 0;
};

Scan ScanNumber(std::string_view t) {
  Scan s;
  std::size_t i = 0;
  while (i < t.size() && IsSpace(t[i])) ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    s.negative = t[i] == '-';
    ++i;
  }
  s.mantissa_begin = i;
  // Gathered in locals, which stay in registers, and stored once.
  bool point = false;
  std::size_t digits = 0;
  std::uint64_t digit_value = 0;
  int fraction_digits = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
    if (digit <= 9) {
      ++digits;
      digit_value = digit_value * 10 + digit;
      fraction_digits += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  s.digits = digits;
  s.digit_value = digit_value;
  s.fraction_digits = fraction_digits;
  s.mantissa_end = s.exponent_end = i;
  if (s.digits == 0) return s;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && IsDigit(t[j])) {
      while (j < t.size() && IsDigit(t[j])) ++j;
      s.exponent_end = j;
    }
  }
  return s;
}

// Decimal exponent of the leading nonzero mantissa digit in scientific
// notation (the value lies in [10^e, 10^(e+1))), from an accepted number
// whose mantissa is not zero. The exponent is read with saturation, so any
// number of exponent digits is safe.
std::int64_t LeadingExponent(std::string_view t, const Scan& s) {
  std::int64_t point_index = -1;  // digits before the point
  std::int64_t first_nonzero = -1;
  std::int64_t digit_index = 0;
  for (std::size_t i = s.mantissa_begin; i < s.mantissa_end; ++i) {
    if (t[i] == '.') {
      point_index = digit_index;
      continue;
    }
    if (first_nonzero < 0 && t[i] != '0') first_nonzero = digit_index;
    ++digit_index;
  }
  if (point_index < 0) point_index = digit_index;
  std::int64_t exponent = 0;
  if (s.exponent_end > s.mantissa_end) {
    std::size_t j = s.mantissa_end + 1;
    bool negative = false;
    if (t[j] == '+' || t[j] == '-') negative = t[j++] == '-';
    constexpr std::int64_t kCap = 1'000'000'000;
    for (; j < s.exponent_end; ++j) {
      exponent = exponent * 10 + (t[j] - '0');
      if (exponent > kCap) exponent = kCap;
    }
    if (negative) exponent = -exponent;
  }
  return exponent + (point_index - first_nonzero - 1);
}

// Most numbers are short: at most 15 digits and no exponent. Their digits
// (gathered by the scan) make an integer below 10^15 and the power of ten of their fraction is at
// most 10^15, both exact as doubles, so the one division (correctly rounded
// like every IEEE operation) gives the value that from_chars would give.
// Returns false for every other number.
bool ConvertShortNumber(const Scan& s, double* value) {
  if (s.exponent_end != s.mantissa_end || s.digits > 15) return false;
  static constexpr double kPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  *value = static_cast<double>(s.digit_value) / kPowersOfTen[s.fraction_digits];
  return true;
}

}  // namespace

std::size_t DecimalPrefixLength(std::string_view text) {
  Scan s = ScanNumber(text);
  return s.digits == 0 ? 0 : s.exponent_end;
}

double DecimalToDouble(std::string_view text) {
  std::size_t prefix_length = 0;
  return DecimalToDouble(text, &prefix_length);
}

double DecimalToDouble(std::string_view text, std::size_t* prefix_length) {
  Scan s = ScanNumber(text);
  *prefix_length = s.digits == 0 ? 0 : s.exponent_end;
  if (s.digits == 0) return 0.0;
  double value = 0.0;
  if (ConvertShortNumber(s, &value)) {
    if (value == 0.0) return 0.0;  // a zero is always +0
    return s.negative ? -value : value;
  }

  // from_chars takes neither white space nor '+', and knows no D marker:
  // hand it the sign-less number, copied with the marker as 'e' when it is
  // a D.
  std::string_view number = text.substr(s.mantissa_begin, s.exponent_end - s.mantissa_begin);
  std::size_t marker = s.mantissa_end - s.mantissa_begin;
  std::string with_e;
  if (marker < number.size() && (number[marker] == 'D' || number[marker] == 'd')) {
    with_e.assign(number);
    with_e[marker] = 'e';
    number = with_e;
  }

  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Only a nonzero mantissa can leave the range: beyond it upwards (10^308
    // and more) or downwards (below 10^-323).
    value = LeadingExponent(text, s) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != number.data() + number.size()) {
    value = 0.0;  // cannot happen for an accepted number; never a wrong value
  }
  if (value == 0.0) return 0.0;  // a zero is always +0
  return s.negative ? -value : value;
}

double DecimalToDouble(const char* text) { return DecimalToDouble(std::string_view(text)); }

}  // namespace client
