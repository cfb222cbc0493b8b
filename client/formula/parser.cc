// Recursive-descent parser with one precedence-climbing loop for the binary
// operators, and a check of the finished tree for lists of two types. Errors are thrown as
// ParseFailure inside this file and turned into a ParseResult by Parse(); nothing is thrown out of
// it.
#include "client/formula/parser.h"

#include <utility>

#include "client/formula/lexer.h"

namespace client::formula {
namespace {

struct ParseFailure {
  ParseError error;
};

// Binding strength of each binary operator, loosest first. All are left
// associative (left == right). Unary operators bind tighter than every
// binary one except ':', so -1:2 is -(1:2).
struct Priority {
  int left;
  int right;
};
constexpr int kUnaryPriority = 6;

bool BinaryOp(TokenKind kind, Op* op, Priority* priority) {
  switch (kind) {
    case TokenKind::kOr: *op = Op::kOr, *priority = {1, 1}; return true;
    case TokenKind::kAnd: *op = Op::kAnd, *priority = {2, 2}; return true;
    case TokenKind::kEq: *op = Op::kEq, *priority = {3, 3}; return true;
    case TokenKind::kNe: *op = Op::kNe, *priority = {3, 3}; return true;
    case TokenKind::kLt: *op = Op::kLt, *priority = {3, 3}; return true;
    case TokenKind::kGt: *op = Op::kGt, *priority = {3, 3}; return true;
    case TokenKind::kLe: *op = Op::kLe, *priority = {3, 3}; return true;
    case TokenKind::kGe: *op = Op::kGe, *priority = {3, 3}; return true;
    case TokenKind::kPlus: *op = Op::kAdd, *priority = {4, 4}; return true;
    case TokenKind::kMinus: *op = Op::kSub, *priority = {4, 4}; return true;
    case TokenKind::kStar: *op = Op::kMul, *priority = {5, 5}; return true;
    case TokenKind::kSlash: *op = Op::kDiv, *priority = {5, 5}; return true;
    case TokenKind::kColon: *op = Op::kList, *priority = {7, 7}; return true;
    default: return false;
  }
}

// A subtree and its height: a leaf is 0; each operator, call with
// arguments and pair of parentheses above it adds a level, and a chain of
// one operator (`1 + 2 + 3`, `a : b : c`, `x | y | z`) is one node, one
// level, however long it is.
struct Parsed {
  std::unique_ptr<Node> node;
  int height = 0;
};

// The operators whose chains become one node with one operand per link:
// each is evaluated from left to right, as the left-leaning tree of its
// links would be. Comparisons keep two operands.
bool Chains(Op op) {
  return op == Op::kOr || op == Op::kAnd || op == Op::kAdd || op == Op::kSub || op == Op::kMul ||
         op == Op::kDiv || op == Op::kList;
}

// The type of a node's value where the formula alone tells it, whatever
// the document holds: literals, negated numbers and lists of them.
enum class KnownType : unsigned char { kUnknown, kText, kNumber, kTime };

const char* TypeName(KnownType t) {
  switch (t) {
    case KnownType::kText: return "a text";
    case KnownType::kNumber: return "a number";
    case KnownType::kTime: return "a time";
    case KnownType::kUnknown: break;
  }
  return "a value";
}

KnownType TypeOf(const Node& n) {
  switch (n.kind) {
    case NodeKind::kText: return KnownType::kText;
    case NodeKind::kNumber: return KnownType::kNumber;
    case NodeKind::kTime: return KnownType::kTime;
    case NodeKind::kUnary:
      return n.op == Op::kNeg && TypeOf(*n.args[0]) == KnownType::kNumber ? KnownType::kNumber
                                                                          : KnownType::kUnknown;
    case NodeKind::kBinary:
      if (n.op == Op::kList) {
        KnownType t = TypeOf(*n.args[0]);
        for (std::size_t i = 1; i < n.args.size(); ++i)
          if (TypeOf(*n.args[i]) != t) return KnownType::kUnknown;
        return t;
      }
      return KnownType::kUnknown;
    default: return KnownType::kUnknown;
  }
}

// A list (`:`) whose elements are of two types known ahead of any document
// could never be computed: refused, at the first element of the second
// type.
bool FindMixedList(const Node& n, ParseError* error) {
  if (n.kind == NodeKind::kBinary && n.op == Op::kList) {
    KnownType first = KnownType::kUnknown;
    for (const auto& a : n.args) {
      KnownType t = TypeOf(*a);
      if (t == KnownType::kUnknown) continue;
      if (first == KnownType::kUnknown) {
        first = t;
      } else if (t != first) {
        error->offset = a->offset;
        error->message = std::string("the elements of a list have one type: found ") + TypeName(t) +
                         " after " + TypeName(first);
        return true;
      }
    }
  }
  for (const auto& a : n.args)
    if (FindMixedList(*a, error)) return true;
  return false;
}

class Parser {
 public:
  Parser(std::string_view source, TimeConverter convert_time)
      : source_(source), lexer_(source), convert_time_(convert_time) {
    Advance();
  }

  // formula ::= [ SELECT ] expr END
  std::unique_ptr<Node> Formula() {
    if (token_.kind == TokenKind::kEnd) Fail(token_.offset, "the formula is empty");
    if (token_.kind == TokenKind::kSelect) Advance();
    Parsed root = Expr();
    if (token_.kind != TokenKind::kEnd)
      Fail(token_.offset,
           "expected an operator or the end of the formula, found " + Describe(token_));
    return std::move(root.node);
  }

 private:
  [[noreturn]] void Fail(std::size_t offset, std::string message) {
    throw ParseFailure{ParseError{offset, std::move(message)}};
  }

  void Advance() {
    token_ = lexer_.Next();
    if (token_.kind == TokenKind::kError) Fail(token_.offset, token_.text);
  }

  std::string Describe(const Token& t) const {
    if (t.kind == TokenKind::kEnd) return "the end of the formula";
    return QuoteFragment(t.lexeme);
  }

  static std::string At(std::size_t offset) { return std::to_string(offset + 1); }

  // Builds a node over `children`, checking the height of the result.
  Parsed Make(NodeKind kind, std::size_t offset, std::vector<Parsed> children) {
    Parsed p;
    p.node = std::make_unique<Node>();
    p.node->kind = kind;
    p.node->offset = offset;
    for (Parsed& c : children) {
      if (c.height + 1 > p.height) p.height = c.height + 1;
      p.node->args.push_back(std::move(c.node));
    }
    if (p.height > kMaxNesting) TooDeep(offset);
    return p;
  }

  // Adds `operand` to the chain `chain` (a node of a chaining operator).
  void Extend(Parsed& chain, Parsed operand) {
    if (operand.height + 1 > chain.height) chain.height = operand.height + 1;
    chain.node->args.push_back(std::move(operand.node));
    if (chain.height > kMaxNesting) TooDeep(chain.node->offset);
  }

  [[noreturn]] void TooDeep(std::size_t offset) {
    Fail(offset, "formula nested more than " + std::to_string(kMaxNesting) + " levels deep");
  }

  // expr ::= subexpr(0)
  Parsed Expr() { return Subexpr(0); }

  // subexpr(limit) ::= ( unop subexpr(UNARY) | primary ) { binop subexpr(right) }
  // where each binop taken binds tighter (left priority) than `limit`.
  // unop ::= '!' | '-'
  Parsed Subexpr(int limit) {
    // Every level of this recursion below the first is a level of the
    // tree it makes: refused here, before the recursion goes deeper.
    if (++level_ > kMaxNesting + 1) TooDeep(token_.offset);
    Parsed left;
    if (token_.kind == TokenKind::kNot || token_.kind == TokenKind::kMinus) {
      Op op = token_.kind == TokenKind::kNot ? Op::kNot : Op::kNeg;
      std::size_t offset = token_.offset;
      Advance();
      std::vector<Parsed> operand;
      operand.push_back(Subexpr(kUnaryPriority));
      left = Make(NodeKind::kUnary, offset, std::move(operand));
      left.node->op = op;
    } else {
      left = Primary();
    }
    Op op;
    Priority priority;
    bool chain = false;  // `left` is a node that this loop made
    while (BinaryOp(token_.kind, &op, &priority) && priority.left > limit) {
      Advance();
      Parsed right = Subexpr(priority.right);
      if (chain && left.node->op == op && Chains(op)) {
        Extend(left, std::move(right));
        continue;
      }
      std::vector<Parsed> operands;
      std::size_t offset = left.node->offset;
      operands.push_back(std::move(left));
      operands.push_back(std::move(right));
      left = Make(NodeKind::kBinary, offset, std::move(operands));
      left.node->op = op;
      chain = true;
    }
    --level_;
    return left;
  }

  // primary ::= TEXT | NUMBER | TIME | NAME | call | '(' expr ')'
  Parsed Primary() {
    Token t = token_;
    switch (t.kind) {
      case TokenKind::kText:
      case TokenKind::kName: {
        Parsed p =
            Make(t.kind == TokenKind::kText ? NodeKind::kText : NodeKind::kItem, t.offset, {});
        p.node->text = t.text;
        Advance();
        return p;
      }
      case TokenKind::kNumber: {
        Parsed p = Make(NodeKind::kNumber, t.offset, {});
        p.node->number = t.number;
        Advance();
        return p;
      }
      case TokenKind::kTime: {
        Parsed p = Make(NodeKind::kTime, t.offset, {});
        p.node->text = t.text;
        if (convert_time_ == nullptr || !convert_time_(t.text, &p.node->time))
          Fail(t.offset, "not a valid time: " + QuoteFragment(t.lexeme));
        Advance();
        return p;
      }
      case TokenKind::kFunction: return Call();
      case TokenKind::kLParen: {
        Advance();
        Parsed inner = Expr();
        if (token_.kind != TokenKind::kRParen)
          Fail(token_.offset, "expected ')' to close the '(' at character " + At(t.offset) +
                                  ", found " + Describe(token_));
        Advance();
        if (++inner.height > kMaxNesting) TooDeep(t.offset);
        return inner;
      }
      case TokenKind::kSelect: Fail(t.offset, "SELECT may only begin the formula");
      default: Fail(t.offset, "expected a value, found " + Describe(t));
    }
  }

  // call ::= FUNCTION [ '(' [ expr { ';' expr } ] ')' ]
  //        | FUNCTION '(' NAME ')'       for @IsAvailable and @IsUnavailable
  Parsed Call() {
    Token name = token_;
    const FunctionInfo* info = FindFunction(name.lexeme);
    if (info == nullptr) Fail(name.offset, "unknown function " + ShowFragment(name.lexeme));
    Advance();
    std::vector<Parsed> args;
    if (info->item_name_arg) {
      if (token_.kind != TokenKind::kLParen)
        Fail(token_.offset, std::string(info->name) + " takes an item name in parentheses, found " +
                                Describe(token_));
      Advance();
      if (token_.kind != TokenKind::kName)
        Fail(token_.offset,
             std::string(info->name) + " takes an item name, found " + Describe(token_));
      Parsed item = Make(NodeKind::kItem, token_.offset, {});
      item.node->text = token_.text;
      args.push_back(std::move(item));
      Advance();
      if (token_.kind != TokenKind::kRParen)
        Fail(token_.offset, "expected ')' after the item name of " + std::string(info->name) +
                                ", found " + Describe(token_));
      Advance();
    } else if (token_.kind == TokenKind::kLParen) {
      std::size_t open = token_.offset;
      Advance();
      if (token_.kind != TokenKind::kRParen) {
        for (;;) {
          args.push_back(Expr());
          if (token_.kind == TokenKind::kRParen) break;
          if (token_.kind != TokenKind::kSemicolon)
            Fail(token_.offset, "expected ';' or ')' in the arguments of " +
                                    std::string(info->name) + " opened at character " + At(open) +
                                    ", found " + Describe(token_));
          Advance();
        }
      }
      Advance();
    }
    if (!AcceptsArgCount(*info, args.size()))
      Fail(name.offset, std::string(info->name) + " " + DescribeArgCounts(*info) + ", found " +
                            std::to_string(args.size()));
    Parsed call = Make(NodeKind::kCall, name.offset, std::move(args));
    call.node->function = info->id;
    return call;
  }

  std::string_view source_;
  Lexer lexer_;
  TimeConverter convert_time_;
  Token token_;
  int level_ = 0;
};

}  // namespace

ParseResult Parse(std::string_view source, TimeConverter convert_time) {
  ParseResult result;
  try {
    Parser parser(source, convert_time);
    result.root = parser.Formula();
    if (FindMixedList(*result.root, &result.error)) result.root.reset();
  } catch (ParseFailure& f) {
    result.root.reset();
    result.error = std::move(f.error);
  }
  return result;
}

}  // namespace client::formula
