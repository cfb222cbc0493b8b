// CopyTextValue: a TEXT value out of its memory block into a text buffer,
// each NUL (a line break in the item) turned into LF.
#include <cstring>

#include "core/item_writer.h"
#include "core/item_writer_internal.h"

namespace rex {
namespace item_writer_internal {

std::uint16_t CopyText(const std::uint8_t* bytes, std::size_t count, char* buffer,
                       std::uint16_t size, bool* raw_line_feed) {
  if (raw_line_feed != nullptr) *raw_line_feed = false;
  if (size == 0) return 0;
  std::size_t n = count < static_cast<std::size_t>(size - 1) ? count : size - 1u;
  if (raw_line_feed != nullptr && n > 0) *raw_line_feed = std::memchr(bytes, '\n', n) != nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(bytes[i]);
    buffer[i] = c == '\0' ? '\n' : c;
  }
  buffer[n] = '\0';
  return static_cast<std::uint16_t>(n);
}

std::uint16_t CopyTextValueChecking(LOCATOR value, std::uint16_t count, char* buffer,
                                    std::uint16_t size, bool* raw_line_feed) {
  if (raw_line_feed != nullptr) *raw_line_feed = false;
  HANDLE block = LocatorBlock(value);
  const auto* base = static_cast<const std::uint8_t*>(LockBlock(block));
  if (base == nullptr) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  std::size_t text_bytes = count > 2 ? count - 2u : 0;
  std::uint16_t stored =
      CopyText(base + LocatorOffset(value) + 2, text_bytes, buffer, size, raw_line_feed);
  UnlockBlock(block);
  return stored;
}

}  // namespace item_writer_internal

std::uint16_t CopyTextValue(LOCATOR value, std::uint16_t count, char* buffer, std::uint16_t size) {
  return item_writer_internal::CopyTextValueChecking(value, count, buffer, size, nullptr);
}

}  // namespace rex
