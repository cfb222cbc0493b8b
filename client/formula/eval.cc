// The tree walk of Evaluate() and Test(): literals, items, operators, and
// the functions that control evaluation themselves (@If, @IsAvailable,
// @IsUnavailable). The other functions are in builtins.cc. Test() decides
// the logical skeleton (| & ! comparisons) without building values, and
// compares items with literals on their stored bytes (item_compare.h).
// Every step charges its work to the document's EvalBudget first where its
// result can outgrow its arguments, and after where it cannot.
#include "client/formula/eval.h"

#include <algorithm>
#include <cmath>

#include "client/formula/builtins.h"
#include "client/formula/item_compare.h"
#include "client/formula/item_value.h"
#include "client/formula/pattern.h"
#include "client/formula/time_ops.h"

namespace client::formula {
namespace {

std::uint64_t TextBytes(const Value& v) {
  std::uint64_t n = 0;
  if (v.type() == ValueType::kText)
    for (const std::string& t : v.texts()) n += t.size();
  return n;
}

// The pairs that Compare(op, a, b) may look at: every pair, and for texts
// one more per 64 bytes read (a pair reads at most its shorter text, so at
// most all of one side's bytes for each element of the other).
std::uint64_t ComparePairs(const Value& a, const Value& b) {
  if (a.type() != b.type()) return 0;
  std::uint64_t n = a.size(), m = b.size();
  std::uint64_t pairs = n * m;
  if (a.type() == ValueType::kText) pairs += std::min(n * TextBytes(b), m * TextBytes(a)) / 64;
  return pairs;
}

// Whether function `f` walks its first argument's texts for its second's:
// @Contains, @Begins and @Ends always; @Left and @Right when they cut at a
// part (one text) rather than after a count of bytes.
bool LooksForPart(FunctionId f, const std::vector<Value>& args) {
  switch (f) {
    case FunctionId::kContains:
    case FunctionId::kBegins:
    case FunctionId::kEnds: return true;
    case FunctionId::kLeft:
    case FunctionId::kRight: return args[1].type() == ValueType::kText && args[1].size() == 1;
    default: return false;
  }
}

// The pairs that a function of LooksForPart may look at for `text` and
// `part`: a search for a part (@Contains, @Left, @Right) reads the text
// once and then at most the part's bytes from each position; a test of the
// start or end reads the part.
std::uint64_t PartPairs(FunctionId f, const Value& text, const Value& part) {
  if (text.type() != ValueType::kText || part.type() != ValueType::kText) return 0;
  std::uint64_t n = text.size(), m = part.size();
  bool search = f != FunctionId::kBegins && f != FunctionId::kEnds;
  std::uint64_t text_bytes = search ? TextBytes(text) : 0;
  std::uint64_t part_bytes = TextBytes(part);
  std::uint64_t read = search ? m * text_bytes + text_bytes * part_bytes : n * part_bytes;
  return n * m + read / 64;
}

// @Matches(text; pattern): every pair of elements, and for each pattern
// one step per 64 of its bytes for every byte of every text (pattern.h);
// the words of each pattern's tables are charged as elements, as they are
// memory the evaluation holds.
bool AffordMatches(EvalBudget& budget, const Value& text, const Value& patterns) {
  if (text.type() != ValueType::kText || patterns.type() != ValueType::kText) return true;
  std::uint64_t bytes = TextBytes(text), steps = text.size() * patterns.size(), words = 0;
  for (const std::string& p : patterns.texts()) {
    PatternCost cost = MatchCost(text.size(), bytes, p.size());
    steps += cost.steps;
    words = std::max(words, cost.table_words);  // one pattern's tables at a time
  }
  return budget.Pairs(steps) && budget.Elements(words);
}

template <class T, class Test>
bool AnyPair(const std::vector<T>& a, const std::vector<T>& b, Test test) {
  for (const T& x : a)
    for (const T& y : b)
      if (test(x, y)) return true;
  return false;
}

// Comparisons: true when any pair of elements satisfies the operator;
// values of different types never do. REQUIRES: neither is an error.
bool Compare(Op op, const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ValueType::kText:
      return AnyPair(a.texts(), b.texts(), [op](const std::string& x, const std::string& y) {
        return Holds(op, x.compare(y));  // char_traits<char> compares as unsigned bytes
      });
    case ValueType::kNumber:
      return AnyPair(a.numbers(), b.numbers(),
                     [op](double x, double y) { return Holds(op, x, y); });
    case ValueType::kTime:
      return AnyPair(a.times(), b.times(), [op](const TimeValue& x, const TimeValue& y) {
        return Holds(op, CompareTimes(x, y));
      });
    case ValueType::kError: break;
  }
  return false;
}

bool IsComparison(Op op) {
  return op == Op::kEq || op == Op::kNe || op == Op::kLt || op == Op::kGt || op == Op::kLe ||
         op == Op::kGe;
}

bool IsLiteral(const Node& n) {
  return n.kind == NodeKind::kText || n.kind == NodeKind::kNumber || n.kind == NodeKind::kTime;
}

ValueType LiteralType(const Node& n) {
  return n.kind == NodeKind::kNumber ? ValueType::kNumber
         : n.kind == NodeKind::kTime ? ValueType::kTime
                                     : ValueType::kText;
}

Truth TruthOf(bool b) { return b ? Truth::kTrue : Truth::kFalse; }

Value ValueOf(Truth t) {
  return t == Truth::kError ? Value::Error() : Value::Bool(t == Truth::kTrue);
}

// Applies `f` to the elements of two lists pair by pair: a one-element
// list goes with every element of the other; of two longer lists, the
// shorter repeats its last element. An empty list gives an empty list.
// `f` returns false when the pair cannot be computed.
template <class T, class U, class R, class F>
bool Pairwise(const std::vector<T>& a, const std::vector<U>& b, std::vector<R>* out, F f) {
  std::size_t n = (a.empty() || b.empty()) ? 0 : std::max(a.size(), b.size());
  out->reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    R r;
    if (!f(a[std::min(i, a.size() - 1)], b[std::min(i, b.size() - 1)], &r)) return false;
    out->push_back(std::move(r));
  }
  return true;
}

// time + seconds, seconds + time, time - seconds: a moved time; time - time:
// the seconds between them.
Value TimeArithmetic(Op op, const Value& a, const Value& b) {
  if (a.type() == ValueType::kTime && b.type() == ValueType::kTime && op == Op::kSub) {
    std::vector<double> out;
    Pairwise(a.times(), b.times(), &out, [](const TimeValue& x, const TimeValue& y, double* r) {
      *r = SecondsBetween(x, y);
      return true;
    });
    return Value::NumberList(std::move(out));
  }
  auto shift = [op](const TimeValue& t, double seconds, TimeValue* r) {
    return AddSeconds(t, op == Op::kSub ? -seconds : seconds, r);
  };
  std::vector<TimeValue> out;
  bool ok = false;
  if (a.type() == ValueType::kTime && b.type() == ValueType::kNumber &&
      (op == Op::kAdd || op == Op::kSub))
    ok = Pairwise(a.times(), b.numbers(), &out, shift);
  else if (a.type() == ValueType::kNumber && b.type() == ValueType::kTime && op == Op::kAdd)
    ok = Pairwise(b.times(), a.numbers(), &out, shift);
  return ok ? Value::TimeList(std::move(out)) : Value::Error();
}

Value Arithmetic(Op op, const Value& a, const Value& b) {
  if (a.type() == ValueType::kText && b.type() == ValueType::kText && op == Op::kAdd) {
    std::vector<std::string> out;
    Pairwise(a.texts(), b.texts(), &out,
             [](const std::string& x, const std::string& y, std::string* r) {
               *r = x + y;
               return true;
             });
    return Value::TextList(std::move(out));
  }
  if (a.type() == ValueType::kTime || b.type() == ValueType::kTime) return TimeArithmetic(op, a, b);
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
    case ValueType::kText:
      a.texts().insert(a.texts().end(), b.texts().begin(), b.texts().end());
      break;
    case ValueType::kNumber:
      a.numbers().insert(a.numbers().end(), b.numbers().begin(), b.numbers().end());
      break;
    case ValueType::kTime:
      a.times().insert(a.times().end(), b.times().begin(), b.times().end());
      break;
    case ValueType::kError: break;
  }
  return a;
}

class Evaluator {
 public:
  Evaluator(DocumentView& doc, const EvalContext& context, EvalBudget& budget,
            SearchFacts* facts = nullptr)
      : doc_(doc), context_(context), budget_(budget), facts_(facts) {}

  // A spent budget needs no test here: every charge then fails, and the
  // error value that gives ends the evaluation as any error does.
  Value Eval(const Node& n) {
    switch (n.kind) {
      // Literals are not charged: each node is evaluated at most once per
      // document, so they add no more than the formula's length.
      case NodeKind::kText: return Value::Text(n.text);
      case NodeKind::kNumber: return Value::Number(n.number);
      case NodeKind::kTime: return Value::Time(n.time);
      case NodeKind::kItem: return Item(n.text);
      case NodeKind::kUnary:
        if (n.op == Op::kNot) return ValueOf(Test(n));
        return Negate(Eval(*n.args[0]));
      case NodeKind::kBinary:
        if (n.op == Op::kOr || n.op == Op::kAnd || IsComparison(n.op)) return ValueOf(Test(n));
        return Binary(n);
      case NodeKind::kCall: return Call(n);
    }
    return Value::Error();
  }

  // The truth of a node. The logical skeleton of a formula (| & ! and
  // comparisons) is decided here without building values.
  Truth Test(const Node& n) {
    if (n.kind == NodeKind::kUnary && n.op == Op::kNot) {
      Truth t = Test(*n.args[0]);
      return t == Truth::kError ? t : TruthOf(t == Truth::kFalse);
    }
    if (n.kind == NodeKind::kBinary && (n.op == Op::kOr || n.op == Op::kAnd)) {
      // A chain a | b | c ...: the first operand that decides it ends it.
      for (std::size_t i = 0; i + 1 < n.args.size(); ++i) {
        Truth a = Test(*n.args[i]);
        if (a == Truth::kError) return a;
        if (n.op == Op::kOr && a == Truth::kTrue) return a;
        if (n.op == Op::kAnd && a == Truth::kFalse) return a;
      }
      return Test(*n.args.back());
    }
    if (n.kind == NodeKind::kBinary && IsComparison(n.op)) return Comparison(n);
    Value v = Eval(n);
    return v.is_error() ? Truth::kError : TruthOf(IsTrue(v));
  }

 private:
  // An item the document lacks is the empty text.
  Value Item(const std::string& name) {
    ItemRef item;
    if (!doc_.FindItem(name, &item)) return Value::Text("");
    Value v = ItemToValue(item);
    if (!AffordItem(item, v)) v = Value::Error();
    return v;  // one named result: no move
  }

  // Charges the elements and text bytes of `v`; false when that spends the
  // budget.
  bool Afford(const Value& v) {
    return budget_.Elements(v.size()) && budget_.TextBytes(TextBytes(v));
  }
  // The same for the value `v` of `item`, whose texts hold at most the
  // item's bytes: charged without a walk over them.
  bool AffordItem(const ItemRef& item, const Value& v) {
    return budget_.Elements(v.size()) && budget_.TextBytes(item.size);
  }

  Truth Comparison(const Node& n) {
    const Node& left = *n.args[0];
    const Node& right = *n.args[1];
    bool item_first = left.kind == NodeKind::kItem && IsLiteral(right);
    if (item_first || (right.kind == NodeKind::kItem && IsLiteral(left))) {
      const Node& name = item_first ? left : right;
      const Node& literal = item_first ? right : left;
      ItemRef item;
      bool has = doc_.FindItem(name.text, &item);
      // In place: not charged, one pass over the item's bytes (at most
      // 64 KiB) for each such comparison in the formula.
      bool result;
      if (CompareItemWithLiteral(n.op, has ? &item : nullptr, literal, item_first, &result)) {
        // Decided in place only for a missing item (the empty text) or one
        // of the literal's type.
        if (facts_ != nullptr) {
          ValueType stored = has ? LiteralType(literal) : ValueType::kText;
          Met(n, item_first ? stored : LiteralType(literal),
              item_first ? LiteralType(literal) : stored);
        }
        return TruthOf(result);
      }
      Value stored = has ? ItemToValue(item) : Value::Text("");
      if (stored.is_error() || !AffordItem(item, stored)) return Truth::kError;
      Value lit = Eval(literal);
      if (lit.is_error() || !budget_.Pairs(ComparePairs(stored, lit))) return Truth::kError;
      if (facts_ != nullptr)
        Met(n, item_first ? stored.type() : lit.type(), item_first ? lit.type() : stored.type());
      return TruthOf(item_first ? Compare(n.op, stored, lit) : Compare(n.op, lit, stored));
    }
    Value a = Eval(left);
    if (a.is_error()) return Truth::kError;
    Value b = Eval(right);
    if (b.is_error()) return Truth::kError;
    if (!budget_.Pairs(ComparePairs(a, b))) return Truth::kError;
    if (facts_ != nullptr) Met(n, a.type(), b.type());
    return TruthOf(Compare(n.op, a, b));
  }

  static Value Negate(Value v) {
    if (v.type() != ValueType::kNumber) return Value::Error();
    for (double& d : v.numbers()) d = -d;
    return v;
  }

  // A chain a op b op c ... from the left, as ((a op b) op c) ...
  Value Binary(const Node& n) {
    Value a = Eval(*n.args[0]);
    for (std::size_t i = 1; i < n.args.size() && !a.is_error(); ++i) {
      Value b = Eval(*n.args[i]);
      a = b.is_error() ? std::move(b) : Apply(n.op, std::move(a), b);
    }
    return a;
  }

  Value Apply(Op op, Value a, const Value& b) {
    if (op == Op::kList) {
      // a's elements stay where they are; b's are copied.
      if (!budget_.Elements(b.size()) || !budget_.TextBytes(TextBytes(b))) return Value::Error();
      return Join(std::move(a), b);
    }
    if (op == Op::kAdd && a.type() == ValueType::kText && b.type() == ValueType::kText &&
        !budget_.TextBytes(JoinedTextBytes(a, b)))
      return Value::Error();  // a long text joined to every element of a long list
    Value r = Arithmetic(op, a, b);
    if (!budget_.Elements(r.size())) r = Value::Error();
    return r;
  }

  // The bytes of the texts that a + b makes, pair by pair as Pairwise goes.
  static std::uint64_t JoinedTextBytes(const Value& a, const Value& b) {
    const auto& x = a.texts();
    const auto& y = b.texts();
    std::size_t n = (x.empty() || y.empty()) ? 0 : std::max(x.size(), y.size());
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i)
      bytes += x[std::min(i, x.size() - 1)].size() + y[std::min(i, y.size() - 1)].size();
    return bytes;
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
          Truth c = Test(*n.args[i]);
          if (c == Truth::kError) return Value::Error();
          if (c == Truth::kTrue) return Eval(*n.args[i + 1]);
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
    if (LooksForPart(n.function, args) && !budget_.Pairs(PartPairs(n.function, args[0], args[1])))
      return Value::Error();
    if (n.function == FunctionId::kMatches && !AffordMatches(budget_, args[0], args[1]))
      return Value::Error();
    // Every other walk over a text (case, trimming, lengths, conversions,
    // a cut after a count of bytes) reads each byte of its arguments once
    // and makes at most a few elements or bytes for each: charged once made,
    // as the arguments were.
    Value r = CallBuiltin(n.function, args, doc_, context_);
    if (!Afford(r)) r = Value::Error();
    return r;
  }

  // The types a comparison met, for a search that collects them.
  // REQUIRES: facts_ not null (tested where the types are found, so that
  // they are not worked out for nothing).
  void Met(const Node& n, ValueType left, ValueType right) { facts_->Compared(n, left, right); }

  DocumentView& doc_;
  const EvalContext& context_;
  EvalBudget& budget_;
  SearchFacts* facts_;
};

}  // namespace

Value Evaluate(const Node& node, DocumentView& doc, const EvalContext& context,
               EvalBudget* budget) {
  EvalBudget own;
  Evaluator e(doc, context, budget != nullptr ? *budget : own);
  return e.Eval(node);
}

Truth Test(const Node& node, DocumentView& doc, const EvalContext& context, EvalBudget* budget,
           SearchFacts* facts) {
  if (budget == nullptr) {
    EvalBudget own;
    return Test(node, doc, context, &own, facts);
  }
  Evaluator e(doc, context, *budget, facts);
  return e.Test(node);
}

}  // namespace client::formula
