// Byte searches shared by the importer's reader, the text stream and scans
// and the item writer: the first of two bytes in a span, which bytes may not
// stand in a field name or type keyword, and how often a byte occurs. On x86-64 they test 16 bytes
// at a time; elsewhere they are plain loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rex {

// Control characters and white space (bytes 0..32) and DEL may not stand
// in names and keywords.
inline bool IsIllegalNameByte(std::uint8_t b) { return b <= 32 || b == 127; }

#if defined(__SSE2__)
// Bit i is set when byte i of the 16 at p is an illegal name byte, `a` or
// `b` (the two separators, which end a name).
inline unsigned NameStopMask16(const void* p, std::uint8_t a, std::uint8_t b) {
  const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(p));
  __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(32)), v);  // bytes 0..32
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(127)));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(a))));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The position of the first byte of `text` that is `a` or `b`, or
// text.size() when there is none: one pass.
inline std::size_t FirstOfTwo(std::span<const std::uint8_t> text, std::uint8_t a, std::uint8_t b) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i as = _mm_set1_epi8(static_cast<char>(a));
  const __m128i bs = _mm_set1_epi8(static_cast<char>(b));
  for (; text.size() - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, as), _mm_cmpeq_epi8(block, bs))));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < text.size() && text[i] != a && text[i] != b) ++i;
  return i;
}

// How many bytes of [p, e) are `byte`. Counted 64 bytes at a time into a
// byte-wide count (at most 64): the compiler turns a loop of fixed length
// like this into a few vector compares, several times cheaper than a byte
// loop.
inline std::size_t CountByte(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t byte) {
  constexpr int kBlock = 64;
  std::size_t n = 0;
  for (; e - p >= kBlock; p += kBlock) {
    std::uint8_t in_block = 0;
    for (int i = 0; i < kBlock; ++i) in_block += p[i] == byte;
    n += in_block;
  }
  for (; p < e; ++p) n += *p == byte;
  return n;
}

}  // namespace rex
