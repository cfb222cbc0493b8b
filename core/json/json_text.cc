// JSON strings, numbers and item keys.
#include "core/json/json_text.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/json/base64.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rex::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The position of the first byte from `i` on that a JSON string must not
// hold as it is ('"', '\' or a byte below 32), or bytes.size(). On x86-64
// 16 bytes are tested at a time.
std::size_t NextEscape(std::string_view bytes, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (bytes.size() - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    // Unsigned v < 32: min(v, 31) == v.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 32 || b == '"' || b == '\\') break;
  }
  return i;
}

void AppendEscape(std::uint8_t b, bool nul_is_line_feed, std::string* out) {
  switch (b) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
    default: break;
  }
  if (b == 0 && nul_is_line_feed) {
    out->append("\\n");
    return;
  }
  const char escape[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
  out->append(escape, sizeof escape);
}

// Whether `text` is a decimal number from 2 on without leading zeros.
bool ReadOccurrence(std::string_view text) {
  if (text.empty() || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return text != "1";
}

}  // namespace

bool IsUtf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

void AppendJsonString(std::string_view bytes, bool nul_is_line_feed, std::string* out) {
  out->push_back('"');
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t e = NextEscape(bytes, i);
    out->append(bytes.data() + i, e - i);
    if (e == bytes.size()) break;
    AppendEscape(static_cast<std::uint8_t>(bytes[e]), nul_is_line_feed, out);
    i = e + 1;
  }
  out->push_back('"');
}

void AppendJsonNumber(double value, std::string* out) {
  if (value == 0) {
    out->append(std::signbit(value) ? "-0.0" : "0");
    return;
  }
  char text[40];
  // From 1e16 on, the scientific form: the shortest text could otherwise be
  // an integer beyond 64 bits, which some readers refuse.
  const std::to_chars_result r =
      std::fabs(value) < 1e16
          ? std::to_chars(text, text + sizeof text, value)
          : std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  out->append(text, static_cast<std::size_t>(r.ptr - text));
}

void AppendItemKey(std::string_view name, unsigned occurrence, std::string* out) {
  const bool utf8 = IsUtf8(name);
  if (occurrence <= 1 && utf8 && !name.empty() && name[0] != '$') {
    AppendJsonString(name, false, out);
    return;
  }
  std::string key = "$";
  if (occurrence > 1) key += std::to_string(occurrence);
  if (utf8) {
    key += ':';
    key.append(name);
  } else {
    key += '~';
    AppendBase64(name, &key);
  }
  AppendJsonString(key, false, out);
}

KeyKind ReadItemKey(std::string_view key, std::string* name) {
  if (key.empty() || key[0] != '$') {
    name->assign(key);
    return KeyKind::kItem;
  }
  if (key == kIdKey || key == kCreatedKey || key == kModifiedKey) return KeyKind::kDocument;
  std::size_t mark = 1;
  while (mark < key.size() && key[mark] >= '0' && key[mark] <= '9') ++mark;
  if (mark == key.size()) return KeyKind::kReserved;
  if (mark > 1 && !ReadOccurrence(key.substr(1, mark - 1))) return KeyKind::kReserved;
  const std::string_view rest = key.substr(mark + 1);
  if (key[mark] == ':') {
    name->assign(rest);
    return KeyKind::kItem;
  }
  if (key[mark] == '~' && DecodeBase64(rest, name)) return KeyKind::kItem;
  return KeyKind::kReserved;
}

}  // namespace rex::json
