// ItemToValue(): the stored layouts of the eight item types, read with every
// length checked against the bytes there are.
#include "client/formula/item_value.h"

#include <algorithm>
#include <cstring>

#include "client/formula/time_ops.h"
#include "client/text_list.h"

namespace client::formula {
namespace {

// RICH_TEXT: a fixed head of 84 bytes; the text record's length (text
// length + 8) is the 16-bit word at 78; the text starts at 84.
constexpr std::size_t kRichHeadSize = 84;
constexpr std::size_t kRichLengthOffset = 78;
constexpr std::size_t kRichLengthExtra = 8;
// USER_ID: the text, then 8 zero bytes.
constexpr std::size_t kUserIdTail = 8;
// NUMBER_LIST and TIME_LIST: a 16-bit count, a 16-bit 0, 8 bytes per entry.
constexpr std::size_t kListHead = 4;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

double F64(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Stored text: bytes where NUL stands for a line break.
std::string StoredText(const std::uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (c == '\0') c = '\n';
  return s;
}

// The entry count of a NUMBER_LIST or TIME_LIST, or false when the value's
// size does not match it.
bool FixedListCount(const ItemRef& item, std::size_t* count) {
  if (item.size < kListHead) return false;
  *count = U16(item.data);
  return item.size == kListHead + 8 * *count;
}

// TEXT_LIST, in the layout of client/text_list.h; a damaged list (an
// entry running past the end, fewer entries than counted) is an error.
Value TextList(const ItemRef& item) {
  TextListReader reader(std::span<const std::uint8_t>(item.data, item.size));
  std::vector<std::string> out;
  std::string_view entry;
  while (reader.Next(&entry)) out.push_back(StoredText(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()));
  if (item.size < 2 || out.size() != reader.count()) return Value::Error();
  return Value::TextList(std::move(out));
}

// `count` stored times. The "no time" constant (what an empty TIME field
// is stored as) is left out, so such an item is an empty list.
Value Times(const std::uint8_t* p, std::size_t count) {
  std::vector<TimeValue> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TimeValue t;
    std::memcpy(t.bytes, p + 8 * i, sizeof t.bytes);
    if (IsUsableTime(t)) out.push_back(t);
    else if (std::any_of(t.bytes, t.bytes + 8, [](std::uint8_t b) { return b != 0; })) return Value::Error();
  }
  return Value::TimeList(std::move(out));
}

}  // namespace

Value ItemToValue(const ItemRef& item) {
  const std::uint8_t* p = item.data;
  switch (item.type) {
    case kTypeText: return Value::Text(StoredText(p, item.size));
    case kTypeTextList: return TextList(item);
    case kTypeNumber:
      if (item.size != 8) return Value::Error();
      return Value::Number(F64(p));
    case kTypeNumberList: {
      std::size_t count;
      if (!FixedListCount(item, &count)) return Value::Error();
      std::vector<double> out;
      for (std::size_t i = 0; i < count; ++i) out.push_back(F64(p + kListHead + 8 * i));
      return Value::NumberList(std::move(out));
    }
    case kTypeTime:
      if (item.size != sizeof(TimeValue)) return Value::Error();
      return Times(p, 1);
    case kTypeTimeList: {
      std::size_t count;
      if (!FixedListCount(item, &count)) return Value::Error();
      return Times(p + kListHead, count);
    }
    case kTypeRichText: {
      if (item.size < kRichHeadSize) return Value::Error();
      std::size_t record = U16(p + kRichLengthOffset);
      if (record < kRichLengthExtra || record - kRichLengthExtra > item.size - kRichHeadSize)
        return Value::Error();
      return Value::Text(StoredText(p + kRichHeadSize, record - kRichLengthExtra));
    }
    case kTypeUserId:
      if (item.size < kUserIdTail) return Value::Error();
      return Value::Text(std::string(reinterpret_cast<const char*>(p), item.size - kUserIdTail));
    default: return Value::Error();
  }
}

}  // namespace client::formula
