// Time values: the library's 8-byte TimeValue, its fields, its instant, and
// its text form.
//
// Layout: one 64-bit unsigned integer, least significant byte first:
//   bits  0-26  milliseconds since midnight of the local day, 0 to 86,399,999
//               (0 when the value has no time of day)
//   bits 27-48  day number: 1 is 0001-01-01 of the proleptic Gregorian
//               calendar, 3,652,059 is 9999-12-31; 0 only in "no time"
//   bits 49-60  zone offset in minutes east of UTC, 12-bit two's complement,
//               -1439 to +1439 (0 when the value has no zone)
//   bit  61     1 when the value has a time of day
//   bit  62     1 when the value has a zone offset
//   bit  63     0
// All 8 bytes 0 is the time constant 0, "no time". The date and time are
// those written in the text (local to the zone when there is one).
// Tested by tests/client/time_value_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/api.h"

namespace client::time {

struct TimeFields {
  int year = 0;   // 1 to 9999
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to the month's last day
  bool has_time = false;
  int hour = 0, minute = 0, second = 0, millisecond = 0;  // 0 when !has_time
  bool has_zone = false;
  int offset_minutes = 0;  // east of UTC, -1439 to 1439; 0 when !has_zone
};

inline constexpr std::int64_t kMillisPerDay = 86'400'000;
inline constexpr int kMaxOffsetMinutes = 23 * 60 + 59;

// True for the time constant 0.
bool IsNoTime(const TimeValue& value);

// The fields of a value. False for "no time" and for bits that are no valid
// value (a damaged item); *fields is then unspecified.
bool DecodeTime(const TimeValue& value, TimeFields* fields);

// Builds a value from fields. False when a field is out of range (a day
// that the month does not have, for instance); *value is then unchanged.
bool EncodeTime(const TimeFields& fields, TimeValue* value);

// Milliseconds from 0001-01-01T00:00:00Z to the instant of the fields: the
// zone offset is taken off; a value without zone counts as UTC, a date
// without time as its midnight. Comparable across zones.
std::int64_t InstantMillis(const TimeFields& fields);
bool TimeInstant(const TimeValue& value, std::int64_t* millis);

// A date without time or zone. False when the date does not exist.
bool MakeDate(int year, int month, int day, TimeValue* value);

// The current time, local to this machine, with its zone offset, to the
// millisecond.
TimeValue Now();

// Unix milliseconds (since 1970-01-01T00:00:00Z) to a value at `offset`
// minutes east of UTC, with time and zone; and back.
TimeValue FromUnixMillis(std::int64_t unix_millis, int offset_minutes);
inline constexpr std::int64_t kUnixEpochMillis = 719'162LL * kMillisPerDay;  // 1970-01-01

// Days in a month of the proleptic Gregorian calendar.
int DaysInMonth(int year, int month);
// Day number (1 = 0001-01-01) of a valid date, and back.
std::int32_t DayNumber(int year, int month, int day);
void CivilFromDayNumber(std::int32_t day_number, int* year, int* month, int* day);
// The day of the week of a valid date: 1 Monday to 7 Sunday.
int Weekday(int year, int month, int day);

// Reads ISO 8601 text: YYYY-MM-DD, optionally followed by T (or t, or one
// blank) and hh:mm, hh:mm:ss or hh:mm:ss.f (any number of fraction digits
// after '.' or ','; digits after the third are dropped), optionally followed
// by a zone: Z, +hh, +hhmm or +hh:mm (or -). White space around the text is
// ignored. Empty or blank text gives "no time". False when the text is not
// such a date or time; *value is then unchanged.
bool ParseTime(std::string_view text, TimeValue* value);

// The canonical text of a value: 2026-12-22, 2026-12-22T12:23:31,
// 2026-12-22T12:23:31.25, each with Z or +01:00 when it has a zone. "no time"
// and an invalid value give the empty text. At most kMaxTimeText bytes.
inline constexpr std::size_t kMaxTimeText = 32;
std::size_t FormatTime(const TimeValue& value, char* out);  // out holds kMaxTimeText
std::string FormatTime(const TimeValue& value);

}  // namespace client::time
