// The @functions that work on evaluated arguments: tests, text functions,
// conversions and times. Each takes the argument values and gives a value,
// or an error value when an argument has the wrong type or cannot be used.
// CallBuiltin finds the one small function of each id in a table.
#include "client/formula/builtins.h"

#include <cmath>
#include <iterator>

#include "client/ascii_case.h"
#include "client/decimal.h"
#include "client/formula/number_text.h"
#include "client/formula/pattern.h"
#include "client/formula/time_ops.h"
#include "client/time_value.h"

namespace client::formula {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The one number of a one-element number value.
bool SingleNumber(const Value& v, double* out) {
  if (v.type() != ValueType::kNumber || v.size() != 1) return false;
  *out = v.numbers()[0];
  return std::isfinite(*out);
}

// Applies `f` to every element of a text value, giving texts.
template <class F>
Value MapTexts(const Value& v, F f) {
  if (v.type() != ValueType::kText) return Value::Error();
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const std::string& s : v.texts()) out.push_back(f(s));
  return Value::TextList(std::move(out));
}

// Whether `test` holds for any element of `text` with any element of `part`.
template <class Test>
Value AnyTextPair(const Value& text, const Value& part, Test test) {
  if (text.type() != ValueType::kText || part.type() != ValueType::kText) return Value::Error();
  for (const std::string& t : text.texts())
    for (const std::string& p : part.texts())
      if (test(t, p)) return Value::Bool(true);
  return Value::Bool(false);
}

// The number that a NUMBER field of the same text stores, when the text is
// that number alone: white space around it allowed (bytes 9 to 13 and 32),
// nothing else. A text that the importer would store with a warning (no
// number in it, or more than a number) is no number here.
bool TextToNumber(const std::string& s, double* out) {
  std::size_t length = 0;
  double value = DecimalToDouble(s, &length);
  if (length == 0) return false;
  for (std::size_t i = length; i < s.size(); ++i)
    if (s[i] != ' ' && (s[i] < 9 || s[i] > 13)) return false;
  *out = value;
  return true;
}

// @Left / @Right: a count of bytes, or the text before / after the first
// occurrence of a part ("" when it does not occur).
Value Cut(const Value& text, const Value& how, bool left) {
  if (text.type() != ValueType::kText) return Value::Error();
  std::vector<std::string> out;
  out.reserve(text.size());
  double count;
  if (SingleNumber(how, &count)) {
    if (count < 0) return Value::Error();
    for (const std::string& s : text.texts()) {
      std::size_t n =
          count >= static_cast<double>(s.size()) ? s.size() : static_cast<std::size_t>(count);
      out.push_back(left ? s.substr(0, n) : s.substr(s.size() - n));
    }
  } else if (how.type() == ValueType::kText && how.size() == 1) {
    const std::string& part = how.texts()[0];
    for (const std::string& s : text.texts()) {
      std::size_t at = s.find(part);
      if (at == std::string::npos)
        out.emplace_back();
      else
        out.push_back(left ? s.substr(0, at) : s.substr(at + part.size()));
    }
  } else {
    return Value::Error();
  }
  return Value::TextList(std::move(out));
}

enum class Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kWeekday };

Value TimeField(const Value& v, Field field) {
  if (v.type() != ValueType::kTime) return Value::Error();
  std::vector<double> out;
  for (const TimeValue& t : v.times()) {
    // The fields in the zone the time was written in; a time that is not
    // valid (a damaged item) is an error, as is a clock field of a date.
    time::TimeFields f;
    if (!time::DecodeTime(t, &f)) return Value::Error();
    bool clock = field == Field::kHour || field == Field::kMinute || field == Field::kSecond;
    if (clock && !f.has_time) return Value::Error();
    switch (field) {
      case Field::kYear: out.push_back(f.year); break;
      case Field::kMonth: out.push_back(f.month); break;
      case Field::kDay: out.push_back(f.day); break;
      case Field::kHour: out.push_back(f.hour); break;
      case Field::kMinute: out.push_back(f.minute); break;
      case Field::kSecond: out.push_back(f.second); break;
      case Field::kWeekday: out.push_back(time::Weekday(f.year, f.month, f.day)); break;
    }
  }
  return Value::NumberList(std::move(out));
}

// One call of a builtin: its evaluated arguments (which it may take the
// values of) and what it may read besides.
struct Call {
  std::vector<Value>& args;
  DocumentView& doc;
  const EvalContext& context;
};

using Builtin = Value (*)(Call& call);

Value True(Call&) { return Value::Bool(true); }
Value False(Call&) { return Value::Bool(false); }

template <ValueType kType>
Value IsType(Call& call) {
  return Value::Bool(call.args[0].type() == kType);
}

Value Contains(Call& call) {
  return AnyTextPair(call.args[0], call.args[1], [](const std::string& t, const std::string& p) {
    return t.find(p) != std::string::npos;
  });
}

Value Begins(Call& call) {
  return AnyTextPair(call.args[0], call.args[1], [](const std::string& t, const std::string& p) {
    return t.compare(0, p.size(), p) == 0 && t.size() >= p.size();
  });
}

Value Ends(Call& call) {
  return AnyTextPair(call.args[0], call.args[1], [](const std::string& t, const std::string& p) {
    return t.size() >= p.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
  });
}

// Each pattern read once, then tried on every text; an invalid pattern
// cannot be computed.
Value Matches(Call& call) {
  const Value& text = call.args[0];
  const Value& patterns = call.args[1];
  if (text.type() != ValueType::kText || patterns.type() != ValueType::kText) return Value::Error();
  Pattern pattern;
  bool any = false;
  for (const std::string& p : patterns.texts()) {
    if (!pattern.Compile(p)) return Value::Error();
    for (const std::string& t : text.texts())
      if (!any && pattern.Matches(t)) any = true;
  }
  return Value::Bool(any);
}

Value LowerCase(Call& call) {
  return MapTexts(call.args[0], [](std::string s) {
    for (char& c : s) c = ToAsciiLower(c);
    return s;
  });
}

Value UpperCase(Call& call) {
  return MapTexts(call.args[0], [](std::string s) {
    for (char& c : s) c = ToAsciiUpper(c);
    return s;
  });
}

// Blanks off both ends of each element; elements left empty are dropped,
// but the result keeps at least one (empty) text.
Value Trim(Call& call) {
  if (call.args[0].type() != ValueType::kText) return Value::Error();
  std::vector<std::string> out;
  for (const std::string& s : call.args[0].texts()) {
    std::string t = Trimmed(s);
    if (!t.empty()) out.push_back(std::move(t));
  }
  if (out.empty()) out.emplace_back();
  return Value::TextList(std::move(out));
}

Value Length(Call& call) {
  if (call.args[0].type() != ValueType::kText) return Value::Error();
  std::vector<double> out;
  for (const std::string& s : call.args[0].texts()) out.push_back(static_cast<double>(s.size()));
  return Value::NumberList(std::move(out));
}

Value Left(Call& call) { return Cut(call.args[0], call.args[1], true); }
Value Right(Call& call) { return Cut(call.args[0], call.args[1], false); }

// The number of elements; the one empty text counts as none.
Value Elements(Call& call) {
  const Value& v = call.args[0];
  bool empty_text = v.type() == ValueType::kText && v.size() == 1 && v.texts()[0].empty();
  return Value::Number(empty_text ? 0 : static_cast<double>(v.size()));
}

Value Text(Call& call) {
  Value& v = call.args[0];
  std::vector<std::string> out;
  switch (v.type()) {
    case ValueType::kText: return std::move(v);
    case ValueType::kNumber:
      for (double d : v.numbers()) out.push_back(NumberText(d));
      return Value::TextList(std::move(out));
    case ValueType::kTime:
      for (const TimeValue& t : v.times()) out.push_back(TimeText(t));
      return Value::TextList(std::move(out));
    case ValueType::kError: break;
  }
  return Value::Error();
}

// A value of the `target` type as it is; a text with each element read by
// `read`, an error when one does not read.
template <class T, class Read>
Value ConvertTexts(Value& v, ValueType target, Read read, Value (*make)(std::vector<T>)) {
  if (v.type() == target) return std::move(v);
  if (v.type() != ValueType::kText) return Value::Error();
  std::vector<T> out;
  for (const std::string& s : v.texts()) {
    T x;
    if (!read(s, &x)) return Value::Error();
    out.push_back(x);
  }
  return make(std::move(out));
}

Value TextToNumberList(Call& call) {
  return ConvertTexts(call.args[0], ValueType::kNumber, TextToNumber, Value::NumberList);
}

Value TextToTimeList(Call& call) {
  return ConvertTexts(
      call.args[0], ValueType::kTime,
      [](const std::string& s, TimeValue* t) { return ParseTimeText(Trimmed(s), t); },
      Value::TimeList);
}

Value Created(Call& call) { return Value::Time(call.doc.Created()); }
Value Modified(Call& call) { return Value::Time(call.doc.Modified()); }
Value Now(Call& call) { return Value::Time(call.context.now); }

Value Today(Call& call) {
  TimeValue t;
  return DateOf(call.context.now, &t) ? Value::Time(t) : Value::Error();
}

// @Date(time): the dates of a time value; @Date(year; month; day): that date.
Value Date(Call& call) {
  std::vector<Value>& args = call.args;
  if (args.size() == 1) {
    if (args[0].type() != ValueType::kTime) return Value::Error();
    for (TimeValue& t : args[0].times())
      if (!DateOf(t, &t)) return Value::Error();
    return std::move(args[0]);
  }
  double y, m, d;
  if (!SingleNumber(args[0], &y) || !SingleNumber(args[1], &m) || !SingleNumber(args[2], &d))
    return Value::Error();
  if (y != std::floor(y) || m != std::floor(m) || d != std::floor(d)) return Value::Error();
  if (std::fabs(y) > 1e6 || std::fabs(m) > 1e6 || std::fabs(d) > 1e6) return Value::Error();
  TimeValue t;
  if (!MakeDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), &t))
    return Value::Error();
  return Value::Time(t);
}

template <Field kField>
Value FieldOfTime(Call& call) {
  return TimeField(call.args[0], kField);
}

struct BuiltinEntry {
  FunctionId id;
  Builtin call;  // nullptr for @If, @IsAvailable and @IsUnavailable (eval.cc)
};

// One entry per function id, in the order of FunctionId.
constexpr BuiltinEntry kBuiltins[] = {
    {FunctionId::kAll, True},
    {FunctionId::kTrue, True},
    {FunctionId::kFalse, False},
    {FunctionId::kIsAvailable, nullptr},
    {FunctionId::kIsUnavailable, nullptr},
    {FunctionId::kIsText, IsType<ValueType::kText>},
    {FunctionId::kIsNumber, IsType<ValueType::kNumber>},
    {FunctionId::kIsTime, IsType<ValueType::kTime>},
    {FunctionId::kContains, Contains},
    {FunctionId::kBegins, Begins},
    {FunctionId::kEnds, Ends},
    {FunctionId::kMatches, Matches},
    {FunctionId::kLowerCase, LowerCase},
    {FunctionId::kUpperCase, UpperCase},
    {FunctionId::kTrim, Trim},
    {FunctionId::kLength, Length},
    {FunctionId::kLeft, Left},
    {FunctionId::kRight, Right},
    {FunctionId::kElements, Elements},
    {FunctionId::kText, Text},
    {FunctionId::kTextToNumber, TextToNumberList},
    {FunctionId::kTextToTime, TextToTimeList},
    {FunctionId::kIf, nullptr},
    {FunctionId::kCreated, Created},
    {FunctionId::kModified, Modified},
    {FunctionId::kNow, Now},
    {FunctionId::kToday, Today},
    {FunctionId::kDate, Date},
    {FunctionId::kYear, FieldOfTime<Field::kYear>},
    {FunctionId::kMonth, FieldOfTime<Field::kMonth>},
    {FunctionId::kDay, FieldOfTime<Field::kDay>},
    {FunctionId::kHour, FieldOfTime<Field::kHour>},
    {FunctionId::kMinute, FieldOfTime<Field::kMinute>},
    {FunctionId::kSecond, FieldOfTime<Field::kSecond>},
    {FunctionId::kWeekday, FieldOfTime<Field::kWeekday>},
};
constexpr std::size_t kBuiltinCount = std::size(kBuiltins);
static_assert(kBuiltinCount == static_cast<std::size_t>(FunctionId::kCount),
              "one builtin entry per function id");

constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kBuiltinCount; ++i)
    if (static_cast<std::size_t>(kBuiltins[i].id) != i) return false;
  return true;
}
static_assert(InIdOrder(), "builtin entries in the order of FunctionId");

}  // namespace

Value CallBuiltin(FunctionId id, std::vector<Value>& args, DocumentView& doc,
                  const EvalContext& context) {
  const auto i = static_cast<std::size_t>(id);
  if (i >= kBuiltinCount || kBuiltins[i].call == nullptr) return Value::Error();
  Call call{args, doc, context};
  return kBuiltins[i].call(call);
}

}  // namespace client::formula
