// Option matching and the separator number rule of the command line.
#include "core/command_line.h"

#include <cstring>

namespace rex {

std::uint8_t SeparatorFromText(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Reduce modulo 256 digit by digit: exact for any number of digits, and
  // no overflow however long the number is.
  unsigned value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<unsigned>(*p - '0')) % 256;
  if (negative) value = (256 - value) % 256;
  return static_cast<std::uint8_t>(value);
}

void ParseCommandLine(int argc, const char* const* argv, std::span<const CommandLineOption> options,
                      std::vector<std::string>* ignored) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool taken = false;
    for (const CommandLineOption& option : options) {
      std::size_t n = std::strlen(option.prefix);
      if (std::strncmp(arg, option.prefix, n) != 0) continue;
      const char* value = arg + n;
      if (option.text != nullptr) *option.text = value;
      if (option.separator != nullptr) *option.separator = SeparatorFromText(value);
      taken = true;
      break;
    }
    if (!taken && ignored != nullptr) ignored->emplace_back(arg);
  }
}

}  // namespace rex
