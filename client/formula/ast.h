// Syntax tree of a parsed formula. Exports NodeKind, Op, OpName() and Node.
// Built by parser.h, printed by dump.h, evaluated by eval.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/formula/functions.h"

namespace client::formula {

enum class NodeKind : std::uint8_t {
  kText,    // text literal: Node::text
  kNumber,  // number literal: Node::number
  kTime,    // time literal: Node::time, source text in Node::text
  kItem,    // item name, backquotes and escapes removed: Node::text
  kUnary,   // Node::op applied to args[0]
  kBinary,  // Node::op applied to args[0] and args[1]; for | & + - * / and :
            // a chain of that operator, args[0] op args[1] op args[2] ...,
            // taken from the left
  kCall,    // @function Node::function applied to args (an item-name
            // argument of @IsAvailable is a kItem node)
};

enum class Op : std::uint8_t {
  kOr,
  kAnd,  // | &
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,  // = != < > <= >=
  kAdd,
  kSub,
  kMul,
  kDiv,   // + - * /
  kList,  // :
  kNot,
  kNeg,  // unary ! and -
};

// The operator as written in a formula ("!=" for both != and <>, "-" for
// both subtraction and negation).
const char* OpName(Op op);

struct Node {
  NodeKind kind = NodeKind::kText;
  Op op = Op::kOr;
  FunctionId function = FunctionId::kAll;
  std::size_t offset = 0;  // byte offset of the node's first token in the formula
  std::string text;
  double number = 0;
  TimeValue time{};
  std::vector<std::unique_ptr<Node>> args;
};

}  // namespace client::formula
