// StoreTranslated and ControlBytes: one pass over a value that finds the
// bytes below 32 in it and, for StoreTranslated, stores it as the text
// stream writes it. Sixteen bytes at a time where the machine has the vector
// instructions: values hold few control bytes, and each one found is dealt
// with on its own.
#include <cstring>

#include "core/item_writer_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rex::item_writer_internal {
namespace {

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at `p` is below 32.
inline unsigned ControlMask(const std::uint8_t* p, __m128i* v) {
  *v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(*v, _mm_set1_epi8(31)), *v);
  return static_cast<unsigned>(_mm_movemask_epi8(below));
}

// Copies 1 to 15 bytes with a few overlapping moves, not a call.
inline void CopyShort(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}
#endif

}  // namespace

std::uint32_t ControlBytes(const char* text, std::size_t length) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  std::uint32_t controls = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  while (length - i >= 16) {
    __m128i v;
    unsigned mask = ControlMask(p + i, &v);
    while (mask != 0) {
      controls |= 1u << p[i + static_cast<unsigned>(__builtin_ctz(mask))];
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i < length; ++i)
    if (p[i] < 32) controls |= 1u << p[i];
  return controls;
}

std::size_t StoreTranslated(const std::uint8_t* bytes, std::size_t count, bool nul_is_line_break,
                            std::uint8_t* out, std::uint32_t* controls, std::size_t* line_feeds) {
  std::uint32_t seen = 0;
  std::size_t pairs = 0;
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (i < count) {
#if defined(__SSE2__)
    {
      unsigned mask = 0;
      const std::size_t left = count - i;
      __m128i v;
      if (left >= 16) {
        // Whole steps without a control byte go by in a tight loop; the
        // bytes before a control byte stay stored.
        mask = ControlMask(bytes + i, &v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        while (mask == 0) {
          o += 16;
          i += 16;
          if (count - i < 16) break;
          mask = ControlMask(bytes + i, &v);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        }
        if (mask == 0) continue;  // fewer than 16 bytes left
      } else {
        // The last bytes, fewer than 16, are looked at from a copy: nothing
        // behind the value is read.
        std::uint8_t last[16];  // bytes behind `left` are masked off
        CopyShort(bytes + i, left, last);
        mask = ControlMask(last, &v) & ((1u << left) - 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        if (mask == 0) {
          o += left;
          i += left;
          continue;
        }
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      o += k;
      i += k;
    }
#endif
    const std::uint8_t b = bytes[i++];
    if (b >= 32) {
      *o++ = b;
      continue;
    }
    seen |= 1u << b;
    if (b == '\n' || (b == 0 && nul_is_line_break)) {
      *o++ = '\r';
      *o++ = '\n';
      ++pairs;
    } else if (b == 0) {  // the text ends here: look at the rest only
      seen |= ControlBytes(reinterpret_cast<const char*>(bytes + i), count - i);
      break;
    } else {
      *o++ = b;
    }
  }
  *controls = seen;
  *line_feeds += pairs;
  return static_cast<std::size_t>(o - out);
}

}  // namespace rex::item_writer_internal
