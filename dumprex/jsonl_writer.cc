// The JSON Lines writer: typed forms, their exactness checks, the raw form.
#include "dumprex/jsonl_writer.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/encoders.h"
#include "core/json/base64.h"
#include "core/json/json_text.h"

namespace rex {
namespace {

// The item flags that the importer gives an item of `type`.
std::uint16_t ImportedFlags(std::uint16_t type) { return type == kTypeRichText ? 0 : 4; }

std::uint16_t Word(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    static_cast<std::uint8_t>(b[at + 1]) << 8);
}

std::uint64_t Bits(std::string_view b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;  // little-endian hosts only, as the stored layout is
}

// The NaN that {"$number":"NaN"} reads back to.
constexpr std::uint64_t kQuietNan = 0x7FF8000000000000ULL;

// The JSON line being written, at a cursor into room made ahead for the
// whole document (AppendJsonDocument), so that no store checks for room.
class JsonOut {
 public:
  explicit JsonOut(char* at) : p_(at) {}
  char* at() const { return p_; }
  void Back(char* to) { p_ = to; }
  void Put(char c) { *p_++ = c; }
  void Put(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void String(std::string_view s) { Text(s, false); }
  bool Text(std::string_view bytes, bool nul_is_line_feed) {
    char* end = json::StoreJsonText(p_, bytes, nul_is_line_feed);
    if (end == nullptr) return false;
    p_ = end;
    return true;
  }
  void Base64(std::string_view bytes) { p_ = json::StoreBase64(p_, bytes); }
  void Number(double v) { p_ = json::StoreJsonNumber(p_, v); }
  void Unsigned(std::uint64_t v) { p_ = std::to_chars(p_, p_ + 20, v).ptr; }
  void Key(std::string_view name, unsigned occurrence) {
    p_ = json::StoreItemKey(p_, name, occurrence);
  }
  // Takes `n` bytes stored at at() as written.
  void Advance(std::size_t n) { p_ += n; }

 private:
  char* p_;
};

// `{"key":` for a typed form's reserved key, which is plain ASCII (letters,
// '$' and '_') and so stands between the quotes as it is.
void AppendKeyed(std::string_view key, JsonOut& out) {
  out.Put("{\"");
  out.Put(key);
  out.Put("\":");
}

// A text (TEXT, a TEXT_LIST entry, the text of RICH_TEXT) whose line
// breaks are NUL bytes: a string, or {"$bytes":...} when it is no UTF-8 or
// holds a byte 10.
void AppendText(std::string_view bytes, JsonOut& out) {
  if (out.Text(bytes, true)) return;
  AppendKeyed(json::kBytesKey, out);
  out.Put('"');
  out.Base64(bytes);
  out.Put("\"}");
}

// A number, or false for a NaN that {"$number":"NaN"} does not give back.
bool AppendNumber(std::string_view b, std::size_t at, JsonOut& out) {
  const std::uint64_t bits = Bits(b, at);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  if (std::isfinite(v)) {
    out.Number(v);
    return true;
  }
  const char* text = nullptr;
  if (std::isinf(v))
    text = v > 0 ? "Infinity" : "-Infinity";
  else if (bits == kQuietNan)
    text = "NaN";
  else
    return false;
  AppendKeyed(json::kNumberKey, out);
  out.Put('"');
  out.Put(text);
  out.Put("\"}");
  return true;
}

// NUMBER and the `count` entries of NUMBER_LIST as the client library
// renders them (the shortest text that reads back, the same as
// StoreJsonNumber writes, and faster for the usual amounts), joined by
// commas, when every one is finite, not -0 and below 1e16 in magnitude,
// which it writes as StoreJsonNumber does; else false, with nothing
// appended.
bool AppendPlainNumbers(const DocumentItem& item, std::size_t count, JsonOut& out) {
  const std::size_t first = item.type == kTypeNumber ? 0 : 4;
  for (std::size_t k = 0; k < count; ++k) {
    double v;
    std::memcpy(&v, item.bytes.data() + first + 8 * k, sizeof v);
    if (!(std::fabs(v) < 1e16) || (v == 0 && std::signbit(v))) return false;
  }
  // Each number takes at most 24 bytes and its comma.
  if (count > 2600) return false;
  const std::uint16_t n = ItemToText(item.type, item.value, item.value_length, out.at(),
                                     static_cast<std::uint16_t>(25 * count + 1), ',');
  out.Advance(n);
  return true;
}

// TIME and TIME_LIST: the canonical texts of the entries, each checked to
// read back to the stored bytes. False when the value does not.
bool AppendTimes(const DocumentItem& item, bool list, JsonOut& out) {
  const std::string_view b = item.bytes;
  std::size_t count = 1, first = 0;
  if (list) {
    if (b.size() < 4 || Word(b, 2) != 0) return false;
    count = Word(b, 0);
    first = 4;
  }
  if (b.size() != first + 8 * count) return false;
  if (list && count == 0) {
    AppendKeyed(json::kTimeListKey, out);
    out.Put("[]}");
    return true;
  }
  // The entries' texts, joined by '|', which no time text holds.
  static std::string text(65536, '\0');
  const std::uint16_t n = ItemToText(item.type, item.value, item.value_length, text.data(),
                                     static_cast<std::uint16_t>(text.size() - 1), '|');
  if (n >= text.size() - 2) return false;  // too long to tell: written raw
  std::string_view all(text.data(), n);
  if (list) out.Put('[');
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t bar = k + 1 < count ? all.find('|') : all.size();
    if (bar == std::string_view::npos) return false;
    const std::string_view entry = all.substr(0, bar);
    all.remove_prefix(bar == all.size() ? bar : bar + 1);
    TimeValue back{};
    const char* p = entry.data();
    if (TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(entry.size()), &back) != 0 ||
        std::memcmp(back.bytes, b.data() + first + 8 * k, 8) != 0)
      return false;
    if (k > 0) out.Put(',');
    AppendKeyed(json::kTimeKey, out);
    out.String(entry);
    out.Put('}');
  }
  if (list) out.Put(']');
  return true;
}

// The typed form of the item, or false when none gives it back exactly.
bool AppendTyped(const DocumentItem& item, JsonOut& out) {
  if (item.flags != ImportedFlags(item.type)) return false;
  const std::string_view b = item.bytes;
  switch (item.type) {
    case kTypeText: AppendText(b, out); return true;
    case kTypeTextList: {
      if (b.size() < 2) return false;
      const std::size_t count = Word(b, 0);
      std::size_t at = 2;
      out.Put('[');
      for (std::size_t k = 0; k < count; ++k) {
        if (b.size() - at < 2) return false;
        const std::size_t length = Word(b, at);
        if (b.size() - at - 2 < length) return false;
        if (k > 0) out.Put(',');
        AppendText(b.substr(at + 2, length), out);
        at += 2 + length;
      }
      out.Put(']');
      return at == b.size();
    }
    case kTypeNumber:
      if (b.size() != 8) return false;
      return AppendPlainNumbers(item, 1, out) || AppendNumber(b, 0, out);
    case kTypeNumberList: {
      if (b.size() < 4 || Word(b, 2) != 0) return false;
      const std::size_t count = Word(b, 0);
      if (b.size() != 4 + 8 * count) return false;
      if (count == 0) {
        AppendKeyed(json::kNumberListKey, out);
        out.Put("[]}");
        return true;
      }
      out.Put('[');
      if (!AppendPlainNumbers(item, count, out)) {
        for (std::size_t k = 0; k < count; ++k) {
          if (k > 0) out.Put(',');
          if (!AppendNumber(b, 4 + 8 * k, out)) return false;
        }
      }
      out.Put(']');
      return true;
    }
    case kTypeTime: return AppendTimes(item, false, out);
    case kTypeTimeList: return AppendTimes(item, true, out);
    case kTypeRichText: {
      if (b.size() < kRichTextHeadSize) return false;
      const std::size_t n = b.size() - kRichTextHeadSize;
      std::uint8_t head[kRichTextHeadSize];
      WriteRichTextHead(head, static_cast<std::uint16_t>(n));
      if (std::memcmp(head, b.data(), kRichTextHeadSize) != 0) return false;
      AppendKeyed(json::kRichKey, out);
      AppendText(b.substr(kRichTextHeadSize), out);
      out.Put('}');
      return true;
    }
    case kTypeUserId: {
      if (b.size() < 8) return false;
      static constexpr char kZeros[8] = {};
      if (std::memcmp(b.data() + b.size() - 8, kZeros, 8) != 0) return false;
      const std::string_view id = b.substr(0, b.size() - 8);
      AppendKeyed(json::kUserKey, out);
      if (!out.Text(id, false)) {
        AppendKeyed(json::kBytesKey, out);
        out.Put('"');
        out.Base64(id);
        out.Put("\"}");
      }
      out.Put('}');
      return true;
    }
    default: return false;
  }
}

// How many items before index `order[k]` among those written have the
// same name, plus one.
unsigned Occurrence(const std::vector<DocumentItem>& items, const std::vector<std::size_t>& order,
                    std::size_t k, std::unordered_map<std::string_view, unsigned>* seen) {
  const std::string& name = items[order[k]].name;
  if (order.size() <= 16) {
    unsigned n = 1;
    for (std::size_t j = 0; j < k; ++j) n += items[order[j]].name == name;
    return n;
  }
  return ++(*seen)[name];
}

// The raw form of any item: its type code, flags and value bytes.
void WriteRaw(const DocumentItem& item, JsonOut& out) {
  out.Put("{\"$type\":");
  out.Unsigned(item.type);
  out.Put(",\"$flags\":");
  out.Unsigned(item.flags);
  out.Put(",\"$value\":\"");
  out.Base64(item.bytes);
  out.Put("\"}");
}

void WriteValue(const DocumentItem& item, JsonOut& out) {
  char* const at = out.at();
  if (AppendTyped(item, out)) return;
  out.Back(at);
  WriteRaw(item, out);
}

// The time of `unix_ms` as a JSON string YYYY-MM-DDThh:mm:ss.fffZ.
void WriteInstant(std::int64_t unix_ms, JsonOut& out) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{unix_ms}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const auto ms = static_cast<unsigned>((t - day).count());  // 0 .. 86,399,999
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {  // no such stored time; written as the milliseconds
    out.Put('"');
    out.Put(std::to_string(unix_ms));
    out.Put('"');
    return;
  }
  // "YYYY-MM-DDThh:mm:ss.fffZ", digits stored in place.
  char text[27] = "\"0000-00-00T00:00:00.000Z\"";
  const auto put = [&text](int at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(1, static_cast<unsigned>(year), 4);
  put(6, static_cast<unsigned>(ymd.month()), 2);
  put(9, static_cast<unsigned>(ymd.day()), 2);
  put(12, ms / 3'600'000, 2);
  put(15, ms / 60'000 % 60, 2);
  put(18, ms / 1000 % 60, 2);
  put(21, ms % 1000, 3);
  out.Put(std::string_view(text, 26));
}

// Room enough for any form of the item under its key: every stored byte as
// 8 bytes of text at most (an escape is 6, a number 26 of 8, a time 48 of
// 8, base64 4 of 3), and the keys and braces around.
std::size_t ItemRoom(const DocumentItem& item) {
  return json::ItemKeyRoom(item.name.size()) + 8 * item.bytes.size() + 160;
}

}  // namespace

std::size_t JsonLineWriter::Room(const std::vector<DocumentItem>& items,
                                 const std::vector<std::size_t>& order) {
  std::size_t room = 160;
  for (std::size_t i : order) room += ItemRoom(items[i]);
  return room;
}

char* JsonLineWriter::Store(char* at, const DocumentStamp& stamp,
                            const std::vector<DocumentItem>& items,
                            const std::vector<std::size_t>& order) {
  JsonOut out(at);
  out.Put("{\"$id\":");
  out.Unsigned(stamp.id);
  out.Put(",\"$created\":");
  WriteInstant(stamp.created_ms, out);
  out.Put(",\"$modified\":");
  WriteInstant(stamp.modified_ms, out);
  std::unordered_map<std::string_view, unsigned> seen;
  if (keys_.size() < order.size()) keys_.resize(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const DocumentItem& item = items[order[k]];
    out.Put(',');
    const unsigned occurrence = Occurrence(items, order, k, &seen);
    Key& key = keys_[k];
    if (key.occurrence == occurrence && key.name == item.name) {
      out.Put(key.text);
    } else {
      char* const start = out.at();
      out.Key(item.name, occurrence);
      key.name = item.name;
      key.occurrence = occurrence;
      key.text.assign(start, static_cast<std::size_t>(out.at() - start));
    }
    out.Put(':');
    WriteValue(item, out);
  }
  out.Put("}\n");
  return out.at();
}

std::size_t JsonLineWriter::Write(const DocumentStamp& stamp,
                                  const std::vector<DocumentItem>& items,
                                  const std::vector<std::size_t>& order, std::string* buffer) {
  const std::size_t room = Room(items, order);
  // Grown, never shrunk: the room is not cleared again for every document.
  if (buffer->size() < room) buffer->resize(room);
  return static_cast<std::size_t>(Store(buffer->data(), stamp, items, order) - buffer->data());
}

std::size_t WriteJsonDocument(const DocumentStamp& stamp, const std::vector<DocumentItem>& items,
                              const std::vector<std::size_t>& order, std::string* buffer) {
  JsonLineWriter writer;
  return writer.Write(stamp, items, order, buffer);
}

}  // namespace rex
