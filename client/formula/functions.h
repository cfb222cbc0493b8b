// The table of @functions: names, argument counts and ids. Exports
// FunctionId, FunctionInfo, FindFunction() and InfoOf(). The parser checks
// calls against the table; eval.cc and builtins.cc implement each id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace client::formula {

// Keep in the order of kFunctions in functions.cc.
enum class FunctionId : std::uint8_t {
  kAll,
  kTrue,
  kFalse,
  kIsAvailable,
  kIsUnavailable,
  kIsText,
  kIsNumber,
  kIsTime,
  kContains,
  kBegins,
  kEnds,
  kMatches,
  kLowerCase,
  kUpperCase,
  kTrim,
  kLength,
  kLeft,
  kRight,
  kElements,
  kText,
  kTextToNumber,
  kTextToTime,
  kIf,
  kCreated,
  kModified,
  kNow,
  kToday,
  kDate,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kWeekday,
  kCount  // number of functions, not a function
};

struct FunctionInfo {
  FunctionId id;
  const char* name;          // canonical spelling, '@' included
  std::uint16_t arg_counts;  // bit n set: n arguments are allowed (n < 16)
  bool odd_args;             // instead: any odd count of at least 3 (@If)
  bool item_name_arg;        // the one argument is an item name, not evaluated
};

// Whether `info` accepts `count` arguments.
bool AcceptsArgCount(const FunctionInfo& info, std::size_t count);

// The allowed argument counts in words, e.g. "takes 1 or 3 arguments".
std::string DescribeArgCounts(const FunctionInfo& info);

// The function named `name` ('@' included, ASCII case ignored), or nullptr.
const FunctionInfo* FindFunction(std::string_view name);

// The table entry of `id`. REQUIRES: id < FunctionId::kCount.
const FunctionInfo& InfoOf(FunctionId id);

}  // namespace client::formula
