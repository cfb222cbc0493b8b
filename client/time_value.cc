// Time values: packing and unpacking the 8 bytes, calendar arithmetic, ISO
// 8601 reading and the canonical text.
#include "client/time_value.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>

#include "client/digit_pairs.h"

namespace client::time {
namespace {

// Packs a date, an optional time of day and an optional zone offset into one 64-bit integer, and
// converts between that, text and millisecond counts. Reading goes from text through TimeFields to
// EncodeTime, which checks the ranges before it stores; writing goes through DecodeTimeFields,
// which refuses bad bits before any digit is formatted. Both directions meet in the day number,
// which DaysFromCivil and CivilFromDayNumber turn from and into year, month and day. Nothing is
// kept between calls.
constexpr std::uint64_t kMillisMask = (1ULL << 27) - 1;
constexpr int kDayShift = 27;
constexpr std::uint64_t kDayMask = (1ULL << 22) - 1;
constexpr int kOffsetShift = 49;
constexpr std::uint64_t kOffsetMask = (1ULL << 12) - 1;
constexpr std::uint64_t kHasTime = 1ULL << 61;
constexpr std::uint64_t kHasZone = 1ULL << 62;
constexpr std::int32_t kMaxDayNumber = 3'652'059;  // 9999-12-31

// The 8 bytes are little-endian: on such a machine one move reads them.
std::uint64_t Load(const TimeValue& v) {
  std::uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    static_assert(sizeof v.bytes == sizeof bits);
    std::memcpy(&bits, v.bytes, sizeof bits);
  } else {
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | v.bytes[i];
  }
  return bits;
}

void Store(std::uint64_t bits, TimeValue* v) {
  // Shifting out one byte at a time gives the same layout on machines of either byte order.
  for (int i = 0; i < 8; ++i) v->bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // end of the counted year and shifts no later month.
  y -= m <= 2;
  // Subtracting 399 from a negative year makes the truncating division round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the year counted from 1 March: the fraction gives the days before the month, 0 for
  // March, 31 for April, 306 for January.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives era 4 and day 135,080 of it: 584,388 + 135,080 - 719,468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// One more than the 719,162 days in kUnixEpochMillis, because day numbers start at 1 and that
// constant counts elapsed days.
constexpr std::int32_t kDayNumberOfUnixEpoch = 719'163;

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return kDays[month - 1];
}

std::int32_t DayNumber(int year, int month, int day) {
  return static_cast<std::int32_t>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kDayNumberOfUnixEpoch);
}

// The year, month and day from the day number with 32-bit multiplies and
// shifts in place of divisions, in a calendar whose years start in March
// (so that the leap day is the last of its year), moved on by 82 times 400
// years so that every day number in range is positive.
void CivilFromDayNumber(std::int32_t day_number, int* year, int* month, int* day) {
  constexpr std::uint32_t kEras = 82;
  constexpr std::uint32_t kShift = 719'468 + 146'097 * kEras;  // day 0 of March-year 0 + eras
  // For dates before 1970 the difference is negative and wraps as unsigned; adding kShift wraps it
  // back to the right positive count.
  const std::uint32_t n = static_cast<std::uint32_t>(day_number - kDayNumberOfUnixEpoch) + kShift;
  // Century and the day within it.
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146'097;
  const std::uint32_t day_of_century = n1 % 146'097 / 4;
  // Year of the century and the day within it.
  const std::uint64_t p2 = std::uint64_t{2'939'745} * (4 * day_of_century + 3);
  // 2,939,745 is 2^32 / 1461 rounded up, 1461 being the days of four years. The high half of the
  // product is therefore the year, and the low half holds the scaled remainder from which the next
  // line gets the day.
  const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(p2) / 2'939'745 / 4;
  // Month (3 to 14) and day within it.
  const std::uint32_t n3 = 2'141 * day_of_year + 197'913;
  // The high 16 bits are the month and the low 16 bits the scaled day in it. Day 306 gives
  // 853,059, which is month 13 with remainder 1,091, so day 0 of January.
  const std::uint32_t m = n3 >> 16;
  const std::uint32_t d = (n3 & 0xFFFFu) / 2'141;
  // 306 days run from 1 March to 31 December, so from day 306 on the date belongs to the next
  // calendar year and months 13 and 14 become 1 and 2.
  const std::uint32_t january_or_february = day_of_year >= 306;
  *year = static_cast<int>(100 * century + year_of_century - 400 * kEras + january_or_february);
  *month = static_cast<int>(january_or_february ? m - 12 : m);
  *day = static_cast<int>(d + 1);
}

// Day number 1, 0001-01-01, was a Monday.
int Weekday(int year, int month, int day) {
  // 1970-01-01 has day number 719,163; 719,162 % 7 is 3, which gives 4, Thursday.
  return static_cast<int>((DayNumber(year, month, day) - 1) % 7) + 1;
}

bool IsNoTime(const TimeValue& value) { return Load(value) == 0; }

namespace {

// DecodeTime, inlined where a time is formatted.
[[gnu::always_inline]] inline bool DecodeTimeFields(const TimeValue& value, TimeFields* f) {
  std::uint64_t bits = Load(value);
  if (bits == 0 || (bits >> 63) != 0) return false;
  std::uint32_t millis = static_cast<std::uint32_t>(bits & kMillisMask);
  std::int32_t day = static_cast<std::int32_t>((bits >> kDayShift) & kDayMask);
  int offset = static_cast<int>((bits >> kOffsetShift) & kOffsetMask);
  // Restores the sign of the 12-bit field: -60 is stored as 4036, and 4036 - 4096 is -60.
  if (offset >= 2048) offset -= 4096;
  bool has_time = (bits & kHasTime) != 0;
  bool has_zone = (bits & kHasZone) != 0;
  // FormatTime indexes its digit table with these fields unchecked, so it relies on the range
  // tests here.
  if (day < 1 || day > kMaxDayNumber || millis >= kMillisPerDay) return false;
  // A part whose flag is off must be zero, the same rule EncodeTime applies, so one set of fields
  // has only one valid bit pattern.
  if ((!has_time && millis != 0) || (!has_zone && offset != 0)) return false;
  if (offset < -kMaxOffsetMinutes || offset > kMaxOffsetMinutes) return false;
  CivilFromDayNumber(day, &f->year, &f->month, &f->day);
  f->has_time = has_time;
  // Each unit from the one below it: three divisions in place of six.
  const std::uint32_t seconds = millis / 1000;
  const std::uint32_t minutes = seconds / 60;
  const std::uint32_t hours = minutes / 60;
  f->hour = static_cast<int>(hours);
  f->minute = static_cast<int>(minutes - hours * 60);
  f->second = static_cast<int>(seconds - minutes * 60);
  f->millisecond = static_cast<int>(millis - seconds * 1000);
  f->has_zone = has_zone;
  f->offset_minutes = offset;
  return true;
}

}  // namespace

bool DecodeTime(const TimeValue& value, TimeFields* f) { return DecodeTimeFields(value, f); }

bool EncodeTime(const TimeFields& f, TimeValue* value) {
  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month))
    return false;
  std::uint64_t millis = 0;
  if (f.has_time) {
    if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 ||
        f.second > 59 || f.millisecond < 0 || f.millisecond > 999)
      return false;
    // The largest result, 23:59:59.999, is 86,399,999, which fits both an int and the 27 bits of
    // the field.
    millis = static_cast<std::uint64_t>(((f.hour * 60 + f.minute) * 60 + f.second) * 1000 +
                                        f.millisecond);
  } else if (f.hour != 0 || f.minute != 0 || f.second != 0 || f.millisecond != 0) {
    return false;
  }
  int offset = 0;
  if (f.has_zone) {
    if (f.offset_minutes < -kMaxOffsetMinutes || f.offset_minutes > kMaxOffsetMinutes) return false;
    offset = f.offset_minutes;
  } else if (f.offset_minutes != 0) {
    return false;
  }
  std::uint64_t bits = millis;
  bits |= static_cast<std::uint64_t>(DayNumber(f.year, f.month, f.day)) << kDayShift;
  // A negative offset widens to 64 bits with all its upper bits set; without the mask they would
  // overwrite the flags and bit 63.
  bits |= (static_cast<std::uint64_t>(offset) & kOffsetMask) << kOffsetShift;
  if (f.has_time) bits |= kHasTime;
  if (f.has_zone) bits |= kHasZone;
  Store(bits, value);
  return true;
}

// Does no range checks, so the fields should come from a successful decode or be valid already.
// The result can be negative: 0001-01-01T00:00+01:00 gives -3,600,000.
std::int64_t InstantMillis(const TimeFields& f) {
  std::int64_t day = DayNumber(f.year, f.month, f.day);
  std::int64_t millis = (day - 1) * kMillisPerDay;
  if (f.has_time)
    millis += ((static_cast<std::int64_t>(f.hour) * 60 + f.minute) * 60 + f.second) * 1000 +
              f.millisecond;
  if (f.has_zone) millis -= static_cast<std::int64_t>(f.offset_minutes) * 60'000;
  return millis;
}

bool TimeInstant(const TimeValue& value, std::int64_t* millis) {
  TimeFields f;
  if (!DecodeTime(value, &f)) return false;
  *millis = InstantMillis(f);
  return true;
}

bool MakeDate(int year, int month, int day, TimeValue* value) {
  TimeFields f;
  f.year = year;
  f.month = month;
  f.day = day;
  return EncodeTime(f, value);
}

// Shifts the instant to local time first, then splits it into day and time of day. Unix time 0 at
// offset 60 becomes day 719,163, 01:00, zone +01:00. An offset or date out of range gives "no
// time".
TimeValue FromUnixMillis(std::int64_t unix_millis, int offset_minutes) {
  TimeValue v{};
  std::int64_t local = unix_millis + kUnixEpochMillis + std::int64_t{offset_minutes} * 60'000;
  // Negative values must be turned away before the division below, which truncates toward zero and
  // would give a wrong day and a negative time.
  if (local < 0 || offset_minutes < -kMaxOffsetMinutes || offset_minutes > kMaxOffsetMinutes)
    return v;
  std::int64_t day = local / kMillisPerDay + 1;
  std::int64_t ms = local % kMillisPerDay;
  if (day > kMaxDayNumber) return v;
  TimeFields f;
  CivilFromDayNumber(static_cast<std::int32_t>(day), &f.year, &f.month, &f.day);
  f.has_time = true;
  f.hour = static_cast<int>(ms / 3'600'000);
  f.minute = static_cast<int>(ms / 60'000 % 60);
  f.second = static_cast<int>(ms / 1000 % 60);
  f.millisecond = static_cast<int>(ms % 1000);
  f.has_zone = true;
  f.offset_minutes = offset_minutes;
  EncodeTime(f, &v);
  return v;
}

TimeValue Now() {
  using namespace std::chrono;
  std::int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  int offset = 0;
  // The offset is the one in force at this very instant, so daylight saving is included; tm_gmtoff
  // is in seconds. If the conversion fails, the offset stays 0 and the time is given in UTC.
  if (localtime_r(&secs, &local) != nullptr) offset = static_cast<int>(local.tm_gmtoff / 60);
  return FromUnixMillis(ms, offset);
}

namespace {

// A forward-only cursor over the text. A failed Digits may already have consumed some digits, so
// callers give up on failure instead of trying another form.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    // Peek gives a zero byte at the end, so AtEnd is needed to tell the end from a real zero byte
    // in the text.
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  // Exactly `n` decimal digits.
  bool Digits(int n, int* out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      char c = Peek();
      if (AtEnd() || c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
      ++pos_;
    }
    *out = v;
    return true;
  }
  bool IsDigit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }
  // Has no bounds check; call it only after IsDigit or Peek has shown that a byte is there.
  void Skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Z, +hh, +hhmm, +hh:mm, or -.
bool ParseZone(Reader& r, TimeFields* f) {
  if (r.Take('Z') || r.Take('z')) {
    f->has_zone = true;
    f->offset_minutes = 0;
    return true;
  }
  int sign = r.Take('+') ? 1 : r.Take('-') ? -1 : 0;
  if (sign == 0) return false;
  int hours = 0, minutes = 0;
  if (!r.Digits(2, &hours)) return false;
  // After a colon the minutes are required; without one they are optional, but a single extra
  // digit fails. "+05" gives 300 and "-0330" gives -210.
  if (r.Take(':')) {
    if (!r.Digits(2, &minutes)) return false;
  } else if (r.IsDigit()) {
    if (!r.Digits(2, &minutes)) return false;
  }
  if (hours > 23 || minutes > 59) return false;
  f->has_zone = true;
  f->offset_minutes = sign * (hours * 60 + minutes);
  return true;
}

}  // namespace

namespace {

// The common form "YYYY-MM-DDThh:mm:ss" (or with 't' or one blank for the T),
// exactly 19 bytes: read by position, it gives the fields the general reader
// below gives for it. False when the text is not that form (it may still be
// another one); *fields is then unspecified.
bool ParseDateTimeSeconds(std::string_view text, TimeFields* f) {
  // The length test must come first, since the positions below are read without further checks.
  if (text.size() != 19) return false;
  const char* t = text.data();
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return false;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return false;
  int d[19] = {};
  static constexpr int kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (int i : kDigitAt) {
    d[i] = t[i] - '0';
    if (d[i] < 0 || d[i] > 9) return false;
  }
  f->year = ((d[0] * 10 + d[1]) * 10 + d[2]) * 10 + d[3];
  f->month = d[5] * 10 + d[6];
  f->day = d[8] * 10 + d[9];
  f->has_time = true;
  f->hour = d[11] * 10 + d[12];
  f->minute = d[14] * 10 + d[15];
  f->second = d[17] * 10 + d[18];
  return true;
}

}  // namespace

bool ParseTime(std::string_view text, TimeValue* value) {
  // Once the shape matches, the answer of EncodeTime is final: a month 13 would fail in the
  // general reader too. Text padded with blanks to 19 bytes fails the shape test and goes on
  // below.
  if (TimeFields fast; ParseDateTimeSeconds(text, &fast)) return EncodeTime(fast, value);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty()) {
    *value = TimeValue{};
    return true;
  }
  Reader r(text);
  TimeFields f;
  if (!r.Digits(4, &f.year) || !r.Take('-') || !r.Digits(2, &f.month) || !r.Take('-') ||
      !r.Digits(2, &f.day))
    return false;
  // Trailing blanks are already gone, so a blank here has to introduce a time.
  if (r.Take('T') || r.Take('t') || r.Take(' ')) {
    f.has_time = true;
    if (!r.Digits(2, &f.hour) || !r.Take(':') || !r.Digits(2, &f.minute)) return false;
    if (r.Take(':')) {
      if (!r.Digits(2, &f.second)) return false;
      if (r.Take('.') || r.Take(',')) {
        if (!r.IsDigit()) return false;
        // The weights run 100, 10, 1 and then stay 0, so ".25" gives 250 and ".2567" gives 256,
        // cut off and not rounded, however many digits follow.
        int scale = 100;
        while (r.IsDigit()) {
          f.millisecond += (r.Peek() - '0') * scale;
          scale /= 10;
          r.Skip();
        }
      }
    }
  }
  // A zone may also follow a bare date, as in 2026-12-22Z.
  if (!r.AtEnd() && !ParseZone(r, &f)) return false;
  if (!r.AtEnd()) return false;
  // The reader checked only the shape; EncodeTime refuses values such as 30 February, hour 24 or
  // second 60.
  return EncodeTime(f, value);
}

// The longest text, with milliseconds and a numeric zone, is 29 characters plus the closing zero
// byte. The returned length leaves that byte out.
std::size_t FormatTime(const TimeValue& value, char* out) {
  TimeFields f;
  if (!DecodeTimeFields(value, &f)) {
    out[0] = '\0';
    return 0;
  }
  char* p = out;
  // Two digits from the table. Every field is in its range here (DecodeTime
  // refused the rest): the year is 1 to 9999, the others below 100.
  auto put2 = [&p](int v) {
    std::memcpy(p, kDigitPairs + 2 * v, 2);
    p += 2;
  };
  // Two halves give a year of four digits: 2026 as 20 and 26, year 7 as 00 and 07.
  put2(f.year / 100);
  put2(f.year % 100);
  *p++ = '-';
  put2(f.month);
  *p++ = '-';
  put2(f.day);
  if (f.has_time) {
    *p++ = 'T';
    put2(f.hour);
    *p++ = ':';
    put2(f.minute);
    *p++ = ':';
    put2(f.second);
    if (f.millisecond != 0) {
      // Three digits, less their trailing zeros.
      const int ms = f.millisecond;
      p[0] = '.';
      p[1] = static_cast<char>('0' + ms / 100);
      std::memcpy(p + 2, kDigitPairs + 2 * (ms % 100), 2);
      // All three digits are written, but p moves only past those that count, and later output
      // overwrites the rest: 500 gives ".5", 250 gives ".25", 5 gives ".005".
      p += ms % 100 == 0 ? 2 : ms % 10 == 0 ? 3 : 4;
    }
  }
  if (f.has_zone) {
    if (f.offset_minutes == 0) {
      *p++ = 'Z';
    } else {
      int off = f.offset_minutes;
      *p++ = off < 0 ? '-' : '+';
      // The sign is already written, so both parts come from the magnitude: -90 gives "-01:30". A
      // negative value would index before the digit table.
      if (off < 0) off = -off;
      put2(off / 60);
      *p++ = ':';
      put2(off % 60);
    }
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

std::string FormatTime(const TimeValue& value) {
  char buf[kMaxTimeText + 1];
  std::size_t n = FormatTime(value, buf);
  return std::string(buf, n);
}

}  // namespace client::time
