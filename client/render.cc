// Rendering of item values as text, and ItemToText of the public interface
// (inside the wrapper of client/api_entry.h).
#include "client/render.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "client/api.h"
#include "client/api_entry.h"
#include "client/blocks.h"
#include "client/body_layout.h"
#include "client/digit_pairs.h"
#include "client/time_value.h"

namespace client {
namespace {

// A bounded text being written: keeps at most `limit` bytes.
class Out {
 public:
  Out(char* buffer, std::size_t limit) : buffer_(buffer), limit_(limit) {}
  bool full() const { return length_ >= limit_; }
  std::size_t length() const { return length_; }
  // Bytes left before the limit, and where they start.
  std::size_t room() const { return limit_ - length_; }
  char* end() { return buffer_ + length_; }
  // Takes `n` bytes stored at end() as written. REQUIRES: n <= room().
  void Advance(std::size_t n) { length_ += n; }
  void Put(char c) {
    if (length_ < limit_) buffer_[length_++] = c;
  }
  void Put(const char* s, std::size_t n) {
    std::size_t room = limit_ - length_;
    if (n > room) n = room;
    std::memcpy(buffer_ + length_, s, n);
    length_ += n;
  }
  // Bytes with each NUL written as LF: copied whole, then each NUL (a line
  // break) found and turned into LF; texts hold few line breaks, and both
  // steps run far faster than a loop over the bytes.
  void PutText(const std::uint8_t* p, std::size_t n) {
    std::size_t room = limit_ - length_;
    if (n > room) n = room;
    if (n == 0) return;
    char* const start = buffer_ + length_;
    char* const end = start + n;
    std::memcpy(start, p, n);
    char* nul = start;
    while ((nul = static_cast<char*>(std::memchr(nul, '\0', static_cast<std::size_t>(end - nul)))))
      *nul++ = '\n';
    length_ += n;
  }

 private:
  char* buffer_;
  std::size_t limit_;
  std::size_t length_ = 0;
};

// The shortest text of `value` when it is a number from 1 to below 1e13
// (either sign) with at most two decimals, the common case of amounts;
// 0 when it is not. The decimal m / 100 that the value is the nearest double
// to has at most 15 significant digits, so no shorter decimal comes to the
// same double: its digits are the shortest ones, written as std::to_chars
// writes them, in fixed or scientific form, whichever is shorter (fixed on a
// tie).
std::size_t FormatFewDecimals(double value, char* out) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1 && magnitude < 1e13)) return 0;
  const auto hundredths = static_cast<std::uint64_t>(magnitude * 100 + 0.5);
  if (static_cast<double>(hundredths) / 100 != magnitude) return 0;

  // The digits of the hundredths, at least 3 of them (the value is >= 1).
  // The digits end at byte 16 of 32, so that 16 bytes can be read from any
  // first digit at once.
  char digits[32] = {};
  char* const digits_end = digits + 16;
  // Eight digits at once from four pairs in 32-bit arithmetic: all of a
  // value below 1e8 hundredths, whose leading zeros are then passed over
  // (it has at least three digits, as it is >= 1), or the last eight of a
  // larger one, whose other digits (below 1e7) go before them pair by pair.
  auto put_eight = [](std::uint32_t v, char* to) {
    const std::uint32_t high = v / 10'000, low = v % 10'000;
    std::memcpy(to, kDigitPairs + 2 * (high / 100), 2);
    std::memcpy(to + 2, kDigitPairs + 2 * (high % 100), 2);
    std::memcpy(to + 4, kDigitPairs + 2 * (low / 100), 2);
    std::memcpy(to + 6, kDigitPairs + 2 * (low % 100), 2);
  };
  char* first = digits_end - 8;
  if (hundredths < 100'000'000) {
    put_eight(static_cast<std::uint32_t>(hundredths), first);
    while (*first == '0') ++first;
  } else {
    put_eight(static_cast<std::uint32_t>(hundredths % 100'000'000), first);
    auto v = static_cast<std::uint32_t>(hundredths / 100'000'000);
    for (; v >= 100; v /= 100) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * (v % 100), 2);
    }
    if (v >= 10) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * v, 2);
    } else {
      *--first = static_cast<char>('0' + v);
    }
  }
  const std::size_t digit_count = static_cast<std::size_t>(digits_end - first);
  const std::size_t whole_digits = digit_count - 2;
  std::size_t trailing_zeros = 0;
  while (first[digit_count - 1 - trailing_zeros] == '0') ++trailing_zeros;
  const std::size_t decimals = trailing_zeros >= 2 ? 0 : 2 - trailing_zeros;
  const std::size_t significant_digits = digit_count - trailing_zeros;
  const std::size_t fixed_length = whole_digits + (decimals > 0 ? 1 + decimals : 0);
  // d[.ddd]e+XX: the exponent (whole_digits - 1, below 13) takes 2 digits.
  const std::size_t scientific_length = significant_digits + (significant_digits > 1 ? 1 : 0) + 4;

  char* p = out;
  if (value < 0) *p++ = '-';
  if (fixed_length <= scientific_length) {
    // Fixed-size moves, not calls: at most 13 whole digits and a sign fit
    // in out's kMaxNumberText + 1 bytes with 16 moved, and the two decimals
    // lie within the digits; the bytes moved past the text are overwritten
    // or stand behind its NUL.
    static_assert(kMaxNumberText + 1 >= 1 + 16);
    std::memcpy(p, first, 16);
    p += whole_digits;
    if (decimals > 0) {
      *p++ = '.';
      std::memcpy(p, first + whole_digits, 2);
      p += decimals;
    }
  } else {
    *p++ = first[0];
    if (significant_digits > 1) {
      *p++ = '.';
      std::memcpy(p, first + 1, significant_digits - 1);
      p += significant_digits - 1;
    }
    const std::size_t exponent = whole_digits - 1;
    *p++ = 'e';
    *p++ = '+';
    *p++ = static_cast<char>('0' + exponent / 10);
    *p++ = static_cast<char>('0' + exponent % 10);
  }
  return static_cast<std::size_t>(p - out);
}

// FormatNumber, inlined where a number is rendered.
[[gnu::always_inline]] inline std::size_t FormatNumberText(double value, char* out) {
  std::size_t n;
  if (std::isnan(value)) {
    n = 0;
  } else if (std::isinf(value)) {
    const char* text = value > 0 ? "1e999" : "-1e999";
    n = std::strlen(text);
    std::memcpy(out, text, n);
  } else {
    if (value == 0) value = 0;  // -0 reads back as +0 anyway
    n = FormatFewDecimals(value, out);
    if (n == 0) {
      std::to_chars_result r = std::to_chars(out, out + kMaxNumberText, value);
      n = static_cast<std::size_t>(r.ptr - out);
    }
  }
  out[n] = '\0';
  return n;
}

// Numbers and times are formatted straight into the text where the whole
// of the longest one fits before the limit (its NUL included), else into a
// copy that is cut to the room.
void PutNumber(Out& out, const std::uint8_t* p) {
  if (out.room() > kMaxNumberText) {
    out.Advance(FormatNumberText(LoadDouble(p), out.end()));
    return;
  }
  char text[kMaxNumberText + 1];
  std::size_t n = FormatNumberText(LoadDouble(p), text);
  out.Put(text, n);
}

void PutTime(Out& out, const std::uint8_t* p) {
  if (out.room() > time::kMaxTimeText) {
    out.Advance(time::FormatTime(LoadTime(p), out.end()));
    return;
  }
  char text[time::kMaxTimeText + 1];
  std::size_t n = time::FormatTime(LoadTime(p), text);
  out.Put(text, n);
}

// NUMBER_LIST and TIME_LIST: the entries that lie whole in the value, at
// most as many as its count word says.
template <void (*put)(Out&, const std::uint8_t*)>
void PutList(Out& out, std::span<const std::uint8_t> value, char sep) {
  FixedList list;
  ReadFixedList(value, &list);  // a damaged list renders the entries there are
  for (std::size_t i = 0; i < list.count && !out.full(); ++i) {
    if (i > 0) out.Put(sep);
    put(out, list.entries + kFixedListEntry * i);
  }
}

void PutTextList(Out& out, std::span<const std::uint8_t> value, char sep) {
  TextListReader reader(value);
  std::string_view entry;
  for (std::size_t i = 0; !out.full() && reader.Next(&entry); ++i) {
    if (i > 0) out.Put(sep);
    out.PutText(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
  }
}

// Rich text: the text of each 0x85 record, up to the first record that
// does not fit; a 0x85 record too short for its text head gives no text.
void PutRichText(Out& out, std::span<const std::uint8_t> value) {
  RichTextReader reader(value);
  RichTextRecord record;
  std::span<const std::uint8_t> text;
  while (!out.full() && reader.Next(&record))
    if (record.signature == kRichTextRecord && RichTextRecordText(record, &text))
      out.PutText(text.data(), text.size());
}

// RenderValue, inlined into ItemToText, which renders every exported value.
[[gnu::always_inline]] inline std::size_t RenderValueText(std::uint16_t type,
                                                          std::span<const std::uint8_t> value,
                                                          char* buffer, std::size_t size,
                                                          char sep) {
  if (buffer == nullptr || size == 0) return 0;
  Out out(buffer, size - 1);
  switch (type) {
    case kTypeNumber:
      if (value.size() >= kNumberSize) PutNumber(out, value.data());
      break;
    case kTypeTime:
      if (value.size() >= kTimeSize) PutTime(out, value.data());
      break;
    case kTypeNumberList: PutList<PutNumber>(out, value, sep); break;
    case kTypeTimeList: PutList<PutTime>(out, value, sep); break;
    case kTypeText: out.PutText(value.data(), value.size()); break;
    case kTypeTextList: PutTextList(out, value, sep); break;
    case kTypeRichText: PutRichText(out, value); break;
    case kTypeUserId: {
      std::span<const std::uint8_t> text;
      if (UserIdText(value, &text))
        out.Put(reinterpret_cast<const char*>(text.data()), text.size());
      break;
    }
    default: break;
  }
  buffer[out.length()] = '\0';
  return out.length();
}

}  // namespace

std::size_t FormatNumber(double value, char* out) { return FormatNumberText(value, out); }

std::size_t RenderValue(std::uint16_t type, std::span<const std::uint8_t> value, char* buffer,
                        std::size_t size, char sep) {
  return RenderValueText(type, value, buffer, size, sep);
}

}  // namespace client

namespace {

std::uint16_t RenderLocatedValue(std::uint16_t type, LOCATOR value, std::uint32_t valueLength,
                                 char* buffer, std::uint16_t size, std::uint16_t listSeparator) {
  if (buffer == nullptr || size == 0) return 0;
  std::span<const std::uint8_t> typed = client::LocatorBytes(value, valueLength);
  if (typed.size() < 2) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<std::uint16_t>(client::RenderValueText(type, typed.subspan(2), buffer, size,
                                                            static_cast<char>(listSeparator)));
}

}  // namespace

std::uint16_t ItemToText(std::uint16_t type, LOCATOR value, std::uint32_t valueLength, char* buffer,
                         std::uint16_t size, std::uint16_t listSeparator) {
  return client::Guard(
      client::testing::Op::ItemToText,
      [&] { return RenderLocatedValue(type, value, valueLength, buffer, size, listSeparator); },
      [&] {
        if (buffer != nullptr && size != 0) buffer[0] = '\0';
        return std::uint16_t{0};
      });
}
