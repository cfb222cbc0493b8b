// Fuzz target: the number and time parsers against references. The first
// byte chooses the parser (its value modulo 3), the rest is its input:
//   0  number text: DecimalPrefixLength against a plain reading of the
//      form, DecimalToDouble against strtod on that prefix, bit for bit
//      (the exponent markers D and d read as e; a zero is +0);
//   1  time text: ParseTime against a reference reader of the same form
//      that computes the value's bits on its own; an accepted text renders
//      to a canonical text that parses back to the same value; TextToTime
//      agrees with ParseTime;
//   2  8 value bytes: a value that decodes renders to a text that parses
//      back to the same bytes, and its fields encode to them again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/api.h"
#include "client/time_value.h"
#include "core/decimal.h"
#include "fuzz/support.h"

using namespace rex::fuzz;
namespace time = client::time;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- numbers ----------------------------------------------------------

std::size_t ReferencePrefix(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= 9 && t[i] <= 13))) ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < t.size() && std::strchr("EeDd", t[i]) != nullptr && t[i] != '\0') {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && IsDigit(t[j])) {
      while (j < t.size() && IsDigit(t[j])) ++j;
      i = j;
    }
  }
  return i;
}

std::string Hex(double d) {
  char buf[64];
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::snprintf(buf, sizeof buf, "%a (0x%016llx)", d, static_cast<unsigned long long>(bits));
  return buf;
}

void CheckNumber(std::string_view text) {
  std::size_t prefix = rex::DecimalPrefixLength(text);
  FUZZ_CHECK(prefix == ReferencePrefix(text), std::string(text) + "\nprefix " +
                                                  std::to_string(prefix) + ", reference " +
                                                  std::to_string(ReferencePrefix(text)));
  std::string form(text.substr(0, prefix));
  for (char& c : form)
    if (c == 'D' || c == 'd') c = 'e';
  double want = prefix == 0 ? 0.0 : std::strtod(form.c_str(), nullptr);
  if (want == 0) want = 0.0;  // +0 for -0 as well
  double got = rex::DecimalToDouble(text);
  FUZZ_CHECK(std::memcmp(&got, &want, sizeof got) == 0,
             form + "\ngot " + Hex(got) + "\nstrtod " + Hex(want));
  // The NUL-terminated form reads up to the first NUL.
  std::string terminated(text.substr(0, text.find('\0')));
  double got_c = rex::DecimalToDouble(terminated.c_str());
  double got_v = rex::DecimalToDouble(std::string_view(terminated));
  FUZZ_CHECK(std::memcmp(&got_c, &got_v, sizeof got_c) == 0, terminated);
}

// ---- times ------------------------------------------------------------

// Days from 0001-01-01 (day 1) by counting: 365 a year plus leap days.
std::int64_t ReferenceDay(int y, int m, int d) {
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  auto leap = [](int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
  std::int64_t years = y - 1;
  std::int64_t days = years * 365 + years / 4 - years / 100 + years / 400;
  days += kBefore[m - 1] + (m > 2 && leap(y) ? 1 : 0);
  return days + d;
}

int MonthLength(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads the text form of time_value.h; the value's 64 bits, or false.
bool ReferenceTime(std::string_view t, std::uint64_t* bits) {
  auto blank = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  *bits = 0;
  if (t.empty()) return true;
  std::size_t i = 0;
  auto number = [&](int width, int* out) {
    if (t.size() - i < static_cast<std::size_t>(width)) return false;
    int v = 0;
    for (int k = 0; k < width; ++k) {
      if (!IsDigit(t[i + k])) return false;
      v = v * 10 + (t[i + k] - '0');
    }
    i += width;
    *out = v;
    return true;
  };
  auto take = [&](char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  if (!number(4, &y) || !take('-') || !number(2, &mo) || !take('-') || !number(2, &d)) return false;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > MonthLength(y, mo)) return false;
  bool has_time = take('T') || take('t') || take(' ');
  if (has_time) {
    if (!number(2, &h) || !take(':') || !number(2, &mi)) return false;
    if (take(':')) {
      if (!number(2, &s)) return false;
      if (take('.') || take(',')) {
        if (i >= t.size() || !IsDigit(t[i])) return false;
        for (int scale = 100; i < t.size() && IsDigit(t[i]); ++i, scale /= 10)
          ms += (t[i] - '0') * scale;
      }
    }
    if (h > 23 || mi > 59 || s > 59) return false;
  }
  bool has_zone = false;
  int offset = 0;
  if (i < t.size()) {
    if (take('Z') || take('z')) {
      has_zone = true;
    } else {
      int sign = take('+') ? 1 : take('-') ? -1 : 0;
      int zh = 0, zm = 0;
      if (sign == 0 || !number(2, &zh)) return false;
      if (take(':')) {
        if (!number(2, &zm)) return false;
      } else if (i < t.size() && IsDigit(t[i])) {
        if (!number(2, &zm)) return false;
      }
      if (zh > 23 || zm > 59) return false;
      has_zone = true;
      offset = sign * (zh * 60 + zm);
    }
    if (i != t.size()) return false;
  }
  std::uint64_t v = static_cast<std::uint64_t>(((h * 60 + mi) * 60 + s) * 1000 + ms);
  v |= static_cast<std::uint64_t>(ReferenceDay(y, mo, d)) << 27;
  v |= (static_cast<std::uint64_t>(offset) & 0xFFF) << 49;
  if (has_time) v |= 1ULL << 61;
  if (has_zone) v |= 1ULL << 62;
  *bits = v;
  return true;
}

std::uint64_t Bits(const TimeValue& v) {
  std::uint64_t b = 0;
  for (int k = 7; k >= 0; --k) b = b << 8 | v.bytes[k];
  return b;
}

std::string HexBits(std::uint64_t b) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(b));
  return buf;
}

// A decoded value renders to a text that parses back to the same bytes,
// and its fields encode to them again.
void CheckRendering(const TimeValue& value, const std::string& context) {
  time::TimeFields fields;
  if (!time::DecodeTime(value, &fields)) return;
  TimeValue again{};
  FUZZ_CHECK(time::EncodeTime(fields, &again) && Bits(again) == Bits(value), context);
  std::string text = time::FormatTime(value);
  FUZZ_CHECK(!text.empty() && text.size() <= time::kMaxTimeText, context + "\n" + text);
  TimeValue parsed{};
  FUZZ_CHECK(time::ParseTime(text, &parsed) && Bits(parsed) == Bits(value),
             context + "\nrendered " + text + " parsed " + HexBits(Bits(parsed)));
}

void CheckTimeText(std::string_view text) {
  TimeValue value{};
  bool ok = time::ParseTime(text, &value);
  std::uint64_t want = 0;
  bool want_ok = ReferenceTime(text, &want);
  std::string shown(text);
  FUZZ_CHECK(ok == want_ok, shown + (ok ? "\nparsed, reference refused" : "\nrefused"));
  if (!ok) {
    if (text.size() <= 0xFFFF) {
      const char* p = text.data();
      TimeValue api{};
      FUZZ_CHECK(TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(text.size()), &api) != 0,
                 shown);
    }
    return;
  }
  FUZZ_CHECK(Bits(value) == want,
             shown + "\ngot " + HexBits(Bits(value)) + " reference " + HexBits(want));
  CheckRendering(value, shown);
  if (text.size() <= 0xFFFF) {
    const char* p = text.data();
    TimeValue api{};
    STATUS status = TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(text.size()), &api);
    FUZZ_CHECK(status == 0 && Bits(api) == Bits(value), shown);
  }
}

void CheckTimeBytes(std::string_view bytes) {
  if (bytes.size() < 8) return;
  TimeValue value{};
  std::memcpy(value.bytes, bytes.data(), 8);
  CheckRendering(value, HexBits(Bits(value)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: CheckNumber(rest); break;
    case 1: CheckTimeText(rest); break;
    default: CheckTimeBytes(rest); break;
  }
  return 0;
}
