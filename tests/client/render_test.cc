// ItemToText: each type rendered and read back with the importer's rules
// (numbers by correctly rounded decimal conversion, times by TextToTime,
// lists split at the separator), bounded output, damaged values.
#include "client/render.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/blocks.h"

namespace client {
namespace {

// The importer's decimal conversion: leading blanks, sign, digits with one
// point, exponent after E/e/D/d; out of range gives infinity or zero; zero
// is always +0.
double ImporterNumber(std::string text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  std::string t = text.substr(i);
  for (char& c : t)
    if (c == 'D' || c == 'd') c = 'e';
  const char* begin = t.c_str();
  if (*begin == '+') ++begin;
  double d = 0;
  auto r = std::from_chars(begin, t.c_str() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    bool negative = *begin == '-';
    bool huge = t.find("e-") == std::string::npos;
    d = huge ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) d = -d;
  } else if (r.ec != std::errc()) {
    d = 0;
  }
  return d == 0 ? 0.0 : d;
}

std::string Number(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

std::string U16(unsigned v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// ItemToText over a value held in a block, as QueryItem presents it.
std::string Render(std::uint16_t type, const std::string& value, std::uint16_t size = 32001,
                   char sep = '|') {
  std::string typed = U16(type) + value;
  HANDLE h = 0;
  std::uint8_t* data = nullptr;
  EXPECT_EQ(NewByteBlock(typed.size() + 7, &h, &data), kStatusOk);
  std::memcpy(data + 7, typed.data(), typed.size());
  std::string buffer(size + 4u, '#');
  std::uint16_t n = ItemToText(type, MakeLocator(h, 7), static_cast<std::uint32_t>(typed.size()),
                               buffer.data(), size, static_cast<std::uint16_t>(sep));
  FreeBlock(h);
  EXPECT_LT(n, size);
  EXPECT_EQ(buffer[n], '\0');
  EXPECT_EQ(buffer.substr(size), "####") << "written past the buffer";
  return buffer.substr(0, n);
}

TEST(Render, NumbersReadBackToTheSameDouble) {
  const double cases[] = {0.0,
                          1.0,
                          -1.5,
                          0.1,
                          1.0 / 3,
                          123456789012345678.0,
                          1e21,
                          1e-7,
                          -2.5e-300,
                          5e-324,
                          2.2250738585072014e-308,
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          9007199254740993.0};
  for (double d : cases) {
    std::string text = Render(kTypeNumber, Number(d));
    double back = ImporterNumber(text);
    EXPECT_EQ(std::memcmp(&back, &d, 8), 0) << d << " rendered as " << text;
    EXPECT_LE(text.size(), 50u);
  }
  EXPECT_EQ(Render(kTypeNumber, Number(0.1)), "0.1");
  EXPECT_EQ(Render(kTypeNumber, Number(150)), "150");
  EXPECT_EQ(Render(kTypeNumber, Number(std::numeric_limits<double>::infinity())), "1e999");
  EXPECT_EQ(Render(kTypeNumber, Number(-std::numeric_limits<double>::infinity())), "-1e999");
  EXPECT_EQ(Render(kTypeNumber, Number(-0.0)), "0");
  EXPECT_EQ(Render(kTypeNumber, Number(std::nan(""))), "");
  EXPECT_EQ(Render(kTypeNumber, "short"), "");
}

TEST(Render, NumbersAsTheShortestTextOfTheDouble) {
  // Amounts with few decimals take a quicker way: it must give the very
  // text of the general one, in fixed and in scientific form, at the edges
  // of its range and for values near a two-decimal one.
  auto shortest = [](double d) {
    char text[64];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, d);
    return std::string(text, r.ptr);
  };
  std::vector<double> values = {1,          0.99,       1e13,       1e13 - 0.01, 9999999999999.99,
                                100000,     1000000,    1200000,    123456789,   1e12,
                                0.01,       10.5,       99.99,      100.1,       4503599627370.5,
                                1e6 + 0.01, 7e12 + 0.1, 2.675,      1.005,       0.5,
                                999999.99,  999999.9,   10000000.01};
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t hundredths = random() % (std::uint64_t{1} << (i % 51 + 1));
    double d = static_cast<double>(hundredths) / (i % 3 == 0 ? 1 : i % 3 == 1 ? 10 : 100);
    values.push_back(d);
    values.push_back(std::nextafter(d, 0.0));
    values.push_back(std::nextafter(d, 1e300));
  }
  for (std::size_t i = 0; i < 500; ++i) {
    double p = std::pow(10.0, static_cast<double>(i % 16));
    values.push_back(p * static_cast<double>(i % 10 + 1));
  }
  for (double d : values) {
    for (double v : {d, -d}) {
      char text[kMaxNumberText + 1];
      std::size_t n = client::FormatNumber(v, text);
      ASSERT_EQ(std::string(text, n), v == 0 ? "0" : shortest(v)) << v;
    }
  }
}

TEST(Render, ListsUseTheSeparator) {
  std::string numbers = U16(3) + U16(0) + Number(1) + Number(-2.5) + Number(0);
  EXPECT_EQ(Render(kTypeNumberList, numbers), "1|-2.5|0");
  EXPECT_EQ(Render(kTypeNumberList, numbers, 100, ';'), "1;-2.5;0");
  // A count beyond the value's entries renders the entries there are.
  EXPECT_EQ(Render(kTypeNumberList, U16(9) + U16(0) + Number(7)), "7");
  EXPECT_EQ(Render(kTypeNumberList, "\x01"), "");

  TimeValue a, none{};
  const char* text = "2026-12-22T12:23:31.25+01:00";
  ASSERT_EQ(TextToTime(0, 0, 0, 0, &text, 28, &a), kStatusOk);
  std::string at(reinterpret_cast<const char*>(a.bytes), 8);
  std::string no(reinterpret_cast<const char*>(none.bytes), 8);
  EXPECT_EQ(Render(kTypeTime, at), "2026-12-22T12:23:31.25+01:00");
  EXPECT_EQ(Render(kTypeTime, no), "");
  EXPECT_EQ(Render(kTypeTimeList, U16(3) + U16(0) + at + no + at),
            "2026-12-22T12:23:31.25+01:00||2026-12-22T12:23:31.25+01:00");

  std::string list =
      U16(4) + U16(3) + "red" + U16(5) + std::string("gr\0en", 5) + U16(0) + U16(1) + "x";
  EXPECT_EQ(Render(kTypeTextList, list), "red|gr\nen||x");
}

TEST(Render, TextsRichTextsAndUserIds) {
  EXPECT_EQ(Render(kTypeText, std::string("a\0b\rc", 5)), "a\nb\rc");
  // The importer's rich-text value: head records, then the 0x85 record.
  auto rich = [](const std::string& text) {
    std::string v;
    v += "\x82\xFF" + U16(70) + std::string(66, '\0');
    v += "\x81\x02";
    v += "\x83\x04" + U16(1);
    v += "\x85\xFF" + U16(static_cast<unsigned>(text.size() + 8)) +
         std::string("\x01\x00\x00\x0A", 4);
    return v + text;
  };
  EXPECT_EQ(Render(kTypeRichText, rich(std::string("ab\0c", 4))), "ab\nc");
  EXPECT_EQ(Render(kTypeRichText, rich("")), "");
  std::string long_text(32000, 't');
  EXPECT_EQ(Render(kTypeRichText, rich(long_text)), long_text);
  // Damaged: a text record claiming more than there is, a zero length.
  std::string damaged = rich("hello");
  damaged.resize(damaged.size() - 2);
  EXPECT_EQ(Render(kTypeRichText, damaged), "");
  EXPECT_EQ(Render(kTypeRichText, std::string("\x85\x00", 2)), "");
  EXPECT_EQ(Render(kTypeRichText, rich("one") + rich("two")), "onetwo");
  for (std::size_t cut = 0; cut < 90; ++cut) Render(kTypeRichText, rich("text").substr(0, cut));

  EXPECT_EQ(Render(kTypeUserId, "abc" + std::string(8, '\0')), "abc");
  EXPECT_EQ(Render(kTypeUserId, std::string(8, '\0')), "");
  EXPECT_EQ(Render(kTypeUserId, "a\nb" + std::string(8, '\0')), "a\nb");
  EXPECT_EQ(Render(kTypeUserId, "abc"), "");
  EXPECT_EQ(Render(0x1234, "abc"), "");
}

// Line breaks (NUL) first, last, side by side and alone, in texts cut at
// every length: the same text as turning each byte over one by one.
TEST(Render, LineBreaksInEntriesAtEveryPositionAndCut) {
  const std::string texts[] = {std::string("\0", 1), std::string("\0\0ab\0", 5),
                               std::string("a\0\0b", 4), std::string("abcdefgh\0", 9), "plain"};
  for (const std::string& t : texts) {
    std::string plain = t;
    for (char& c : plain)
      if (c == '\0') c = '\n';
    for (std::uint16_t size = 1; size <= t.size() + 1; ++size)
      EXPECT_EQ(Render(kTypeTextList, U16(1) + U16(static_cast<unsigned>(t.size())) + t, size),
                plain.substr(0, size - 1u))
          << size;
  }
}

TEST(Render, NeverWritesMoreThanSizeMinusOne) {
  EXPECT_EQ(Render(kTypeText, "abcdef", 4), "abc");
  EXPECT_EQ(Render(kTypeText, "abcdef", 1), "");
  EXPECT_EQ(Render(kTypeNumber, Number(1.0 / 3), 6), "0.333");
  std::string numbers = U16(2) + U16(0) + Number(1.25) + Number(2);
  EXPECT_EQ(Render(kTypeNumberList, numbers, 6), "1.25|");
  // A value locator whose length runs past its block renders nothing.
  HANDLE h = 0;
  std::uint8_t* data = nullptr;
  ASSERT_EQ(NewByteBlock(10, &h, &data), kStatusOk);
  char out[20];
  EXPECT_EQ(ItemToText(kTypeText, MakeLocator(h, 4), 7, out, sizeof out, '|'), 0);
  EXPECT_STREQ(out, "");
  FreeBlock(h);
}

}  // namespace
}  // namespace client
