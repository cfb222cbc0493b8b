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

using json::AppendBase64;
using json::AppendJsonNumber;
using json::AppendJsonString;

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

void AppendKeyed(std::string_view key, std::string* out) {
  out->push_back('{');
  AppendJsonString(key, false, out);
  out->push_back(':');
}

// A text (TEXT, a TEXT_LIST entry, the text of RICH_TEXT) whose line
// breaks are NUL bytes: a string, or {"$bytes":...} when it is no UTF-8 or
// holds a byte 10.
void AppendText(std::string_view bytes, std::string* out) {
  if (json::AppendJsonText(bytes, true, out)) return;
  AppendKeyed(json::kBytesKey, out);
  out->push_back('"');
  AppendBase64(bytes, out);
  out->append("\"}");
}

// A number, or false for a NaN that {"$number":"NaN"} does not give back.
bool AppendNumber(std::string_view b, std::size_t at, std::string* out) {
  const std::uint64_t bits = Bits(b, at);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  if (std::isfinite(v)) {
    AppendJsonNumber(v, out);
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
  out->push_back('"');
  out->append(text);
  out->append("\"}");
  return true;
}

// NUMBER and the `count` entries of NUMBER_LIST as the client library
// renders them (the shortest text that reads back, the same as
// AppendJsonNumber writes, and faster for the usual amounts), joined by
// commas, when every one is finite, not -0 and below 1e16 in magnitude,
// which it writes as AppendJsonNumber does; else false, with nothing
// appended.
bool AppendPlainNumbers(const DocumentItem& item, std::size_t count, std::string* out) {
  const std::size_t first = item.type == kTypeNumber ? 0 : 4;
  for (std::size_t k = 0; k < count; ++k) {
    double v;
    std::memcpy(&v, item.bytes.data() + first + 8 * k, sizeof v);
    if (!(std::fabs(v) < 1e16) || (v == 0 && std::signbit(v))) return false;
  }
  // Each number takes at most 24 bytes and its comma.
  if (count > 2600) return false;
  const std::size_t at = out->size();
  out->resize(at + 25 * count + 1);
  const std::uint16_t n = ItemToText(item.type, item.value, item.value_length, out->data() + at,
                                     static_cast<std::uint16_t>(25 * count + 1), ',');
  out->resize(at + n);
  return true;
}

// TIME and TIME_LIST: the canonical texts of the entries, each checked to
// read back to the stored bytes. False when the value does not.
bool AppendTimes(const DocumentItem& item, bool list, std::string* out) {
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
    out->append("[]}");
    return true;
  }
  // The entries' texts, joined by '|', which no time text holds.
  static std::string text(65536, '\0');
  const std::uint16_t n = ItemToText(item.type, item.value, item.value_length, text.data(),
                                     static_cast<std::uint16_t>(text.size() - 1), '|');
  if (n >= text.size() - 2) return false;  // too long to tell: written raw
  std::string_view all(text.data(), n);
  if (list) out->push_back('[');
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
    if (k > 0) out->push_back(',');
    AppendKeyed(json::kTimeKey, out);
    AppendJsonString(entry, false, out);
    out->push_back('}');
  }
  if (list) out->push_back(']');
  return true;
}

// The typed form of the item, or false when none gives it back exactly.
bool AppendTyped(const DocumentItem& item, std::string* out) {
  if (item.flags != ImportedFlags(item.type)) return false;
  const std::string_view b = item.bytes;
  switch (item.type) {
    case kTypeText: AppendText(b, out); return true;
    case kTypeTextList: {
      if (b.size() < 2) return false;
      const std::size_t count = Word(b, 0);
      std::size_t at = 2;
      out->push_back('[');
      for (std::size_t k = 0; k < count; ++k) {
        if (b.size() - at < 2) return false;
        const std::size_t length = Word(b, at);
        if (b.size() - at - 2 < length) return false;
        if (k > 0) out->push_back(',');
        AppendText(b.substr(at + 2, length), out);
        at += 2 + length;
      }
      out->push_back(']');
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
        out->append("[]}");
        return true;
      }
      out->push_back('[');
      if (!AppendPlainNumbers(item, count, out)) {
        for (std::size_t k = 0; k < count; ++k) {
          if (k > 0) out->push_back(',');
          if (!AppendNumber(b, 4 + 8 * k, out)) return false;
        }
      }
      out->push_back(']');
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
      out->push_back('}');
      return true;
    }
    case kTypeUserId: {
      if (b.size() < 8) return false;
      static constexpr char kZeros[8] = {};
      if (std::memcmp(b.data() + b.size() - 8, kZeros, 8) != 0) return false;
      const std::string_view id = b.substr(0, b.size() - 8);
      AppendKeyed(json::kUserKey, out);
      if (!json::AppendJsonText(id, false, out)) {
        AppendKeyed(json::kBytesKey, out);
        out->push_back('"');
        AppendBase64(id, out);
        out->append("\"}");
      }
      out->push_back('}');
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

}  // namespace

void AppendJsonValue(const DocumentItem& item, std::string* out) {
  const std::size_t at = out->size();
  if (AppendTyped(item, out)) return;
  out->resize(at);
  out->append("{\"$type\":");
  out->append(std::to_string(item.type));
  out->append(",\"$flags\":");
  out->append(std::to_string(item.flags));
  out->append(",\"$value\":\"");
  AppendBase64(item.bytes, out);
  out->append("\"}");
}

void AppendJsonInstant(std::int64_t unix_ms, std::string* out) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{unix_ms}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const auto ms = static_cast<unsigned>((t - day).count());  // 0 .. 86,399,999
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {  // no such stored time; written as the milliseconds
    out->append("\"" + std::to_string(unix_ms) + "\"");
    return;
  }
  // "YYYY-MM-DDThh:mm:ss.fffZ", digits stored in place.
  char text[26] = "\"0000-00-00T00:00:00.000Z";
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
  out->append(text, 25);
  out->push_back('"');
}

void AppendJsonDocument(const DocumentStamp& stamp, const std::vector<DocumentItem>& items,
                        const std::vector<std::size_t>& order, std::string* out) {
  out->append("{\"$id\":");
  char id[16];
  out->append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, stamp.id).ptr - id));
  out->append(",\"$created\":");
  AppendJsonInstant(stamp.created_ms, out);
  out->append(",\"$modified\":");
  AppendJsonInstant(stamp.modified_ms, out);
  std::unordered_map<std::string_view, unsigned> seen;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const DocumentItem& item = items[order[k]];
    out->push_back(',');
    json::AppendItemKey(item.name, Occurrence(items, order, k, &seen), out);
    out->push_back(':');
    AppendJsonValue(item, out);
  }
  out->append("}\n");
}

}  // namespace rex
