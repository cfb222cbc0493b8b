// Binary COPY rows: encoding and decoding.
#include "client/storage/pg_copy.h"

#include <cstring>

namespace client::storage::pg {
namespace {

// Builds and reads the byte stream of PostgreSQL's binary COPY: a header, rows of four
// length-prefixed fields, and a two-byte trailer. The Append functions add to the end of the
// caller's buffer, so they have to be called in that order. On the way back, Read hands ParseAt
// the unread bytes, from the carry while it holds some and otherwise from the current message.
// ParseAt keeps no place within a row: a cut row is parsed again from its start once more bytes
// arrive.
constexpr std::uint8_t kSignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0};
constexpr std::size_t kHeaderFixed = sizeof kSignature + 4 + 4;

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// The casts come before the shifts because a byte is promoted to signed int, where 0x80 << 24
// would not fit.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

void AppendCopyHeader(std::vector<std::uint8_t>* out) {
  std::size_t at = out->size();
  out->resize(at + kHeaderFixed);
  std::memcpy(out->data() + at, kSignature, sizeof kSignature);
  Put32(out->data() + at + 11, 0);  // flags
  Put32(out->data() + at + 15, 0);  // header extension length
}

void AppendCopyRow(std::vector<std::uint8_t>* out, std::int64_t id, std::int64_t created_ms,
                   std::int64_t modified_ms, std::span<const std::uint8_t> body) {
  // The fixed part is made aside and the body appended as it is, so that
  // no byte of the body is first cleared and then written.
  std::uint8_t head[kRowOverhead];
  std::uint8_t* p = head;
  Put16(p, 4);
  p += 2;
  // Each number takes 12 bytes, a length of 8 and the value, so the head comes to 2 + 3 * 12 + 4 =
  // 42 bytes.
  const std::int64_t numbers[3] = {id, MsToPgMicros(created_ms), MsToPgMicros(modified_ms)};
  for (std::int64_t n : numbers) {
    Put32(p, 8);
    PutBigEndian64(p + 4, n);
    p += 12;
  }
  Put32(p, static_cast<std::uint32_t>(body.size()));
  out->insert(out->end(), head, head + sizeof head);
  out->insert(out->end(), body.begin(), body.end());
}

// Stands where a row's field count would be: 0xFFFF is -1 as a signed 16-bit number, which ParseAt
// takes as the end.
void AppendCopyTrailer(std::vector<std::uint8_t>* out) {
  out->push_back(0xFF);
  out->push_back(0xFF);
}

void CopyDecoder::Reset() {
  input_ = {};
  carry_.clear();
  carry_pos_ = 0;
  header_done_ = false;
  ended_ = false;
}

CopyDecoder::Parse CopyDecoder::ParseAt(std::span<const std::uint8_t> b, std::size_t* used,
                                        CopyRow* row) {
  std::size_t pos = 0;
  if (!header_done_) {
    if (b.size() < kHeaderFixed) return Parse::kShort;
    if (std::memcmp(b.data(), kSignature, sizeof kSignature) != 0) return Parse::kBad;
    std::uint32_t extension = Get32(b.data() + 15);
    if (b.size() - kHeaderFixed < extension) return Parse::kShort;
    pos = kHeaderFixed + extension;
    header_done_ = true;
    *used = pos;
    return Parse::kDone;  // the header alone; rows follow
  }
  if (b.size() < 2) return Parse::kShort;
  std::int16_t fields = static_cast<std::int16_t>(Get16(b.data()));
  if (fields == -1) {
    *used = 2;
    return Parse::kEnd;
  }
  if (fields != 4) return Parse::kBad;
  pos = 2;
  std::int64_t numbers[3];
  for (std::int64_t& n : numbers) {
    if (b.size() - pos < 12) return Parse::kShort;
    // A null field has length -1, so it is refused here too.
    if (Get32(b.data() + pos) != 8) return Parse::kBad;
    n = GetBigEndian64(b.data() + pos + 4);
    pos += 12;
  }
  if (b.size() - pos < 4) return Parse::kShort;
  std::uint32_t length = Get32(b.data() + pos);
  if (length > 0x7FFFFFFF) return Parse::kBad;  // a null or impossible body
  pos += 4;
  if (b.size() - pos < length) return Parse::kShort;
  // The row is written only once all of it is present, so kShort and kBad leave the caller's row
  // untouched.
  row->id = numbers[0];
  row->created_ms = PgMicrosToMs(numbers[1]);
  row->modified_ms = PgMicrosToMs(numbers[2]);
  row->body = b.subspan(pos, length);
  *used = pos + length;
  return Parse::kDone;
}

CopyDecoder::Next CopyDecoder::Read(CopyRow* row) {
  for (;;) {
    if (ended_) return Next::kEnd;
    // A used-up carry is dropped at the next Read, not when its last row is given, since that
    // row's body still points into it.
    if (carry_pos_ == carry_.size()) {
      carry_.clear();
      carry_pos_ = 0;
    }
    bool from_carry = !carry_.empty();
    std::span<const std::uint8_t> bytes =
        from_carry ? std::span<const std::uint8_t>(carry_).subspan(carry_pos_) : input_;
    if (bytes.empty()) return Next::kNeedMore;
    // Noted before ParseAt sets header_done_; otherwise the header's kDone would be returned as a
    // row with nothing filled in.
    bool header = !header_done_;
    std::size_t used = 0;
    switch (ParseAt(bytes, &used, row)) {
      case Parse::kBad: return Next::kBad;
      case Parse::kShort:
        if (!from_carry) {
          carry_.assign(input_.begin(), input_.end());
          input_ = {};
          return Next::kNeedMore;
        }
        if (input_.empty()) return Next::kNeedMore;
        // A row split across messages: gather it in the carry.
        carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(carry_pos_));
        carry_pos_ = 0;
        // The whole message goes in, later rows included: 10 bytes left over and a message of 100
        // make 110, and if the row takes 50, the next is read from the other 60.
        carry_.insert(carry_.end(), input_.begin(), input_.end());
        input_ = {};
        continue;
      case Parse::kEnd: ended_ = true; return Next::kEnd;
      case Parse::kDone:
        if (from_carry)
          carry_pos_ += used;
        else
          input_ = input_.subspan(used);
        if (header) continue;
        return Next::kRow;
    }
  }
}

}  // namespace client::storage::pg
