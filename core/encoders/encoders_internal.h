// Helpers shared by the item encoders: appending a finished value, list
// splitting, and little-endian stores.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/api.h"

namespace rex::encoders_internal {

// Appends the item; on a nonzero status logs it with "ERROR" and returns 90.
std::uint16_t Append(HANDLE document, std::uint16_t flags, const char* name, std::uint16_t type,
                     const void* value, std::size_t length);

// Calls entry(std::string_view) for each entry of a list contents, in order:
// a byte equal to `separator` ends an entry (this test comes first, so a
// separator of CR or LF splits there), other CR and LF bytes are dropped.
// m separators give m + 1 entries, empty ones included. `entry` returns
// false to stop the scan; ForEachListEntry then returns false.
template <typename Entry>
bool ForEachListEntry(std::string_view contents, std::uint8_t separator, std::string& scratch,
                      Entry&& entry) {
  scratch.clear();
  for (char c : contents) {
    auto b = static_cast<std::uint8_t>(c);
    if (b == separator) {
      if (!entry(std::string_view(scratch))) return false;
      scratch.clear();
    } else if (b != '\r' && b != '\n') {
      scratch.push_back(c);
    }
  }
  return entry(std::string_view(scratch));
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

// Builds and appends a NUMBER_LIST or TIME_LIST value: the entry count, a
// zero word, then for each entry the 8 bytes that convert(entry, out) stores.
// The buffer has room for the longest value (contents of separators only
// give length + 1 entries); each entry is converted whole, however long.
template <typename Convert>
std::uint16_t AppendEightByteList(HANDLE document, const char* name, std::uint16_t type,
                                  const char* contents, std::uint8_t separator,
                                  Convert&& convert) {
  std::string_view text(contents);
  std::vector<std::uint8_t> value(8 * text.size() + 12);
  std::size_t offset = 4;
  std::uint16_t count = 0;
  std::string entry;
  entry.reserve(text.size());
  ForEachListEntry(text, separator, entry, [&](std::string_view e) {
    convert(e, &value[offset]);
    offset += 8;
    ++count;
    return true;
  });
  StoreWord(&value[0], count);
  StoreWord(&value[2], 0);
  return Append(document, 4, name, type, value.data(), offset);
}

}  // namespace rex::encoders_internal
