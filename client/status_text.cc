// Status texts: LoadStatusText and the table of every code the library gives.
#include <cstdio>
#include <cstring>

#include "client/api.h"

namespace {

struct StatusEntry {
  STATUS code;
  const char* text;
};

constexpr StatusEntry kStatusTexts[] = {
    {kStatusNoMoreItems, "No more items"},
    {kStatusFormulaError, "Formula error"},
};

}  // namespace

std::uint16_t LoadStatusText(std::uint16_t, STATUS code, char* buffer, std::uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  code = StatusCode(code);
  char unknown[48];
  const char* text = nullptr;
  for (const StatusEntry& e : kStatusTexts)
    if (e.code == code) text = e.text;
  if (text == nullptr) {
    std::snprintf(unknown, sizeof unknown, "Unknown status code 0x%X", code);
    text = unknown;
  }
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(size - 1)) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<std::uint16_t>(n);
}
