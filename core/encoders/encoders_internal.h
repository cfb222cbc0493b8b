// Helpers shared by the item encoders: the value buffer, appending a
// finished value, list splitting, and little-endian stores.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/api.h"
#include "core/result_codes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rex::encoders_internal {

// Appends the item; on a nonzero status logs it with "ERROR" and returns
// kClientFailed.
ResultCode Append(HANDLE document, std::uint16_t flags, const char* name, std::uint16_t type,
                  const void* value, std::size_t length);

// The buffer that every encoder builds its value in, with room for at least
// `size` bytes; its bytes are whatever the last value left there. It is kept
// for the whole run (it grows to the longest value once), so that a value
// costs no allocation, and is only valid until the next encoder call.
std::uint8_t* ValueBuffer(std::size_t size);

// Calls entry(std::string_view) for each entry of a list contents, in order:
// a byte equal to `separator` ends an entry (this test comes first, so a
// separator of CR or LF splits there), other CR and LF bytes are dropped.
// m separators give m + 1 entries, empty ones included. `entry` returns
// false to stop the scan; ForEachListEntry then returns false.
// An entry without CR or LF is handed on as a view of the contents; only an
// entry with line breaks in it is copied, without them, into `scratch`.
// The end of the list entry that starts at `begin`: the position of the
// first separator byte from there, or contents.size(); *line_break tells
// whether a CR or LF comes before it. On x86-64 16 bytes are tested at a
// time; the bytes left at the end one by one.
inline std::size_t EntryEnd(std::string_view contents, std::size_t begin, std::uint8_t separator,
                            bool* line_break) {
  std::size_t i = begin;
  bool found_break = false;
#if defined(__SSE2__)
  const __m128i separators = _mm_set1_epi8(static_cast<char>(separator));
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  while (contents.size() - i >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(contents.data() + i));
    const auto at_separator =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, separators)));
    const auto at_break = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, crs), _mm_cmpeq_epi8(block, lfs))));
    if (at_separator != 0) {
      // Only the bytes before the separator are part of the entry (a
      // separator that is itself CR or LF is no line break in it).
      const auto k = static_cast<unsigned>(__builtin_ctz(at_separator));
      *line_break = found_break || (at_break & ((1u << k) - 1)) != 0;
      return i + k;
    }
    found_break = found_break || at_break != 0;
    i += 16;
  }
#endif
  for (; i < contents.size(); ++i) {
    auto b = static_cast<std::uint8_t>(contents[i]);
    if (b == separator) break;
    if (b == '\r' || b == '\n') found_break = true;
  }
  *line_break = found_break;
  return i;
}

template <typename Entry>
bool ForEachListEntry(std::string_view contents, std::uint8_t separator, std::string& scratch,
                      Entry&& entry) {
  for (std::size_t begin = 0;;) {
    bool line_break = false;  // the entry holds a CR or LF
    const std::size_t i = EntryEnd(contents, begin, separator, &line_break);
    // A separator, or the end of the contents, ends the entry [begin, i).
    std::string_view e = contents.substr(begin, i - begin);
    if (line_break) {
      scratch.clear();
      for (char c : e)
        if (c != '\r' && c != '\n') scratch.push_back(c);
      e = scratch;
    }
    if (!entry(e)) return false;
    if (i >= contents.size()) return true;
    begin = i + 1;
  }
}

// Turns every LF in [begin, end) into NUL.
inline void LineBreaksToNul(char* begin, char* end) {
  for (char* p = begin; (p = static_cast<char*>(
                             std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr;)
    *p++ = '\0';
}

inline void StoreWord(std::uint8_t* at, std::uint16_t word) {
  at[0] = static_cast<std::uint8_t>(word & 0xFF);
  at[1] = static_cast<std::uint8_t>(word >> 8);
}

// The 8 bytes of a double, least significant byte first.
inline void StoreDouble(std::uint8_t* at, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Builds a NUMBER_LIST or TIME_LIST value in the value buffer: the entry
// count, a zero word, then for each entry the 8 bytes that
// convert(entry, out) stores; returns its length. The buffer has room for
// the longest value (contents of separators only give length + 1 entries);
// each entry is converted whole, however long.
template <typename Convert>
std::size_t BuildEightByteList(std::string_view text, std::uint8_t separator, Convert&& convert) {
  std::uint8_t* value = ValueBuffer(8 * text.size() + 12);
  std::size_t offset = 4;
  std::uint16_t count = 0;
  std::string scratch;
  ForEachListEntry(text, separator, scratch, [&](std::string_view e) {
    convert(e, value + offset);
    offset += 8;
    ++count;
    return true;
  });
  StoreWord(value, count);
  StoreWord(value + 2, 0);
  return offset;
}

// Builds such a list value and appends it.
template <typename Convert>
ResultCode AppendEightByteList(HANDLE document, const char* name, std::uint16_t type,
                               std::string_view contents, std::uint8_t separator,
                               Convert&& convert) {
  std::size_t length = BuildEightByteList(contents, separator, convert);
  return Append(document, 4, name, type, ValueBuffer(length), length);
}

}  // namespace rex::encoders_internal
