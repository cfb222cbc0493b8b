// Direct comparisons of stored items with literals.
#include "client/formula/item_compare.h"

#include <cstring>
#include <string_view>

#include "client/api.h"
#include "client/body_layout.h"
#include "client/formula/time_ops.h"

namespace client::formula {
namespace {

// Stored text (NUL for a line break) against a literal, as unsigned bytes.
int CompareStored(const std::uint8_t* p, std::size_t n, std::string_view lit) {
  // Bytes decide first and length only breaks a tie: stored "ab" against "abc" agrees on the two
  // common bytes, then gives -1 because it is shorter.
  std::size_t common = n < lit.size() ? n : lit.size();
  for (std::size_t i = 0; i < common; ++i) {
    // The literal holds real line breaks, so a stored NUL must count as '\n' (10) here, as
    // StoredText() does when it builds a value; compared as 0 it would never equal one.
    unsigned a = p[i] == 0 ? '\n' : p[i];
    auto b = static_cast<unsigned char>(lit[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return n < lit.size() ? -1 : (n > lit.size() ? 1 : 0);
}

// Mirrors `op` for `literal op item` computed as `item op' literal`.
Op Mirror(Op op) {
  // Swapping the sides turns `500 <= Total` into `Total >= 500`. kEq and kNe are symmetric and
  // pass through unchanged.
  switch (op) {
    case Op::kLt: return Op::kGt;
    case Op::kGt: return Op::kLt;
    case Op::kLe: return Op::kGe;
    case Op::kGe: return Op::kLe;
    default: return op;
  }
}

bool TextCase(Op op, const ItemRef* item, std::string_view lit, bool* result) {
  // An empty text equals an empty literal and sorts before any other, hence 0 or -1.
  if (item == nullptr) {  // the empty text
    *result = Holds(op, lit.empty() ? 0 : -1);
    return true;
  }
  if (item->type == kTypeText) {
    *result = Holds(op, CompareStored(item->data, item->size, lit));
    return true;
  }
  if (item->type != kTypeTextList) return false;
  TextListReader reader(std::span<const std::uint8_t>(item->data, item->size));
  std::string_view entry;
  bool any = false;
  while (reader.Next(&entry)) {
    // Once a pair matches, comparing stops but reading goes on, because damage in a later entry
    // shows only in the reader's final status.
    if (!any && Holds(op, CompareStored(reinterpret_cast<const std::uint8_t*>(entry.data()),
                                        entry.size(), lit)))
      any = true;
  }
  if (reader.status() != kStatusOk) return false;  // damaged: the general path says so
  *result = any;
  return true;
}

bool NumberCase(Op op, const ItemRef* item, double lit, bool* result) {
  // False holds for every operator, != included, since values of different types never match.
  if (item == nullptr) {  // the empty text is no number
    *result = false;
    return true;
  }
  if (item->type == kTypeNumber && item->size == kNumberSize) {
    *result = Holds(op, LoadDouble(item->data), lit);
    return true;
  }
  FixedList list;
  // A kTypeNumber item of the wrong size also ends up here and is left to the general path.
  if (item->type != kTypeNumberList ||
      ReadFixedList(std::span<const std::uint8_t>(item->data, item->size), &list) != kStatusOk)
    return false;
  bool any = false;
  // Stopping at the first match is fine here: the list's status was checked before the loop, and
  // no entry can be rejected on its own.
  for (std::size_t i = 0; i < list.count && !any; ++i)
    any = Holds(op, LoadDouble(list.entries + kFixedListEntry * i), lit);
  *result = any;
  return true;
}

bool TimeCase(Op op, const ItemRef* item, const TimeValue& lit, bool* result) {
  if (item == nullptr) {
    *result = false;
    return true;
  }
  FixedList list;
  // A single time becomes a list of one, so the loop below serves both types.
  if (item->type == kTypeTime && item->size == kTimeSize) {
    list.entries = item->data;
    list.count = 1;
  } else if (item->type != kTypeTimeList ||
             ReadFixedList(std::span<const std::uint8_t>(item->data, item->size), &list) !=
                 kStatusOk) {
    return false;
  }
  bool any = false;
  // No early exit on a match: a damaged time further on must still return false, as Times() makes
  // the whole item an error.
  for (std::size_t i = 0; i < list.count; ++i) {
    TimeValue t = LoadTime(list.entries + kFixedListEntry * i);
    if (!IsUsableTime(t)) {
      static constexpr std::uint8_t kZero[8] = {};
      if (std::memcmp(t.bytes, kZero, 8) != 0) return false;  // damaged
      continue;                                               // "no time": no element
    }
    if (!any && Holds(op, CompareTimes(t, lit))) any = true;
  }
  *result = any;
  return true;
}

}  // namespace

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

// Numbers need their own overload because NaN is neither below, equal to nor above anything, which
// a three-way result cannot express.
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

bool CompareItemWithLiteral(Op op, const ItemRef* item, const Node& literal, bool item_first,
                            bool* result) {
  // From here on the item is the left operand, the only order the three helpers handle.
  if (!item_first) op = Mirror(op);
  switch (literal.kind) {
    case NodeKind::kText: return TextCase(op, item, literal.text, result);
    case NodeKind::kNumber: return NumberCase(op, item, literal.number, result);
    case NodeKind::kTime: return TimeCase(op, item, literal.time, result);
    default: return false;
  }
}

}  // namespace client::formula
