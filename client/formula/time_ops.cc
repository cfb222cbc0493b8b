// The formula language's time operations on top of client/time_value.h.
#include "client/formula/time_ops.h"

#include "client/time_value.h"

namespace client::formula {

bool IsUsableTime(const TimeValue& t) {
  time::TimeFields f;
  return time::DecodeTime(t, &f);
}

int CompareTimes(const TimeValue& a, const TimeValue& b) {
  std::int64_t x = 0, y = 0;
  time::TimeInstant(a, &x);
  time::TimeInstant(b, &y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool FieldsOf(const TimeValue& t, TimeFields* out) {
  time::TimeFields f;
  if (!time::DecodeTime(t, &f)) return false;
  *out = TimeFields{};
  out->has_date = true;
  out->year = f.year;
  out->month = f.month;
  out->day = f.day;
  // Day number 1, 0001-01-01, was a Monday.
  out->weekday = static_cast<int>((time::DayNumber(f.year, f.month, f.day) - 1) % 7) + 1;
  out->has_clock = f.has_time;
  out->hour = f.hour;
  out->minute = f.minute;
  out->second = f.second;
  return true;
}

bool MakeDate(int year, int month, int day, TimeValue* out) {
  return time::MakeDate(year, month, day, out);
}

bool DateOf(const TimeValue& t, TimeValue* out) {
  time::TimeFields f;
  return time::DecodeTime(t, &f) && time::MakeDate(f.year, f.month, f.day, out);
}

std::string TimeText(const TimeValue& t) { return time::FormatTime(t); }

bool ParseTimeText(std::string_view text, TimeValue* out) {
  TimeValue t{};
  if (!time::ParseTime(text, &t) || time::IsNoTime(t)) return false;
  *out = t;
  return true;
}

TimeValue CurrentTime() { return time::Now(); }

}  // namespace client::formula
