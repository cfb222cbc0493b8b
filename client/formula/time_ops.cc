// The formula language's time operations on top of client/time_value.h.
#include "client/formula/time_ops.h"

#include <cmath>

#include "client/time_value.h"

namespace client::formula {

bool IsUsableTime(const TimeValue& t) {
  time::TimeFields f;
  return time::DecodeTime(t, &f);
}

// The results of TimeInstant go unchecked, so the order means something only if the caller has
// already passed both values through IsUsableTime.
int CompareTimes(const TimeValue& a, const TimeValue& b) {
  std::int64_t x = 0, y = 0;
  time::TimeInstant(a, &x);
  time::TimeInstant(b, &y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool AddSeconds(const TimeValue& t, double seconds, TimeValue* out) {
  time::TimeFields f;
  // The bound keeps seconds * 1000 below 1e15 in size, so llround and the sum stay well inside 64
  // bits.
  if (!time::DecodeTime(t, &f) || !(std::fabs(seconds) < 1e12)) return false;  // also NaN
  // Halves round away from zero: 0.0625 s is 62.5 ms and moves the time by 63, -0.0625 s by -63.
  std::int64_t millis =
      time::InstantMillis(f) + static_cast<std::int64_t>(std::llround(seconds * 1000));
  if (millis < 0) return false;
  TimeValue moved = time::FromUnixMillis(millis - time::kUnixEpochMillis, f.offset_minutes);
  time::TimeFields g;
  if (!time::DecodeTime(moved, &g)) return false;
  // FromUnixMillis was given an offset even for a time without zone, so the source's lack of one
  // is restored before encoding.
  g.has_zone = f.has_zone;
  if (!f.has_zone) g.offset_minutes = 0;
  return time::EncodeTime(g, out);
}

double SecondsBetween(const TimeValue& a, const TimeValue& b) {
  std::int64_t x = 0, y = 0;
  time::TimeInstant(a, &x);
  time::TimeInstant(b, &y);
  return static_cast<double>(x - y) / 1000.0;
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
  // Text that parses to the "no time" value is refused too, and `out` is written only on success.
  if (!time::ParseTime(text, &t) || time::IsNoTime(t)) return false;
  *out = t;
  return true;
}

TimeValue CurrentTime() { return time::Now(); }

}  // namespace client::formula
