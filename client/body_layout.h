// The stored layouts, read: a document body and each item value, with
// inline readers that check every length against the bytes there are.
// Every path that reads a body or a value goes through these (the document
// index, the search's item lookup, ItemToText, the formula's values and
// comparisons, the exporter's item writer), so a damaged body or value is
// told apart the same way everywhere and nothing is read past its end.
// What a path does with a damaged value is its own: ItemToText renders the
// part that is whole, the formula makes it an error value.
//
// Body: the items in order, no count, no gap. Each item is
//   offset 0      u16 flags
//   offset 2      u8  name length n (1 to 255)
//   offset 3      n   name bytes (any bytes)
//   offset 3+n    u16 value length L (bytes after the type word, 0 to 65533)
//   offset 5+n    u16 type code
//   offset 7+n    L   value bytes
// The type word directly precedes the value, so that the value as QueryItem
// presents it (type word first, counted in its length) is one run of L + 2
// bytes.
//
// Values, the bytes after the type word:
//   TEXT         the bytes; NUL stands for a line break
//   TEXT_LIST    u16 entry count n, then n entries of (u16 length L, L bytes)
//   NUMBER       a double, 8 bytes
//   NUMBER_LIST  u16 count n, u16 0, then n doubles
//   TIME         the 8-byte time value (time_value.h)
//   TIME_LIST    u16 count n, u16 0, then n time values
//   RICH_TEXT    records: a signature byte, a length that counts the whole
//                record (8-bit in the second byte, or 16-bit in the third
//                and fourth when the second is 0xFF), then its bytes; a
//                0x85 record holds 4 more head bytes and then text
//   USER_ID      the name bytes, then 8 zero bytes
// 16-bit words are least significant byte first.
// Tested by tests/client/body_layout_test.cc and document_body_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "client/api.h"
#include "client/value_bytes.h"

namespace client {

// ---- The body ----

inline constexpr std::size_t kMaxItemName = 255;
// A value with its type word fits a 16-bit length: 65535 bytes.
inline constexpr std::size_t kMaxTypedValue = 65535;
inline constexpr std::size_t kMaxValue = kMaxTypedValue - 2;
inline constexpr std::size_t kItemHeadSize = 7;  // flags, name length, value length, type
inline constexpr std::size_t kItemNameOffset = 3;
// The type word of an item with an n-byte name is at kItemTypeOffset + n.
inline constexpr std::size_t kItemTypeOffset = 5;

// One item of a body, as views into the body's bytes.
struct ItemView {
  std::uint16_t flags = 0;
  std::string_view name;
  std::uint16_t type = 0;
  std::span<const std::uint8_t> value;        // without the type word
  std::span<const std::uint8_t> typed_value;  // the type word and the value
  std::size_t offset = 0;                     // of the item in the body
};

// The status of a reader of stored bytes (BodyReader, RichTextReader):
// kStatusOk until the reader meets a damaged record, then
// kStatusDocumentCorrupt for good.
class ReaderStatus {
 public:
  STATUS status() const { return status_; }

 protected:
  // Marks the bytes damaged; false, for `return Damaged();` in Next().
  bool Damaged() {
    status_ = kStatusDocumentCorrupt;
    return false;
  }
  STATUS status_ = kStatusOk;
};

// Walks a body item by item, never reading past its end.
class BodyReader : public ReaderStatus {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

  // The next item in *item; false at the end or at a damaged item, which
  // status() then tells apart (kStatusOk at the end, kStatusDocumentCorrupt).
  bool Next(ItemView* item) {
    if (status_ != kStatusOk || pos_ == body_.size()) return false;
    const std::size_t left = body_.size() - pos_;
    const std::uint8_t* p = body_.data() + pos_;
    if (left < kItemHeadSize) return Damaged();
    const std::size_t name_length = p[2];
    if (name_length == 0 || left < kItemHeadSize + name_length) return Damaged();
    const std::uint8_t* tail = p + kItemNameOffset + name_length;
    const std::size_t value_length = LoadU16(tail);
    if (value_length > kMaxValue || left - kItemHeadSize - name_length < value_length)
      return Damaged();
    item->flags = LoadU16(p);
    item->name = std::string_view(reinterpret_cast<const char*>(p + kItemNameOffset), name_length);
    item->type = LoadU16(tail + 2);
    item->typed_value = std::span<const std::uint8_t>(tail + 2, value_length + 2);
    item->value = std::span<const std::uint8_t>(tail + 4, value_length);
    item->offset = pos_;
    pos_ += kItemHeadSize + name_length + value_length;
    return true;
  }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
};

// ---- Values ----

inline constexpr std::size_t kNumberSize = 8;
inline constexpr std::size_t kTimeSize = 8;

// The time value at `p` (kTimeSize bytes).
inline TimeValue LoadTime(const std::uint8_t* p) {
  TimeValue t;
  std::memcpy(t.bytes, p, kTimeSize);
  return t;
}

// NUMBER_LIST and TIME_LIST: the count word, a zero word, 8 bytes an entry.
inline constexpr std::size_t kFixedListHead = 4;
inline constexpr std::size_t kFixedListEntry = 8;

struct FixedList {
  const std::uint8_t* entries = nullptr;  // the first entry
  std::size_t count = 0;                  // entries that lie whole in the value
};

// Reads the head of a NUMBER_LIST or TIME_LIST value. kStatusOk when the
// value holds exactly the entries its count word says; otherwise
// kStatusDocumentCorrupt, and *list still gives the entries that lie whole
// in the value, at most as many as the count word says (none when the value
// is shorter than its head).
inline STATUS ReadFixedList(std::span<const std::uint8_t> value, FixedList* list) {
  list->entries = nullptr;
  list->count = 0;
  if (value.size() < kFixedListHead) return kStatusDocumentCorrupt;
  const std::size_t counted = LoadU16(value.data());
  const std::size_t fits = (value.size() - kFixedListHead) / kFixedListEntry;
  list->entries = value.data() + kFixedListHead;
  list->count = counted < fits ? counted : fits;
  return value.size() == kFixedListHead + kFixedListEntry * counted ? kStatusOk
                                                                    : kStatusDocumentCorrupt;
}

// Walks the entries of a TEXT_LIST value, never reading past its end.
class TextListReader {
 public:
  explicit TextListReader(std::span<const std::uint8_t> value) : value_(value) {
    if (value_.size() >= 2) count_ = LoadU16(value_.data());
  }
  // The next entry; false after the last one or at a damaged entry, which
  // status() then tells apart.
  bool Next(std::string_view* entry) {
    if (done_ >= count_ || value_.size() - pos_ < 2) return false;
    const std::size_t length = LoadU16(value_.data() + pos_);
    if (value_.size() - pos_ - 2 < length) return false;
    *entry = std::string_view(reinterpret_cast<const char*>(value_.data() + pos_ + 2), length);
    pos_ += 2 + length;
    ++done_;
    return true;
  }
  // The count word (0 for a value too short to hold one).
  std::size_t count() const { return count_; }
  // Once Next has given false: kStatusOk when every counted entry was there,
  // else kStatusDocumentCorrupt (a value too short for its count word, an
  // entry running past the end, fewer entries than counted). Bytes after
  // the last counted entry are not looked at.
  STATUS status() const {
    return value_.size() >= 2 && done_ == count_ ? kStatusOk : kStatusDocumentCorrupt;
  }

 private:
  std::span<const std::uint8_t> value_;
  std::size_t count_ = 0, done_ = 0;
  std::size_t pos_ = 2;  // at most value_.size() once count_ > 0
};

// RICH_TEXT records.
inline constexpr std::uint8_t kRichTextRecord = 0x85;  // the record that carries text
inline constexpr std::size_t kRichTextHead = 4;        // its head bytes before the text

struct RichTextRecord {
  std::uint8_t signature = 0;
  std::span<const std::uint8_t> bytes;  // after the signature and the length
};

// Walks the records of a RICH_TEXT value, never reading past its end.
class RichTextReader : public ReaderStatus {
 public:
  explicit RichTextReader(std::span<const std::uint8_t> value) : value_(value) {}

  // The next record; false at the end or at a record that does not fit,
  // which status() then tells apart.
  bool Next(RichTextRecord* record) {
    if (status_ != kStatusOk || pos_ == value_.size()) return false;
    const std::size_t left = value_.size() - pos_;
    const std::uint8_t* r = value_.data() + pos_;
    if (left < 2) return Damaged();
    std::size_t head = 2, length = r[1];
    if (r[1] == 0xFF) {
      if (left < 4) return Damaged();
      head = 4;
      length = LoadU16(r + 2);
    }
    if (length < head || length > left) return Damaged();
    record->signature = r[0];
    record->bytes = std::span<const std::uint8_t>(r + head, length - head);
    pos_ += length;
    return true;
  }

 private:
  std::span<const std::uint8_t> value_;
  std::size_t pos_ = 0;
};

// The text of a 0x85 record: false when the record is too short for its
// text head.
inline bool RichTextRecordText(const RichTextRecord& record, std::span<const std::uint8_t>* text) {
  if (record.bytes.size() < kRichTextHead) return false;
  *text = record.bytes.subspan(kRichTextHead);
  return true;
}

// USER_ID: the text before the 8-byte tail; false when the value is
// shorter than the tail.
inline constexpr std::size_t kUserIdTail = 8;
inline bool UserIdText(std::span<const std::uint8_t> value, std::span<const std::uint8_t>* text) {
  if (value.size() < kUserIdTail) return false;
  *text = value.first(value.size() - kUserIdTail);
  return true;
}

}  // namespace client
