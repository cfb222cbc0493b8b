// The tree walk of Evaluate(): literals, items, operators, and the
// functions that control evaluation themselves (@If, @IsAvailable,
// @IsUnavailable). The other functions are in builtins.cc.
#include "client/formula/eval.h"

#include <algorithm>
#include <cmath>

#include "client/formula/builtins.h"
#include "client/formula/item_value.h"
#include "client/formula/time_ops.h"

namespace client::formula {
namespace {

// Whether `op` holds for a three-way comparison result `c`.
bool Holds(Op op, int c) {
  switch (op) {
    case Op::kEq: return c == 0;
    case Op::kNe: return c != 0;
    case Op::kLt: return c < 0;
    case Op::kGt: return c > 0;
    case Op::kLe: return c <= 0;
    case Op::kGe: return c >= 0;
    default: return false;
  }
}

bool Holds(Op op, double x, double y) {
  switch (op) {
    case Op::kEq: return x == y;
    case Op::kNe: return x != y;
    case Op::kLt: return x < y;
    case Op::kGt: return x > y;
    case Op::kLe: return x <= y;
    case Op::kGe: return x >= y;
    default: return false;
  }
}

template <class T, class Test>
bool AnyPair(const std::vector<T>& a, const std::vector<T>& b, Test test) {
  for (const T& x : a)
    for (const T& y : b)
      if (test(x, y)) return true;
  return false;
}

// Comparisons: true when any pair of elements satisfies the operator;
// values of different types never do.
Value Compare(Op op, const Value& a, const Value& b) {
  if (a.type() != b.type()) return Value::Bool(false);
  switch (a.type()) {
    case ValueType::kText:
      return Value::Bool(AnyPair(a.texts(), b.texts(), [op](const std::string& x, const std::string& y) {
        return Holds(op, x.compare(y));  // char_traits<char> compares as unsigned bytes
      }));
    case ValueType::kNumber:
      return Value::Bool(AnyPair(a.numbers(), b.numbers(), [op](double x, double y) { return Holds(op, x, y); }));
    case ValueType::kTime:
      return Value::Bool(AnyPair(a.times(), b.times(), [op](const TimeValue& x, const TimeValue& y) {
        return Holds(op, CompareTimes(x, y));
      }));
    case ValueType::kError: break;
  }
  return Value::Error();
}

// Applies `f` to the elements of two lists pair by pair: a one-element
// list goes with every element of the other; of two longer lists, the
// shorter repeats its last element. An empty list gives an empty list.
// `f` returns false when the pair cannot be computed.
template <class T, class R, class F>
bool Pairwise(const std::vector<T>& a, const std::vector<T>& b, std::vector<R>* out, F f) {
  std::size_t n = (a.empty() || b.empty()) ? 0 : std::max(a.size(), b.size());
  out->reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    R r;
    if (!f(a[std::min(i, a.size() - 1)], b[std::min(i, b.size() - 1)], &r)) return false;
    out->push_back(std::move(r));
  }
  return true;
}

Value Arithmetic(Op op, const Value& a, const Value& b) {
  if (a.type() == ValueType::kText && b.type() == ValueType::kText && op == Op::kAdd) {
    std::vector<std::string> out;
    Pairwise(a.texts(), b.texts(), &out, [](const std::string& x, const std::string& y, std::string* r) {
      *r = x + y;
      return true;
    });
    return Value::TextList(std::move(out));
  }
  if (a.type() != ValueType::kNumber || b.type() != ValueType::kNumber) return Value::Error();
  std::vector<double> out;
  bool ok = Pairwise(a.numbers(), b.numbers(), &out, [op](double x, double y, double* r) {
    switch (op) {
      case Op::kAdd: *r = x + y; break;
      case Op::kSub: *r = x - y; break;
      case Op::kMul: *r = x * y; break;
      default:
        if (y == 0) return false;
        *r = x / y;
    }
    return std::isfinite(*r);
  });
  return ok ? Value::NumberList(std::move(out)) : Value::Error();
}

// a : b joins two lists of the same type.
Value Join(Value a, const Value& b) {
  if (a.type() != b.type()) return Value::Error();
  switch (a.type()) {
    case ValueType::kText: a.texts().insert(a.texts().end(), b.texts().begin(), b.texts().end()); break;
    case ValueType::kNumber: a.numbers().insert(a.numbers().end(), b.numbers().begin(), b.numbers().end()); break;
    case ValueType::kTime: a.times().insert(a.times().end(), b.times().begin(), b.times().end()); break;
    case ValueType::kError: break;
  }
  return a;
}

class Evaluator {
 public:
  Evaluator(DocumentView& doc, const EvalContext& context) : doc_(doc), context_(context) {}

  Value Eval(const Node& n) {
    switch (n.kind) {
      case NodeKind::kText: return Value::Text(n.text);
      case NodeKind::kNumber: return Value::Number(n.number);
      case NodeKind::kTime: return Value::Time(n.time);
      case NodeKind::kItem: return Item(n.text);
      case NodeKind::kUnary: return Unary(n);
      case NodeKind::kBinary: return Binary(n);
      case NodeKind::kCall: return Call(n);
    }
    return Value::Error();
  }

 private:
  // An item the document lacks is the empty text.
  Value Item(const std::string& name) {
    ItemRef item;
    if (!doc_.FindItem(name, &item)) return Value::Text("");
    return ItemToValue(item);
  }

  Value Unary(const Node& n) {
    Value v = Eval(*n.args[0]);
    if (v.is_error()) return v;
    if (n.op == Op::kNot) return Value::Bool(!IsTrue(v));
    if (v.type() != ValueType::kNumber) return Value::Error();
    for (double& d : v.numbers()) d = -d;
    return v;
  }

  Value Binary(const Node& n) {
    Value a = Eval(*n.args[0]);
    if (a.is_error()) return a;
    if (n.op == Op::kOr && IsTrue(a)) return Value::Bool(true);
    if (n.op == Op::kAnd && !IsTrue(a)) return Value::Bool(false);
    Value b = Eval(*n.args[1]);
    if (b.is_error()) return b;
    switch (n.op) {
      case Op::kOr:
      case Op::kAnd: return Value::Bool(IsTrue(b));
      case Op::kEq:
      case Op::kNe:
      case Op::kLt:
      case Op::kGt:
      case Op::kLe:
      case Op::kGe: return Compare(n.op, a, b);
      case Op::kList: return Join(std::move(a), b);
      default: return Arithmetic(n.op, a, b);
    }
  }

  Value Call(const Node& n) {
    switch (n.function) {
      case FunctionId::kIsAvailable:
      case FunctionId::kIsUnavailable: {
        ItemRef item;
        bool has = doc_.FindItem(n.args[0]->text, &item);
        return Value::Bool(has == (n.function == FunctionId::kIsAvailable));
      }
      case FunctionId::kIf: {
        // @If(c1; v1; c2; v2; ...; else): the value of the first true condition.
        std::size_t i = 0;
        for (; i + 1 < n.args.size(); i += 2) {
          Value c = Eval(*n.args[i]);
          if (c.is_error()) return c;
          if (IsTrue(c)) return Eval(*n.args[i + 1]);
        }
        return Eval(*n.args[i]);
      }
      default: break;
    }
    std::vector<Value> args;
    args.reserve(n.args.size());
    for (const auto& a : n.args) {
      args.push_back(Eval(*a));
      if (args.back().is_error()) return Value::Error();
    }
    return CallBuiltin(n.function, args, doc_, context_);
  }

  DocumentView& doc_;
  const EvalContext& context_;
};

}  // namespace

Value Evaluate(const Node& node, DocumentView& doc, const EvalContext& context) {
  Evaluator e(doc, context);
  return e.Eval(node);
}

}  // namespace client::formula
