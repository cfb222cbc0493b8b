// The JSON Lines writer: typed forms, their exactness checks, the raw form.
#include "dumprex/jsonl_writer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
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
  if (std::memchr(bytes.data(), '\n', bytes.size()) == nullptr && json::IsUtf8(bytes)) {
    AppendJsonString(bytes, true, out);
    return;
  }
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
    case kTypeNumber: return b.size() == 8 && AppendNumber(b, 0, out);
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
      for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) out->push_back(',');
        if (!AppendNumber(b, 4 + 8 * k, out)) return false;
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
      if (json::IsUtf8(id)) {
        AppendJsonString(id, false, out);
      } else {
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
  const hh_mm_ss<milliseconds> time{t - day};
  char text[48];
  const int length = std::snprintf(
      text, sizeof text, "\"%04d-%02u-%02uT%02d:%02d:%02d.%03dZ\"", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  out->append(text, static_cast<std::size_t>(length));
}

void AppendJsonDocument(const DocumentStamp& stamp, const std::vector<DocumentItem>& items,
                        const std::vector<std::size_t>& order, std::string* out) {
  out->append("{\"$id\":");
  out->append(std::to_string(stamp.id));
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
