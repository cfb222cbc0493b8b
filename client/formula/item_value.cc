// ItemToValue(): the eight item types as formula values, read with the
// readers of client/body_layout.h.
#include "client/formula/item_value.h"

#include <algorithm>
#include <cstring>

#include "client/body_layout.h"
#include "client/formula/time_ops.h"

namespace client::formula {
namespace {

// Stored text: bytes where NUL stands for a line break.
std::string StoredText(const std::uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (c == '\0') c = '\n';
  return s;
}

std::span<const std::uint8_t> Bytes(const ItemRef& item) { return {item.data, item.size}; }

// TEXT_LIST; a damaged list (an entry running past the end, fewer entries
// than counted) is an error.
Value TextList(const ItemRef& item) {
  TextListReader reader(Bytes(item));
  std::vector<std::string> out;
  std::string_view entry;
  while (reader.Next(&entry))
    out.push_back(StoredText(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()));
  if (reader.status() != kStatusOk) return Value::Error();
  return Value::TextList(std::move(out));
}

// The text of every 0x85 record, in order; a record that does not fit, or
// a 0x85 record too short for its text head, is an error.
Value RichText(const ItemRef& item) {
  std::string text;
  RichTextReader reader(Bytes(item));
  RichTextRecord record;
  while (reader.Next(&record)) {
    if (record.signature != kRichTextRecord) continue;
    std::span<const std::uint8_t> part;
    if (!RichTextRecordText(record, &part)) return Value::Error();
    text += StoredText(part.data(), part.size());
  }
  if (reader.status() != kStatusOk) return Value::Error();
  return Value::Text(std::move(text));
}

// `count` stored times. The "no time" constant (what an empty TIME field
// is stored as) is left out, so such an item is an empty list.
Value Times(const std::uint8_t* p, std::size_t count) {
  std::vector<TimeValue> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TimeValue t = LoadTime(p + kTimeSize * i);
    if (IsUsableTime(t))
      out.push_back(t);
    else if (std::any_of(t.bytes, t.bytes + 8, [](std::uint8_t b) { return b != 0; }))
      return Value::Error();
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
      if (item.size != kNumberSize) return Value::Error();
      return Value::Number(LoadDouble(p));
    case kTypeNumberList: {
      FixedList list;
      if (ReadFixedList(Bytes(item), &list) != kStatusOk) return Value::Error();
      std::vector<double> out;
      for (std::size_t i = 0; i < list.count; ++i)
        out.push_back(LoadDouble(list.entries + kFixedListEntry * i));
      return Value::NumberList(std::move(out));
    }
    case kTypeTime:
      if (item.size != kTimeSize) return Value::Error();
      return Times(p, 1);
    case kTypeTimeList: {
      FixedList list;
      if (ReadFixedList(Bytes(item), &list) != kStatusOk) return Value::Error();
      return Times(list.entries, list.count);
    }
    case kTypeRichText: return RichText(item);
    case kTypeUserId: {
      std::span<const std::uint8_t> text;
      if (!UserIdText(Bytes(item), &text)) return Value::Error();
      return Value::Text(std::string(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    default: return Value::Error();
  }
}

}  // namespace client::formula
