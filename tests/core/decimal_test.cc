// The decimal conversion of number texts: the accepted form, what is
// ignored, zero and sign rules, range limits and correct rounding.
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace rex {
namespace {

// Checks the text-to-double conversion, first against written-out results and then against
// strtod() of the C library. The tables cover the accepted form, the sign of zero, the range
// limits and texts that end early; the later tests compare long, short and random texts with the
// reference. The converter accepts D markers and returns no minus zero, so those tests adjust the
// reference before comparing.
constexpr double kInf = std::numeric_limits<double>::infinity();

// prefix counts bytes from the start of the text, leading blanks and sign included, so "\t 7"
// gives 3. It is 0 when no digit was found, even after a sign or a point.
struct Case {
  const char* text;
  double value;
  std::size_t prefix;  // accepted length
};

// An exponent marker counts only with a digit behind it: "1e+" has the value 1 and prefix 1, while
// "1.5d-2" is used to its sixth byte. Unlike strtod(), "inf" and "nan" give 0, and "0x10" ends
// after its first zero.
TEST(DecimalTest, AcceptedFormAndWhatIsIgnored) {
  const Case cases[] = {
      {"12abc", 12, 2},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"+", 0, 0},
      {".", 0, 0},
      {"-.", 0, 0},
      {"", 0, 0},
      {"1.5D2", 150, 5},
      {"1.5d-2", 0.015, 6},
      {"2E+3", 2000, 4},
      {"2e3", 2000, 3},
      {"\t 7", 7, 3},
      {"\n\v\f\r7", 7, 5},
      {"0x10", 0, 1},
      {".5", 0.5, 2},
      {"5.", 5, 2},
      {"-5.", -5, 3},
      {"+5", 5, 2},
      {"1E", 1, 1},
      {"1e+", 1, 1},
      {"1e-x", 1, 1},
      {"1.2.3", 1.2, 3},
      {"1..2", 1, 2},
      {"1 2", 1, 1},
      {"+-1", 0, 0},
      {"- 1", 0, 0},
      {"1,5", 1, 1},
      {"inf", 0, 0},
      {"nan", 0, 0},
      {"1e2e3", 100, 3},
      {"007", 7, 3},
      {"1e0005", 100000, 6},
      {"12345678901234567890", 12345678901234567890.0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecimalToDouble(c.text), c.value);
    EXPECT_EQ(DecimalPrefixLength(c.text), c.prefix);
    // No case has a prefix of 99, so a call that left the variable alone would fail.
    std::size_t prefix = 99;
    EXPECT_EQ(DecimalToDouble(c.text, &prefix), c.value);
    EXPECT_EQ(prefix, c.prefix);
  }
}

TEST(DecimalTest, ZeroIsAlwaysPositive) {
  // The zeros come from zero digits, from texts without a number and from "-1e-400", which is too
  // small for a double.
  for (const char* text : {"-0", "-0.0", "-.0e5", "-", "-abc", "-1e-400", "0e999999", "-0e-5"}) {
    SCOPED_TRACE(text);
    double v = DecimalToDouble(text);
    EXPECT_EQ(v, 0.0);
    // 0.0 and -0.0 compare equal, so only the sign bit can tell them apart.
    EXPECT_FALSE(std::signbit(v));
  }
  EXPECT_TRUE(std::signbit(DecimalToDouble("-1")));
}

TEST(DecimalTest, OutOfRange) {
  EXPECT_EQ(DecimalToDouble("1e999"), kInf);
  EXPECT_EQ(DecimalToDouble("-1e999"), -kInf);
  // The exponent is too large for a 64-bit integer and must still lead to infinity, not wrap
  // around.
  EXPECT_EQ(DecimalToDouble("1e99999999999999999999999999"), kInf);
  // The exponent 309 alone is beyond the range, but the digits stand for 1e-9, which makes 1e300.
  // Digits and exponent have to be combined before the range is judged.
  EXPECT_EQ(DecimalToDouble("0.000000001e309"), 1e300);  // in range after all
  // The opposite case: 306 alone would fit, but the value is 1e309.
  EXPECT_EQ(DecimalToDouble("1000e306"), kInf);
  EXPECT_EQ(DecimalToDouble("1e-99999999999999999999999999"), 0.0);
  EXPECT_EQ(DecimalToDouble("1e-400"), 0.0);
  EXPECT_EQ(DecimalToDouble("1.7976931348623157e308"), std::numeric_limits<double>::max());
  EXPECT_EQ(DecimalToDouble("1.7976931348623159e308"), kInf);  // rounds past the largest
  // Subnormals: the smallest, and half of it (rounds to even, zero).
  EXPECT_EQ(DecimalToDouble("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
  // Half the smallest subnormal is about 2.47032822920623272e-324. The text ending in 28 lies
  // above it and rounds up; the one ending in 27 lies below it and gives zero.
  EXPECT_EQ(DecimalToDouble("2.4703282292062328e-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(DecimalToDouble("2.4703282292062327e-324"), 0.0);
  EXPECT_EQ(DecimalToDouble("1e-310"), std::strtod("1e-310", nullptr));
  EXPECT_EQ(DecimalToDouble("0.0000000000000000000000000000001e-300"), 0.0);
}

TEST(DecimalTest, StopsAtLengthAndNul) {
  // The view covers only "12"; the digits behind its end must not be read.
  EXPECT_EQ(DecimalToDouble(std::string_view("1234", 2)), 12);
  EXPECT_EQ(DecimalToDouble(std::string_view("1e5", 2)), 1);  // marker without digit
  // Length 5 keeps the NUL and the "34" in the string, so it is the NUL that ends the number. The
  // literal is in two pieces because "\034" would be a single octal escape.
  EXPECT_EQ(DecimalToDouble(std::string("12\0"
                                        "34",
                                        5)),
            12);
}

TEST(DecimalTest, LongTextsAreConvertedWhole) {
  // 600 digits: the value depends on the 600th digit only through rounding.
  std::string digits = "1" + std::string(598, '0') + "1e-599";
  EXPECT_EQ(DecimalToDouble(digits), std::strtod(digits.c_str(), nullptr));
  std::string halfway = "9007199254740993" + std::string(400, '0');  // 2^53 + 1, exactly halfway
  EXPECT_EQ(DecimalToDouble(halfway), std::strtod(halfway.c_str(), nullptr));
  EXPECT_EQ(DecimalToDouble(halfway + "1"), std::strtod((halfway + "1").c_str(), nullptr));
}

// Short numbers (at most 15 digits, no exponent) take a quicker way than
// the others: both give glibc's strtod result, at the edges between them.
TEST(DecimalTest, ShortAndLongNumbersMatchReference) {
  // The texts sit on both sides of the limit, such as "123456789012345" with 15 digits and
  // "1234567890123456" with 16.
  for (const char* text : {"12.",
                           ".5",
                           "0",
                           "-0.0",
                           "000000000000001",
                           "999999999999999",
                           "9999999999999999",
                           "0.000000000000001",
                           "0.0000000000000001",
                           "99999999999999.9",
                           "999999999999999.9",
                           "123456789012345",
                           "1234567890123456",
                           "0.1",
                           "0.3",
                           "2.675",
                           "-4503599627370497",
                           "9007199254740993",
                           "1e15",
                           "1E0",
                           "3.14159265358979"}) {
    SCOPED_TRACE(text);
    double expected = std::strtod(text, nullptr);
    // strtod() gives -0.0 for "-0.0", which compares equal to 0 and is replaced here; the byte
    // comparison below would otherwise fail on the sign bit.
    if (expected == 0) expected = 0;  // +0
    double got = DecimalToDouble(text);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
  }
}

// The result equals glibc's strtod (correctly rounded) on random texts of
// the accepted form, D markers and '+' included.
TEST(DecimalTest, MatchesCorrectlyRoundedReference) {
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (pick(3) == 0) text += pick(2) ? "+" : "-";
    int digits = 1 + pick(25);
    // point runs from -1 to digits. Both ends match no d and leave the text without a point; 0
    // puts it before the first digit.
    int point = pick(digits + 2) - 1;
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + pick(10));
    }
    // Copied before the exponent is added, because strtod() does not know the D markers: the
    // reference gets the same exponent behind an 'e'.
    std::string reference = text;
    if (pick(2)) {
      char marker = "EeDd"[pick(4)];
      // Exponents reach 339 either way, enough for some texts to overflow to infinity or shrink to
      // zero.
      std::string exponent = (pick(2) ? "-" : "") + std::to_string(pick(340));
      text += marker + exponent;
      reference += 'e' + exponent;
    }
    SCOPED_TRACE(text);
    double expected = std::strtod(reference.c_str(), nullptr);
    if (expected == 0) expected = 0;  // +0
    double got = DecimalToDouble(text);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
  }
}

}  // namespace
}  // namespace rex
