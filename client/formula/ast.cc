// OpName(): the operators as a formula writes them, for the tree printer
// and the notes of a search.
#include "client/formula/ast.h"

namespace client::formula {

const char* OpName(Op op) {
  switch (op) {
    case Op::kOr: return "|";
    case Op::kAnd: return "&";
    case Op::kEq: return "=";
    case Op::kNe: return "!=";
    case Op::kLt: return "<";
    case Op::kGt: return ">";
    case Op::kLe: return "<=";
    case Op::kGe: return ">=";
    case Op::kAdd: return "+";
    case Op::kSub: return "-";
    case Op::kMul: return "*";
    case Op::kDiv: return "/";
    case Op::kList: return ":";
    case Op::kNot: return "!";
    case Op::kNeg: return "-";
  }
  return "?";
}

}  // namespace client::formula
