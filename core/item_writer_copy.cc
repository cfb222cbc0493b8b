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
  if (raw_line_feed != nullptr) *raw_line_feed = n > 0 && std::memchr(bytes, '\n', n) != nullptr;
  // Copied whole, then each NUL (a line break) turned into LF: texts hold
  // few line breaks, and both steps run far faster than a byte loop.
  if (n > 0) std::memcpy(buffer, bytes, n);
  char* const end = buffer + n;
  for (char* p = buffer; p < end; ++p) {
    p = static_cast<char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    *p = '\n';
  }
  *end = '\0';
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
