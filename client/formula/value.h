// Values of the formula language. Exports ValueType, Value and IsTrue().
// A value is a list of elements of one type (text, number or time); a plain
// value is a list of one. A value that cannot be computed (a division by
// zero, text where a number is needed, a damaged item) is an error value;
// operators and functions pass it on, and it never selects a document.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "client/api.h"

namespace client::formula {

enum class ValueType : unsigned char { kText, kNumber, kTime, kError };

class Value {
 public:
  Value() : type_(ValueType::kError) {}  // an error value

  static Value Error() { return Value(); }
  static Value Text(std::string s) { return TextList({std::move(s)}); }
  static Value Number(double d) { return NumberList({d}); }
  static Value Time(const TimeValue& t) { return TimeList({t}); }
  static Value Bool(bool b) { return Number(b ? 1 : 0); }
  static Value TextList(std::vector<std::string> v) {
    Value r(ValueType::kText);
    r.text_ = std::move(v);
    return r;
  }
  static Value NumberList(std::vector<double> v) {
    Value r(ValueType::kNumber);
    r.number_ = std::move(v);
    return r;
  }
  static Value TimeList(std::vector<TimeValue> v) {
    Value r(ValueType::kTime);
    r.time_ = std::move(v);
    return r;
  }

  ValueType type() const { return type_; }
  bool is_error() const { return type_ == ValueType::kError; }

  // Number of elements; 0 for an error value or an empty list.
  std::size_t size() const {
    switch (type_) {
      case ValueType::kText: return text_.size();
      case ValueType::kNumber: return number_.size();
      case ValueType::kTime: return time_.size();
      case ValueType::kError: break;
    }
    return 0;
  }

  // The elements. REQUIRES: type() is the matching type (the others are empty).
  const std::vector<std::string>& texts() const { return text_; }
  const std::vector<double>& numbers() const { return number_; }
  const std::vector<TimeValue>& times() const { return time_; }
  std::vector<std::string>& texts() { return text_; }
  std::vector<double>& numbers() { return number_; }
  std::vector<TimeValue>& times() { return time_; }

 private:
  explicit Value(ValueType t) : type_(t) {}

  ValueType type_;
  std::vector<std::string> text_;
  std::vector<double> number_;
  std::vector<TimeValue> time_;
};

// True when the value is a number holding at least one nonzero element
// (NaN, which only a damaged item can hold, counts as zero);
// texts, times, empty lists and errors are false.
inline bool IsTrue(const Value& v) {
  if (v.type() != ValueType::kNumber) return false;
  for (double d : v.numbers())
    if (d != 0 && d == d) return true;  // d == d: not NaN
  return false;
}

}  // namespace client::formula
