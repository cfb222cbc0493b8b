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

// Stores the escape of byte `b` at `o`; returns the bytes stored.
std::size_t StoreEscape(std::uint8_t b, bool nul_is_line_feed, char* o) {
  char c = 0;
  switch (b) {
    case '"': c = '"'; break;
    case '\\': c = '\\'; break;
    case '\n': c = 'n'; break;
    case '\r': c = 'r'; break;
    case '\t': c = 't'; break;
    case '\b': c = 'b'; break;
    case '\f': c = 'f'; break;
    case 0: c = nul_is_line_feed ? 'n' : 0; break;
    default: break;
  }
  o[0] = '\\';
  if (c != 0) {
    o[1] = c;
    return 2;
  }
  o[1] = 'u';
  o[2] = '0';
  o[3] = '0';
  o[4] = kHex[b >> 4];
  o[5] = kHex[b & 15];
  return 6;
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

char* StoreJsonText(char* o, std::string_view bytes, bool nul_is_line_feed) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t* const e = p + bytes.size();
  *o++ = '"';
  bool high = false;  // a byte of 128 or more: the UTF-8 is to be checked
  bool line_feed = false;
#if defined(__SSE2__)
  // 16 bytes at a time: stored as they are, then taken back from the first
  // byte that needs an escape ('"', '\\', or below 32). The last bytes are
  // read as the 16 that end the text when the bytes before them were
  // stored unescaped just before the write position (so that the store
  // rewrites them as they are); else they are copied into a padded block
  // first. No read passes the text's end.
  alignas(16) std::uint8_t tail[32];
  const std::uint8_t* stop = e;
  const std::uint8_t* q = p;
  bool in_tail = false;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(31);
  char* plain_from = o;  // the output since the last escape: source bytes as they are
  for (;;) {
    if (!in_tail && stop - q < 16) {
      const auto rest = static_cast<std::size_t>(stop - q);
      if (rest == 0) break;
      const std::size_t back = 16 - rest;
      if (q - p >= static_cast<std::ptrdiff_t>(back) &&
          o - plain_from >= static_cast<std::ptrdiff_t>(back)) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e - 16));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
        const __m128i special = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if ((static_cast<unsigned>(_mm_movemask_epi8(special)) >> back) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o - back), v);
          high = high || (static_cast<unsigned>(_mm_movemask_epi8(v)) >> back) != 0;
          o += rest;
          break;
        }
      }
      std::memset(tail, 'a', sizeof tail);
      std::memcpy(tail, q, rest);
      q = tail;
      stop = tail + rest;
      in_tail = true;
    }
    if (q >= stop) break;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const auto n = static_cast<std::size_t>(stop - q < 16 ? stop - q : 16);
    const unsigned valid = n == 16 ? 0xFFFFu : (1u << n) - 1;
    high = high || (static_cast<unsigned>(_mm_movemask_epi8(v)) & valid) != 0;
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special)) & valid;
    if (mask == 0) {
      q += n;
      o += n;
      continue;
    }
    const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
    q += k;
    o += k;
    line_feed = line_feed || *q == '\n';
    o += StoreEscape(*q++, nul_is_line_feed, o);
    plain_from = o;
  }
#else
  for (; p < e; ++p) {
    const std::uint8_t b = *p;
    if (b >= 32 && b != '"' && b != '\\') {
      high = high || b >= 128;
      *o++ = static_cast<char>(b);
      continue;
    }
    line_feed = line_feed || b == '\n';
    o += StoreEscape(b, nul_is_line_feed, o);
  }
#endif
  *o++ = '"';
  if ((nul_is_line_feed && line_feed) || (high && !IsUtf8(bytes))) return nullptr;
  return o;
}

bool AppendJsonText(std::string_view bytes, bool nul_is_line_feed, std::string* out) {
  const std::size_t at = out->size();
  out->resize(at + JsonTextRoom(bytes.size()));
  char* end = StoreJsonText(out->data() + at, bytes, nul_is_line_feed);
  out->resize(end == nullptr ? at : static_cast<std::size_t>(end - out->data()));
  return end != nullptr;
}

void AppendJsonString(std::string_view bytes, bool nul_is_line_feed, std::string* out) {
  AppendJsonText(bytes, nul_is_line_feed, out);
}

char* StoreJsonNumber(char* o, double value) {
  if (value == 0) {
    const char* zero = std::signbit(value) ? "-0.0" : "0";
    const std::size_t n = std::strlen(zero);
    std::memcpy(o, zero, n);
    return o + n;
  }
  // From 1e16 on, the scientific form: the shortest text could otherwise be
  // an integer beyond 64 bits, which some readers refuse.
  return std::fabs(value) < 1e16
             ? std::to_chars(o, o + kMaxJsonNumber, value).ptr
             : std::to_chars(o, o + kMaxJsonNumber, value, std::chars_format::scientific).ptr;
}

void AppendJsonNumber(double value, std::string* out) {
  char text[kMaxJsonNumber];
  out->append(text, static_cast<std::size_t>(StoreJsonNumber(text, value) - text));
}

char* StoreItemKey(char* o, std::string_view name, unsigned occurrence) {
  if (occurrence <= 1 && !name.empty() && name[0] != '$') {
    if (char* end = StoreJsonText(o, name, false); end != nullptr) return end;
  }
  std::string key;
  AppendItemKey(name, occurrence, &key);
  std::memcpy(o, key.data(), key.size());
  return o + key.size();
}

void AppendItemKey(std::string_view name, unsigned occurrence, std::string* out) {
  if (occurrence <= 1 && !name.empty() && name[0] != '$' && AppendJsonText(name, false, out))
    return;
  const bool utf8 = IsUtf8(name);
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
