// The @function table and its look-ups.
#include "client/formula/functions.h"

#include <iterator>

#include "client/formula/lexer.h"

namespace client::formula {
namespace {

// The mask bit for n arguments; masks are combined with |, so N(1) | N(3) is 2 + 8 = 10. n must
// stay below 16, or the cast drops the bit.
constexpr std::uint16_t N(int n) { return static_cast<std::uint16_t>(1u << n); }

// InfoOf() indexes this table by id, so a row's position matters as much as its contents. @If has
// an empty mask because odd_args decides its counts instead.
constexpr FunctionInfo kFunctions[] = {
    {FunctionId::kAll, "@All", N(0), false, false},
    {FunctionId::kTrue, "@True", N(0), false, false},
    {FunctionId::kFalse, "@False", N(0), false, false},
    {FunctionId::kIsAvailable, "@IsAvailable", N(1), false, true},
    {FunctionId::kIsUnavailable, "@IsUnavailable", N(1), false, true},
    {FunctionId::kIsText, "@IsText", N(1), false, false},
    {FunctionId::kIsNumber, "@IsNumber", N(1), false, false},
    {FunctionId::kIsTime, "@IsTime", N(1), false, false},
    {FunctionId::kContains, "@Contains", N(2), false, false},
    {FunctionId::kBegins, "@Begins", N(2), false, false},
    {FunctionId::kEnds, "@Ends", N(2), false, false},
    {FunctionId::kMatches, "@Matches", N(2), false, false},
    {FunctionId::kLowerCase, "@LowerCase", N(1), false, false},
    {FunctionId::kUpperCase, "@UpperCase", N(1), false, false},
    {FunctionId::kTrim, "@Trim", N(1), false, false},
    {FunctionId::kLength, "@Length", N(1), false, false},
    {FunctionId::kLeft, "@Left", N(2), false, false},
    {FunctionId::kRight, "@Right", N(2), false, false},
    {FunctionId::kElements, "@Elements", N(1), false, false},
    {FunctionId::kText, "@Text", N(1), false, false},
    {FunctionId::kTextToNumber, "@TextToNumber", N(1), false, false},
    {FunctionId::kTextToTime, "@TextToTime", N(1), false, false},
    {FunctionId::kIf, "@If", 0, true, false},
    {FunctionId::kCreated, "@Created", N(0), false, false},
    {FunctionId::kModified, "@Modified", N(0), false, false},
    {FunctionId::kNow, "@Now", N(0), false, false},
    {FunctionId::kToday, "@Today", N(0), false, false},
    {FunctionId::kDate, "@Date", N(1) | N(3), false, false},
    {FunctionId::kYear, "@Year", N(1), false, false},
    {FunctionId::kMonth, "@Month", N(1), false, false},
    {FunctionId::kDay, "@Day", N(1), false, false},
    {FunctionId::kHour, "@Hour", N(1), false, false},
    {FunctionId::kMinute, "@Minute", N(1), false, false},
    {FunctionId::kSecond, "@Second", N(1), false, false},
    {FunctionId::kWeekday, "@Weekday", N(1), false, false},
};
// Without this, an id added to the enum but not here would make InfoOf() read past the end of the
// table.
static_assert(std::size(kFunctions) == static_cast<std::size_t>(FunctionId::kCount),
              "one table entry per function id");

// The size check alone would pass two swapped rows, and InfoOf() would then return the wrong entry
// for both ids.
constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < std::size(kFunctions); ++i)
    if (static_cast<std::size_t>(kFunctions[i].id) != i) return false;
  return true;
}
static_assert(InIdOrder(), "table entries in the order of FunctionId");

}  // namespace

// Scans the table in order. The pointer returned refers to the static table, so callers do not own
// it and it never expires.
const FunctionInfo* FindFunction(std::string_view name) {
  for (const FunctionInfo& f : kFunctions)
    if (EqualsIgnoringAsciiCase(name, f.name)) return &f;
  return nullptr;
}

// The index is not checked; kCount itself would be one past the last row.
const FunctionInfo& InfoOf(FunctionId id) { return kFunctions[static_cast<std::size_t>(id)]; }

bool AcceptsArgCount(const FunctionInfo& info, std::size_t count) {
  // An odd count is condition and value pairs plus a final else: 3 is one pair and the else, 5 is
  // two pairs and the else. A lone argument is refused.
  if (info.odd_args) return count >= 3 && count % 2 == 1;
  // The range test comes first because shifting by the width of the type or more is undefined. For
  // @Date, mask 10, a count of 3 tests bit 8 and passes, and a count of 2 tests bit 4 and fails.
  return count < 16 && (info.arg_counts & (1u << count)) != 0;
}

std::string DescribeArgCounts(const FunctionInfo& info) {
  if (info.odd_args) return "takes an odd number of arguments, at least 3";
  std::string counts;
  int seen = 0;
  for (int n = 0; n < 16; ++n) {
    if ((info.arg_counts & (1u << n)) == 0) continue;
    // The separator goes before every count except the first, so mask 10 gives "1 or 3".
    if (seen++ > 0) counts += " or ";
    counts += std::to_string(n);
  }
  if (counts == "0") return "takes no arguments";
  if (counts == "1") return "takes 1 argument";
  return "takes " + counts + " arguments";
}

}  // namespace client::formula
