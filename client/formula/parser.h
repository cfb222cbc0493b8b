// Parser of the selection formula language: formula text to a syntax tree
// (ast.h). Exports ParseError, TimeConverter, kMaxNesting and Parse().
// Tested by tests/client/formula_parser_test.cc against canonical dumps.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/api.h"
#include "client/formula/ast.h"

namespace client::formula {

// Where and why a formula was refused. `offset` is the byte offset (from
// 0) of the offending token; `message` says what is wrong, quoting at most
// a short fragment of the formula, without the position.
struct ParseError {
  std::size_t offset = 0;
  std::string message;
};

// Converts the text between the brackets of a time literal; false when the
// text is not a time. Parse() calls it once per time literal.
using TimeConverter = bool (*)(std::string_view text, TimeValue* out);

// The deepest nesting of parentheses, operators and calls that a formula may
// have: 500 pairs of parentheses around a value pass, 501 do not. A chain of
// one operator (ast.h) is one level. Deeper formulas are refused rather than
// risking the stack when they are parsed, evaluated or destroyed.
inline constexpr int kMaxNesting = 500;

struct ParseResult {
  std::unique_ptr<Node> root;  // null when the formula was refused
  ParseError error;            // set when root is null
};

// Parses a whole formula: an expression, optionally preceded by SELECT.
// Unknown item names are fine; unknown @functions, wrong argument counts,
// malformed literals, syntax errors and lists whose elements are of two
// types known from the formula alone ("a" : 1) are refused with the first
// error.
// An empty formula (nothing but blanks) is refused.
ParseResult Parse(std::string_view source, TimeConverter convert_time);

}  // namespace client::formula
