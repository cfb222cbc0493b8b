// Printing a syntax tree: Dump() gives a canonical s-expression for tests,
// ToString() gives formula text that parses back to the same tree.
// Tested by tests/client/formula_parser_test.cc.
#pragma once

#include <string>

#include "client/formula/ast.h"

namespace client::formula {

// Canonical s-expression: literals as in a formula ("a\"b", 12.5,
// [2026-12-22]), item names as a formula writes them (plain, or `quoted`
// when they must be), (op a b) for operators with "neg"
// for unary minus, (@Name args...) for calls with the canonical name.
std::string Dump(const Node& node);

// Formula text for the tree, with every binary operation in parentheses.
std::string ToString(const Node& node);

}  // namespace client::formula
