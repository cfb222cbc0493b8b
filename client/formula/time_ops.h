// Time values as the formula language uses them: comparison as instants,
// dates and text. Exports CompareTimes(), AddSeconds(), SecondsBetween(),
// MakeDate(), DateOf(), TimeText() and ParseTimeText(); a thin layer over the
// client library's own time code (client/time_value.h), which also gives the
// calendar fields of a time (DecodeTime, Weekday).
#pragma once

#include <string>
#include <string_view>

#include "client/api.h"

namespace client::formula {

// Whether a value is a time the formula language works with: a valid time
// value other than the "no time" constant.
bool IsUsableTime(const TimeValue& t);

// Orders two times as instants: negative, 0 or positive. Times written in
// different zones compare by the instant they stand for; a date without a
// time of day stands for its midnight, a time without zone counts as UTC.
// REQUIRES: both IsUsableTime().
int CompareTimes(const TimeValue& a, const TimeValue& b);

// `t` moved by `seconds` (rounded to the millisecond), in t's zone (none
// when t has none); a date gains a time of day. False when the result is
// outside the years 1 to 9999 or `seconds` is not finite.
bool AddSeconds(const TimeValue& t, double seconds, TimeValue* out);

// Seconds from `b` to `a` as instants (negative when a is earlier).
// REQUIRES: both IsUsableTime().
double SecondsBetween(const TimeValue& a, const TimeValue& b);

// The date year-month-day without a time of day; false when no such date.
bool MakeDate(int year, int month, int day, TimeValue* out);

// The date part of `t` (in its own zone); false when `t` has no date.
bool DateOf(const TimeValue& t, TimeValue* out);

// The text of a time as the library writes it (and TextToTime reads it).
std::string TimeText(const TimeValue& t);

// The current time on this machine, in its zone.
TimeValue CurrentTime();

// Reads time text in the forms TextToTime accepts; false when it is none
// (blank text included).
bool ParseTimeText(std::string_view text, TimeValue* out);

}  // namespace client::formula
