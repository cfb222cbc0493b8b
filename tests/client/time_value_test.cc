// Times: accepted and refused texts, their canonical renderings, the 8-byte
// layout, instants across zones, and the time constant 0.
#include "client/time_value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "client/api.h"

namespace client::time {
namespace {

// The length is passed as 16 bits, so a text must stay below 65536 bytes or its length is cut.
// TextToTime gets the address of a local pointer, so the caller's string object is not touched
// whatever happens to that pointer.
STATUS Convert(const std::string& text, TimeValue* tv) {
  const char* p = text.data();
  return TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(text.size()), tv);
}

// Several spellings share one rendering: digits after the third of a fraction are cut, not rounded
// (.1239 gives .123), trailing zeros go, a fraction of .000 vanishes with its point, and +00:00
// becomes Z. A date may carry a zone without a time.
TEST(Time, AcceptedFormsRenderCanonically) {
  struct {
    const char* text;
    const char* rendered;
  } cases[] = {
      {"2026-12-22", "2026-12-22"},
      {"  2026-12-22\t\r\n", "2026-12-22"},
      {"2026-12-22T12:23:31.25", "2026-12-22T12:23:31.25"},
      {"2026-12-22 12:23:31.25", "2026-12-22T12:23:31.25"},
      {"2026-12-22t12:23", "2026-12-22T12:23:00"},
      {"2026-12-22T12:23:31", "2026-12-22T12:23:31"},
      {"2026-12-22T12:23:31.5", "2026-12-22T12:23:31.5"},
      {"2026-12-22T12:23:31,125", "2026-12-22T12:23:31.125"},
      {"2026-12-22T12:23:31.1239", "2026-12-22T12:23:31.123"},
      {"2026-12-22T12:23:31.000", "2026-12-22T12:23:31"},
      {"2026-12-22T12:23:31Z", "2026-12-22T12:23:31Z"},
      {"2026-12-22T12:23:31z", "2026-12-22T12:23:31Z"},
      {"2026-12-22T12:23:31+00:00", "2026-12-22T12:23:31Z"},
      {"2026-12-22T12:23:31+01:00", "2026-12-22T12:23:31+01:00"},
      {"2026-12-22T12:23:31-0500", "2026-12-22T12:23:31-05:00"},
      {"2026-12-22T12:23:31+05", "2026-12-22T12:23:31+05:00"},
      {"2026-12-22T12:23:31.25-09:30", "2026-12-22T12:23:31.25-09:30"},
      {"2026-12-22Z", "2026-12-22Z"},
      {"2026-12-22+01:00", "2026-12-22+01:00"},
      {"0001-01-01", "0001-01-01"},
      {"9999-12-31T23:59:59.999+23:59", "9999-12-31T23:59:59.999+23:59"},
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29T00:00:00-23:59", "2000-02-29T00:00:00-23:59"},
  };
  for (const auto& c : cases) {
    TimeValue tv;
    ASSERT_EQ(Convert(c.text, &tv), kStatusOk) << c.text;
    EXPECT_EQ(FormatTime(tv), c.rendered) << c.text;
    // The rendering reads back to the same 8 bytes.
    TimeValue again;
    // Comparing bytes and not texts shows that the spelling leaves no trace in the value: "31,125"
    // and "31.125" must encode alike, as must "+00:00" and "Z".
    ASSERT_EQ(Convert(c.rendered, &again), kStatusOk) << c.rendered;
    EXPECT_EQ(std::memcmp(tv.bytes, again.bytes, 8), 0) << c.text;
  }
}

// The cases sit just outside the accepted ranges: 1900 is no leap year though 2000 is, the hour
// ends at 23, the second at 59 and the offset at 23:59. Blanks are taken around the whole text,
// but not before a zone, and not two of them between date and time.
TEST(Time, RefusedForms) {
  const char* cases[] = {
      "2026-13-01",
      "2026-00-10",
      "2026-02-29",
      "1900-02-29",
      "2026-04-31",
      "0000-01-01",
      "10000-01-01",
      "26-12-22",
      "2026-1-22",
      "2026/12/22",
      "20261222",
      "2026-12-22T",
      "2026-12-22T12",
      "2026-12-22T24:00",
      "2026-12-22T12:60",
      "2026-12-22T12:23:60",
      "2026-12-22T12:23:31.",
      "2026-12-22T12:23:31+24:00",
      "2026-12-22T12:23:31+01:60",
      "2026-12-22T12:23:31+1",
      "2026-12-22T12:23:31 Z",
      "2026-12-22  12:23",
      "2026-12-22x",
      "yesterday",
      "12:23:31",
      "2026-12-22T12:23:31Z junk",
      "-2026-12-22",
      "\xff",
  };
  for (const char* text : cases) {
    TimeValue tv;
    // A known pattern goes in first, so that a refusal that still writes to the output shows in
    // the first byte.
    std::memset(tv.bytes, 0xAB, 8);
    EXPECT_EQ(Convert(text, &tv), kStatusNotATime) << text;
    EXPECT_EQ(tv.bytes[0], 0xAB) << text << ": out changed on refusal";
  }
  char text[200];
  LoadStatusText(0, kStatusNotATime, text, sizeof text);
  EXPECT_STREQ(text, "The text is not a date or time");
}

// Date and time to the second, 19 bytes, is read by position; the same text
// with a blank after it goes the general way and must give the same result.
TEST(Time, TheShortCutFormReadsAsTheGeneralWay) {
  // Most cases are 19 bytes long and differ from a good text in one position, such as a blank or a
  // sign where a digit belongs. The last one has 20 bytes because of its Z, so it is too long for
  // the short cut even without the blank.
  const char* cases[] = {
      "2026-12-22T12:23:31", "2026-12-22t12:23:31", "2026-12-22 12:23:31", "0001-01-01T00:00:00",
      "9999-12-31 23:59:59", "2024-02-29 08:00:16", "2026-02-29 08:00:16", "2026-12-22T24:00:00",
      "2026-12-22T12:60:00", "2026-12-22T12:23:60", "2026-13-22T12:23:31", "0000-01-01T00:00:00",
      "2026-12-22x12:23:31", "2026-12-22T12-23:31", "2026-12-22T12:23:3a", "2026/12-22T12:23:31",
      "2026-12-22T12:23: 1", "-026-12-22T12:23:31", "2026-12-22T12:23:31Z"};
  for (const char* text : cases) {
    TimeValue fast, general;
    // Both values start from the same pattern, so for refused texts the comparison of all 8 bytes
    // holds only if both ways leave the output alone.
    std::memset(fast.bytes, 0xAB, 8);
    std::memset(general.bytes, 0xAB, 8);
    STATUS fast_status = Convert(text, &fast);
    STATUS general_status = Convert(std::string(text) + " ", &general);
    EXPECT_EQ(fast_status, general_status) << text;
    EXPECT_EQ(std::memcmp(fast.bytes, general.bytes, 8), 0) << text;
  }
  // The loop only shows that the two ways agree; this fixed result catches a mistake they might
  // share.
  TimeValue tv;
  ASSERT_EQ(Convert("2024-02-29 08:00:16", &tv), kStatusOk);
  EXPECT_EQ(FormatTime(tv), "2024-02-29T08:00:16");
}

// Empty and blank texts are accepted with kStatusOk, unlike other texts that hold no date. The
// pattern is put back before each call, so the no-time value must really be written and cannot be
// left over from the call before.
TEST(Time, EmptyTextAndTheConstantAreNoTime) {
  TimeValue tv;
  std::memset(tv.bytes, 0xAB, 8);
  EXPECT_EQ(Convert("", &tv), kStatusOk);
  EXPECT_TRUE(IsNoTime(tv));
  std::memset(tv.bytes, 0xAB, 8);
  EXPECT_EQ(Convert("   ", &tv), kStatusOk);
  EXPECT_TRUE(IsNoTime(tv));
  std::memset(tv.bytes, 0xAB, 8);
  SetTimeConstant(0, &tv);
  EXPECT_TRUE(IsNoTime(tv));
  EXPECT_EQ(FormatTime(tv), "");
  TimeFields f;
  EXPECT_FALSE(DecodeTime(tv, &f));
}

TEST(Time, OnlyTheGivenLengthIsRead) {
  std::string text = "2026-12-22T10:00:00Z";
  TimeValue tv;
  const char* p = text.data();
  // Ten bytes end right after the date. The T that follows in memory would make the text a date
  // with a time if it were read.
  ASSERT_EQ(TextToTime(0, 0, 0, 0, &p, 10, &tv), kStatusOk);
  EXPECT_EQ(FormatTime(tv), "2026-12-22");
}

TEST(Time, LayoutBits) {
  TimeValue tv;
  ASSERT_EQ(Convert("1970-01-02T00:00:01.5-01:30", &tv), kStatusOk);
  std::uint64_t bits = 0;
  // Byte 7 is taken first and ends up highest, so the value is read as little-endian on any
  // machine.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | tv.bytes[i];
  // The milliseconds count from local midnight: 00:00:01.5 gives 1500. Moved to UTC by the offset
  // of -01:30 it would be 5401500. A day has 86400000 milliseconds, which fits the 27 bits.
  EXPECT_EQ(bits & ((1u << 27) - 1), 1500u);
  EXPECT_EQ((bits >> 27) & ((1u << 22) - 1), 719164u);  // 1970-01-02
  // The offset is kept in minutes as 12-bit two's complement, so -90 reads as 4096 - 90 = 4006.
  EXPECT_EQ((bits >> 49) & 0xFFF, static_cast<std::uint64_t>(4096 - 90));
  EXPECT_EQ(bits >> 61, 3u);  // has time, has zone
  ASSERT_EQ(Convert("0001-01-01", &tv), kStatusOk);
  bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | tv.bytes[i];
  // A plain date sets nothing but its day number, here 1, so the time, offset and flag bits must
  // all be zero.
  EXPECT_EQ(bits, 1ULL << 27);
}

// An instant is the local time less its offset: 12:00 at +01:00 and 06:30 at -04:30 are both 11:00
// UTC, though the 8 bytes of the three values differ.
TEST(Time, InstantsCompareAcrossZones) {
  TimeValue a, b, c;
  ASSERT_EQ(Convert("2026-12-22T12:00:00+01:00", &a), kStatusOk);
  ASSERT_EQ(Convert("2026-12-22T11:00:00Z", &b), kStatusOk);
  ASSERT_EQ(Convert("2026-12-22T06:30:00-04:30", &c), kStatusOk);
  std::int64_t ia, ib, ic;
  ASSERT_TRUE(TimeInstant(a, &ia));
  ASSERT_TRUE(TimeInstant(b, &ib));
  ASSERT_TRUE(TimeInstant(c, &ic));
  EXPECT_EQ(ia, ib);
  EXPECT_EQ(ia, ic);
  TimeValue epoch = FromUnixMillis(0, 0);
  EXPECT_EQ(FormatTime(epoch), "1970-01-01T00:00:00Z");
  std::int64_t ie;
  ASSERT_TRUE(TimeInstant(epoch, &ie));
  EXPECT_EQ(ie, kUnixEpochMillis);
  // The milliseconds are UTC and stand for 12:23:31.25; the offset of 60 minutes moves the shown
  // time to 13:23:31.25 and leaves the instant as it is.
  EXPECT_EQ(FormatTime(FromUnixMillis(1'766'406'211'250, 60)), "2025-12-22T13:23:31.25+01:00");
}

TEST(Time, CalendarRoundTripsEveryDay) {
  // Every day from 0001-01-01 to 9999-12-31 gives a valid date that maps
  // back to it.
  for (std::int32_t day = 1; day <= 3'652'059; ++day) {
    int y, m, d;
    CivilFromDayNumber(day, &y, &m, &d);
    ASSERT_TRUE(y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m))
        << day;
    ASSERT_EQ(DayNumber(y, m, d), day);
  }
  TimeValue tv;
  ASSERT_TRUE(MakeDate(2024, 2, 29, &tv));
  EXPECT_EQ(FormatTime(tv), "2024-02-29");
  EXPECT_FALSE(MakeDate(2023, 2, 29, &tv));
  TimeFields now;
  ASSERT_TRUE(DecodeTime(Now(), &now));
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.has_time && now.has_zone);
}

// The canonical text written plainly from the decoded fields, to hold the
// table-driven FormatTime against.
std::string PlainText(const TimeFields& f) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f.year, f.month, f.day);
  std::string text(buf, static_cast<std::size_t>(n));
  if (f.has_time) {
    n = std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", f.hour, f.minute, f.second);
    text.append(buf, static_cast<std::size_t>(n));
    // Zero milliseconds are left out here, so at least one digit is not '0' and the trimming below
    // stops before it reaches the point: 250 gives .25, and 5 gives .005.
    if (f.millisecond != 0) {
      n = std::snprintf(buf, sizeof buf, ".%03d", f.millisecond);
      std::string ms(buf, static_cast<std::size_t>(n));
      while (ms.back() == '0') ms.pop_back();
      text += ms;
    }
  }
  // The zone is tested apart from the time, since a date alone may have one, as in 2026-12-22Z.
  if (f.has_zone) {
    if (f.offset_minutes == 0) {
      text += 'Z';
    } else {
      // The sign is taken off before dividing. With -30 the hours would be 0 and lose the sign,
      // and the remainder would print a minus of its own; this way it gives -00:30.
      int off = f.offset_minutes < 0 ? -f.offset_minutes : f.offset_minutes;
      n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", f.offset_minutes < 0 ? '-' : '+', off / 60,
                        off % 60);
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  return text;
}

TEST(Time, FormatMatchesThePlainRenderingOverRandomValues) {
  // The fixed seed repeats the same values on each run with the same library, so the index printed
  // on a failure leads back to the same case.
  std::mt19937_64 random(11);
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int i = 0; i < 200'000; ++i) {
    TimeFields f;
    // Every seventh value takes an end of the year range, year 1 for even i and 9999 for odd.
    f.year = i % 7 == 0 ? (i % 2 == 0 ? 1 : 9999) : pick(1, 9999);
    f.month = pick(1, 12);
    // The year and month must be set by now, because they decide the last day that may be drawn.
    f.day = pick(1, DaysInMonth(f.year, f.month));
    f.has_time = pick(0, 3) != 0;
    if (f.has_time) {
      f.hour = pick(0, 23);
      f.minute = pick(0, 59);
      f.second = pick(0, 59);
      // Whole tenths and hundredths often, to reach each trimmed length.
      const int scale[] = {1, 10, 100, 1000};
      // This is worked out from left to right in whole numbers: 437 / 100 * 100 gives 400, shown
      // as .4, and 437 / 10 * 100 gives 4300, which the remainder brings back to 300. Dividing by
      // 1000 gives 0, the case without a fraction.
      f.millisecond = pick(0, 999) / scale[pick(0, 3)] * scale[pick(0, 2)] % 1000;
    }
    f.has_zone = pick(0, 2) != 0;
    if (f.has_zone)
      f.offset_minutes = pick(0, 3) == 0 ? 0 : pick(-kMaxOffsetMinutes, kMaxOffsetMinutes);
    TimeValue tv;
    ASSERT_TRUE(EncodeTime(f, &tv));
    // The extra byte is for the NUL, which the returned length does not count.
    char out[kMaxTimeText + 1];
    const std::size_t n = FormatTime(tv, out);
    ASSERT_EQ(std::string(out, n), PlainText(f)) << i;
    ASSERT_EQ(out[n], '\0');
  }
}

}  // namespace
}  // namespace client::time
