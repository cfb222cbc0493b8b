// The text of a number in the formula language: the shortest decimal that
// reads back as the same double (std::to_chars), with -0 written as 0. Used
// by @Text and by the dump of a syntax tree, so that a number the dump shows
// is the one @Text would give. Tested by tests/client/formula_eval_test.cc
// and tests/client/formula_parser_test.cc.
#pragma once

#include <charconv>
#include <string>

namespace client::formula {

inline std::string NumberText(double d) {
  if (d == 0) d = 0;  // no "-0"
  // The longest shortest form of a double, "-1.7976931348623157e+308", is
  // 24 bytes: the buffer always holds it.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace client::formula
