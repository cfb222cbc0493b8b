// Test helper: whether a log is a sequence of whole diagnostics
//   CR LF <severity> ": " <message> " " CR LF
//   "Near line number " <n> ", byte number " <n> "." CR LF
// and nothing else. (std::regex recurses per character and overflows the
// stack on long logs, so this is a plain scan.)
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace rex::testing {

inline bool WholeDiagnostics(std::string_view log, bool errors_allowed = true) {
  auto take = [&log](std::string_view s) {
    if (log.substr(0, s.size()) != s) return false;
    log.remove_prefix(s.size());
    return true;
  };
  auto number = [&log]() {
    std::size_t i = (!log.empty() && log[0] == '-') ? 1 : 0;
    std::size_t digits = i;
    while (digits < log.size() && std::isdigit(static_cast<unsigned char>(log[digits]))) ++digits;
    if (digits == i) return false;
    log.remove_prefix(digits);
    return true;
  };
  while (!log.empty()) {
    if (!take("\r\n")) return false;
    if (!take("WARNING: ") && !(errors_allowed && take("ERROR: "))) return false;
    std::size_t near = log.find(" \r\nNear line number ");
    if (near == std::string_view::npos) return false;
    log.remove_prefix(near);
    if (!take(" \r\nNear line number ") || !number() || !take(", byte number ") || !number() ||
        !take(".\r\n"))
      return false;
  }
  return true;
}

}  // namespace rex::testing
