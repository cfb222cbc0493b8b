// Dump() and ToString() of syntax trees.
#include "client/formula/dump.h"

#include "client/formula/lexer.h"
#include "client/formula/number_text.h"

namespace client::formula {
namespace {

// Literals and item names print alike in both dumps. A time is printed from the text kept in its
// node, not from n.time, so it is not reformatted.
std::string Leaf(const Node& n) {
  switch (n.kind) {
    case NodeKind::kText: return QuotedLiteral(n.text, '"');
    case NodeKind::kNumber: return NumberText(n.number);
    case NodeKind::kTime: return "[" + n.text + "]";
    case NodeKind::kItem: return FormulaName(n.text);
    default: return n.text;
  }
}

}  // namespace

std::string Dump(const Node& n) {
  std::string out;
  switch (n.kind) {
    case NodeKind::kUnary:
      // A unary minus is spelled neg here, so it cannot be mistaken for the binary operator in
      // expected test output.
      return std::string("(") + (n.op == Op::kNeg ? "neg" : OpName(n.op)) + " " + Dump(*n.args[0]) +
             ")";
    case NodeKind::kBinary:
      out = std::string("(") + OpName(n.op);
      // One node holds a whole chain of operands, so a + b + c prints as (+ a b c), while a nested
      // group keeps its own parentheses.
      for (const auto& a : n.args) out += " " + Dump(*a);
      return out + ")";
    case NodeKind::kCall:
      out = std::string("(") + InfoOf(n.function).name;
      for (const auto& a : n.args) out += " " + Dump(*a);
      return out + ")";
    default: return Leaf(n);
  }
}

std::string ToString(const Node& n) {
  std::string out;
  switch (n.kind) {
    // No parentheses are needed around the operand: a binary operand brings its own.
    case NodeKind::kUnary: return OpName(n.op) + ToString(*n.args[0]);
    case NodeKind::kBinary:
      out = "(" + ToString(*n.args[0]);
      for (std::size_t i = 1; i < n.args.size(); ++i)
        out += std::string(" ") + OpName(n.op) + " " + ToString(*n.args[i]);
      return out + ")";
    case NodeKind::kCall:
      out = InfoOf(n.function).name;
      // A call without arguments is written as the bare name, with no empty parentheses.
      if (n.args.empty()) return out;
      for (std::size_t i = 0; i < n.args.size(); ++i)
        out += (i == 0 ? "(" : "; ") + ToString(*n.args[i]);
      return out + ")";
    default: return Leaf(n);
  }
}

}  // namespace client::formula
