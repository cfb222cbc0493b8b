// ItemToValue(): the stored layouts of the eight item types, read with every
// length checked against the bytes there are.
#include "client/formula/item_value.h"

#include <algorithm>
#include <cstring>

#include "client/formula/time_ops.h"
#include "client/text_list.h"
#include "client/value_bytes.h"

namespace client::formula {
namespace {

// RICH_TEXT: records of a signature byte and a length that counts the whole
// record, 8-bit in the second byte, or 16-bit in the third and fourth when
// the second is 0xFF. A 0x85 record carries text after 4 more head bytes.
// (The importer writes three format records and one 0x85 record.)
constexpr std::uint8_t kRichTextRecord = 0x85;
constexpr std::size_t kRichTextHead = 4;
// USER_ID: the text, then 8 zero bytes.
constexpr std::size_t kUserIdTail = 8;
// NUMBER_LIST and TIME_LIST: a 16-bit count, a 16-bit 0, 8 bytes per entry.
constexpr std::size_t kListHead = 4;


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
  *count = LoadU16(item.data);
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

// The text of every 0x85 record, in order; a record that does not fit is an
// error.
Value RichText(const ItemRef& item) {
  std::string text;
  std::size_t pos = 0;
  while (pos < item.size) {
    const std::uint8_t* r = item.data + pos;
    std::size_t left = item.size - pos, head = 2, length;
    if (left < 2) return Value::Error();
    if (r[1] == 0xFF) {
      if (left < 4) return Value::Error();
      head = 4;
      length = LoadU16(r + 2);
    } else {
      length = r[1];
    }
    if (length < head || length > left) return Value::Error();
    if (r[0] == kRichTextRecord) {
      if (length < head + kRichTextHead) return Value::Error();
      text += StoredText(r + head + kRichTextHead, length - head - kRichTextHead);
    }
    pos += length;
  }
  return Value::Text(std::move(text));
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
      return Value::Number(LoadDouble(p));
    case kTypeNumberList: {
      std::size_t count;
      if (!FixedListCount(item, &count)) return Value::Error();
      std::vector<double> out;
      for (std::size_t i = 0; i < count; ++i) out.push_back(LoadDouble(p + kListHead + 8 * i));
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
    case kTypeRichText: return RichText(item);
    case kTypeUserId:
      if (item.size < kUserIdTail) return Value::Error();
      return Value::Text(std::string(reinterpret_cast<const char*>(p), item.size - kUserIdTail));
    default: return Value::Error();
  }
}

}  // namespace client::formula
