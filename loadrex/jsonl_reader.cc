// Reading JSON lines into documents: the object's fields, their values and
// the typed forms. A line is parsed whole (simdjson's DOM, which checks the
// whole line, UTF-8 included, before any of it is stored) and its fields
// are taken in their order, duplicates included.
#include "loadrex/jsonl_reader.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "core/encoders.h"
#include "core/json/base64.h"
#include "core/json/json_text.h"
#include "core/log.h"
#include "core/text_stream.h"

namespace rex {
namespace {

namespace dom = simdjson::dom;
using simdjson::SUCCESS;

// A field's result: stored, left out with a warning, or the record fails
// because the library refused (logged).
enum class Stored { kYes, kWarned, kFailed };

// One field being read: its document and its item's name.
struct Field {
  HANDLE document;
  const std::string& name;
};

Stored Warn(const Field& field, const char* why) {
  LogFieldWarning("Field ", field.name.c_str(), why);
  return Stored::kWarned;
}

// A stored value in which a \u0000 became a line break says so.
Stored NoteNulBreak(const Field& field, Stored stored, bool nul_made_break) {
  if (stored == Stored::kYes && nul_made_break)
    LogFieldWarning("Field ", field.name.c_str(),
                    " holds \\u0000, stored as a line break (the byte 0 is a text's line break).");
  return stored;
}

constexpr const char* kMalformedForm =
    " holds a malformed $bytes, $number or $value form; not stored.";
constexpr const char* kNoForm = " holds an object that is no typed form; not stored.";
constexpr const char* kMixed = " holds an array of values of different kinds; not stored.";

Stored Append(const Field& field, std::uint16_t flags, std::uint16_t type, const void* value,
              std::size_t length) {
  STATUS status = AppendItem(field.document, flags, field.name.data(),
                             static_cast<std::uint16_t>(field.name.size()), type, value,
                             static_cast<std::uint32_t>(length));
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return Stored::kFailed;
  }
  return Stored::kYes;
}

void StoreDouble(std::uint8_t* at, double value) { std::memcpy(at, &value, 8); }

// The number a $number text stands for.
bool ReadSpecialNumber(std::string_view text, double* value) {
  if (text == "Infinity") {
    *value = std::numeric_limits<double>::infinity();
  } else if (text == "-Infinity") {
    *value = -std::numeric_limits<double>::infinity();
  } else if (text == "NaN") {
    *value = std::numeric_limits<double>::quiet_NaN();
  } else {
    return false;
  }
  return true;
}

// What one JSON value is, as an item value or a list entry.
enum class Kind { kText, kNumber, kTime, kNone, kBadForm };

// A scalar value: a text (its bytes as stored), a number, or a time text.
// The text is a view of the parser's strings, or of a Scratch() string
// when it had to be changed; both live until the next line.
struct Scalar {
  Kind kind = Kind::kNone;
  std::string_view text;
  double number = 0;
  // A JSON string held \u0000 where a NUL byte is a line break: the value
  // reads back with a line break there, so the field gets a warning.
  bool nul_made_break = false;
};

// Strings for the texts of one line that are not the parser's as they
// stand (a TEXT with line breaks, decoded base64). They keep their room
// from line to line; a deque, so that a view of one never moves.
std::deque<std::string> scratch;
std::size_t scratch_used = 0;

std::string& Scratch() {
  if (scratch_used == scratch.size()) scratch.emplace_back();
  return scratch[scratch_used++];
}

// A JSON string as TEXT bytes: each LF a NUL (a line break).
std::string_view TextBytes(std::string_view s) {
  if (std::memchr(s.data(), '\n', s.size()) == nullptr) return s;
  std::string& out = Scratch();
  out.assign(s);
  char* const end = out.data() + out.size();
  for (char* p = out.data(); (p = static_cast<char*>(std::memchr(
                                  p, '\n', static_cast<std::size_t>(end - p)))) != nullptr;)
    *p++ = '\0';
  return out;
}

// Base64 decoded into a scratch string; false when it is not base64.
bool DecodeBytes(std::string_view b64, std::string_view* bytes) {
  std::string& out = Scratch();
  if (!json::DecodeBase64(b64, &out)) return false;
  *bytes = out;
  return true;
}

// The one key and value of an object; false when it has not exactly one.
bool OnlyField(dom::object object, std::string_view* key, dom::element* value) {
  if (object.size() != 1) return false;
  for (dom::key_value_pair kv : object) {
    *key = kv.key;
    *value = kv.value;
  }
  return true;
}

// The scalar typed forms: the value of a $bytes, $number or $time key; kNone
// for any other key.
Scalar ReadScalarForm(std::string_view key, dom::element inner) {
  Scalar s;
  std::string_view text;
  const bool is_string = inner.get_string().get(text) == SUCCESS;
  if (key == json::kBytesKey) {
    s.kind = is_string && DecodeBytes(text, &s.text) ? Kind::kText : Kind::kBadForm;
  } else if (key == json::kNumberKey) {
    s.kind = is_string && ReadSpecialNumber(text, &s.number) ? Kind::kNumber : Kind::kBadForm;
  } else if (key == json::kTimeKey) {
    s.kind = is_string ? Kind::kTime : Kind::kBadForm;
    s.text = text;
  }
  return s;
}

// A string, a number, {"$bytes"}, {"$number"} or {"$time"}. With
// `line_feed_is_nul` a string's LFs become NUL bytes (TEXT, RICH_TEXT).
// kNone for any other value.
Scalar ReadScalar(dom::element value, bool line_feed_is_nul) {
  Scalar s;
  std::string_view text;
  switch (value.type()) {
    case dom::element_type::STRING:
      text = value.get_string().value_unsafe();
      s.nul_made_break = line_feed_is_nul && std::memchr(text.data(), '\0', text.size()) != nullptr;
      s.text = line_feed_is_nul ? TextBytes(text) : text;
      s.kind = Kind::kText;
      return s;
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      s.number = value.get_double().value_unsafe();
      s.kind = Kind::kNumber;
      return s;
    case dom::element_type::OBJECT: {
      const dom::object object = value.get_object().value_unsafe();
      std::string_view key;
      dom::element inner;
      if (!OnlyField(object, &key, &inner)) return s;
      return ReadScalarForm(key, inner);
    }
    default: return s;
  }
}

// A time text as the library converts it; a text it refuses gives the
// warning with its status and the time constant 0, as the interchange does.
TimeValue ConvertTime(std::string_view text) {
  TimeValue time{};
  STATUS status = kStatusNotATime;
  if (text.size() <= 0xFFFF) {
    const char* p = text.data();
    status = TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(text.size()), &time);
  }
  if (status != kStatusOk) {
    LogStatus("WARNING", status);
    SetTimeConstant(0, &time);
  }
  return time;
}

Stored StoreScalar(const Field& field, const Scalar& s) {
  switch (s.kind) {
    case Kind::kText:
      return NoteNulBreak(field, Append(field, 4, kTypeText, s.text.data(), s.text.size()),
                          s.nul_made_break);
    case Kind::kNumber: {
      std::uint8_t v[8];
      StoreDouble(v, s.number);
      return Append(field, 4, kTypeNumber, v, 8);
    }
    case Kind::kTime: {
      const TimeValue time = ConvertTime(s.text);
      return Append(field, 4, kTypeTime, time.bytes, 8);
    }
    case Kind::kBadForm: return Warn(field, kMalformedForm);
    case Kind::kNone: break;
  }
  return Warn(field, kNoForm);
}

// Gives a text-list block back on every path.
struct ListBlock {
  HANDLE block = 0;
  ~ListBlock() {
    if (block == 0) return;
    UnlockBlock(block);
    FreeBlock(block);
  }
};

Stored StoreTextList(const Field& field, const std::vector<Scalar>& entries) {
  ListBlock list;
  void* value = nullptr;
  std::uint16_t length = 0;
  STATUS status = CreateTextList(0, 0, 0, &list.block, &value, &length);
  for (std::size_t k = 0; status == kStatusOk && k < entries.size(); ++k) {
    const std::string_view e = entries[k].text;
    status = e.size() > 0xFFFF || k >= 0xFFFF
                 ? kStatusTextListFull
                 : AddTextListEntry(list.block, 0, &length, static_cast<std::uint16_t>(k), e.data(),
                                    static_cast<std::uint16_t>(e.size()));
  }
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return Stored::kFailed;
  }
  return Append(field, 4, kTypeTextList, value, length);
}

// NUMBER_LIST and TIME_LIST: count, 0, then 8 bytes an entry.
Stored StoreEightByteList(const Field& field, std::uint16_t type,
                          const std::vector<Scalar>& entries) {
  static std::vector<std::uint8_t> value;
  value.assign(4 + 8 * entries.size(), 0);
  value[0] = static_cast<std::uint8_t>(entries.size());
  value[1] = static_cast<std::uint8_t>(entries.size() >> 8);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    std::uint8_t* at = value.data() + 4 + 8 * k;
    if (type == kTypeNumberList) {
      StoreDouble(at, entries[k].number);
    } else {
      const TimeValue time = ConvertTime(entries[k].text);
      std::memcpy(at, time.bytes, 8);
    }
  }
  // A list longer than the database holds is refused by AppendItem.
  return Append(field, 4, type, value.data(), value.size());
}

// An array as a list whose entries are all of one kind: `want`, or with
// kNone the kind of the first entry (an empty array is a TEXT_LIST).
Stored StoreArray(const Field& field, dom::array array, Kind want) {
  static std::vector<Scalar> entries;
  entries.clear();
  Kind kind = want == Kind::kNone ? Kind::kText : want;
  for (dom::element element : array) {
    entries.push_back(ReadScalar(element, true));
    const Kind k = entries.back().kind;
    if (k == Kind::kBadForm) return Warn(field, kMalformedForm);
    if (entries.size() == 1 && want == Kind::kNone) kind = k;
    if (k != kind || k == Kind::kNone) return Warn(field, kMixed);
  }
  switch (kind) {
    case Kind::kNumber: return StoreEightByteList(field, kTypeNumberList, entries);
    case Kind::kTime: return StoreEightByteList(field, kTypeTimeList, entries);
    default: {
      bool nul_made_break = false;
      for (const Scalar& entry : entries) nul_made_break |= entry.nul_made_break;
      return NoteNulBreak(field, StoreTextList(field, entries), nul_made_break);
    }
  }
}

// The raw form: {"$type":code,"$flags":flags,"$value":"base64"}.
Stored StoreRaw(const Field& field, dom::object object) {
  std::uint64_t type = 0, flags = 0;
  std::string_view text;
  static std::string bytes;
  if (object.size() != 3 || object[json::kTypeKey].get_uint64().get(type) != SUCCESS ||
      object[json::kFlagsKey].get_uint64().get(flags) != SUCCESS ||
      object[json::kValueKey].get_string().get(text) != SUCCESS ||
      !json::DecodeBase64(text, &bytes) || type > 0xFFFF || flags > 0xFFFF)
    return Warn(field, kMalformedForm);
  return Append(field, static_cast<std::uint16_t>(flags), static_cast<std::uint16_t>(type),
                bytes.data(), bytes.size());
}

// An object: a typed form, or a field that is not stored.
Stored StoreObject(const Field& field, dom::object object) {
  dom::element any;
  if (object.size() == 3 && object.at_key(json::kTypeKey).get(any) == SUCCESS)
    return StoreRaw(field, object);
  std::string_view key;
  dom::element inner;
  if (!OnlyField(object, &key, &inner)) return Warn(field, kNoForm);
  if (key == json::kNumberListKey || key == json::kTimeListKey) {
    dom::array array;
    if (inner.get_array().get(array) != SUCCESS) return Warn(field, kMalformedForm);
    return StoreArray(field, array, key == json::kNumberListKey ? Kind::kNumber : Kind::kTime);
  }
  if (key == json::kRichKey || key == json::kUserKey) {
    const bool rich = key == json::kRichKey;
    const Scalar text = ReadScalar(inner, rich);
    if (text.kind != Kind::kText) return Warn(field, kMalformedForm);
    static std::vector<std::uint8_t> v;
    const std::size_t head = rich ? kRichTextHeadSize : 0;
    v.resize(head + text.text.size() + (rich ? 0 : 8));
    if (rich) WriteRichTextHead(v.data(), static_cast<std::uint16_t>(text.text.size()));
    std::memcpy(v.data() + head, text.text.data(), text.text.size());
    if (!rich) {
      std::memset(v.data() + text.text.size(), 0, 8);
      return Append(field, 4, kTypeUserId, v.data(), v.size());
    }
    return NoteNulBreak(field, Append(field, 0, kTypeRichText, v.data(), v.size()),
                        text.nul_made_break);
  }
  return StoreScalar(field, ReadScalarForm(key, inner));  // $bytes, $number, $time, or no form
}

Stored StoreValue(const Field& field, dom::element value) {
  switch (value.type()) {
    case dom::element_type::STRING:
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: return StoreScalar(field, ReadScalar(value, true));
    case dom::element_type::ARRAY: {
      return StoreArray(field, value.get_array().value_unsafe(), Kind::kNone);
    }
    case dom::element_type::OBJECT: {
      return StoreObject(field, value.get_object().value_unsafe());
    }
    default: return Warn(field, " holds true, false or null; not stored.");
  }
}

ResultCode Refuse(const char* message) {
  LogMessage("ERROR", message);
  return kFormatError;
}

bool Blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

}  // namespace

ResultCode AppendJsonItems(HANDLE document, const std::string& line, std::size_t* items) {
  static dom::parser parser;
  *items = 0;
  scratch_used = 0;
  dom::element root;
  simdjson::error_code error = parser.parse(line.data(), line.size(), false).get(root);
  // The reader takes numbers as doubles or 64-bit integers: one beyond
  // those (1e400, a 30-digit integer) fails the line as bad JSON would, and
  // the message says so rather than calling valid JSON invalid.
  if (error == simdjson::NUMBER_ERROR)
    return Refuse(
        "The line holds a number that is not valid JSON, beyond the range of a double or an "
        "integer of more than 64 bits.");
  if (error != SUCCESS) {
    std::string message = "The line is not valid JSON: ";
    message += simdjson::error_message(error);
    return Refuse(message.c_str());
  }
  dom::object object;
  if (root.get_object().get(object) != SUCCESS) return Refuse("The line is not a JSON object.");
  static std::string name;
  for (dom::key_value_pair kv : object) {
    const json::KeyKind kind = json::ReadItemKey(kv.key, &name);
    if (kind == json::KeyKind::kDocument) continue;
    if (kind == json::KeyKind::kReserved) {
      LogFieldWarning("Field ", std::string(kv.key).c_str(), " has a reserved name; not stored.");
      continue;
    }
    if (name.empty() || name.size() > 255) {
      LogMessage("WARNING", "A field's name is empty or longer than 255 bytes; not stored.");
      continue;
    }
    const Stored stored = StoreValue(Field{document, name}, kv.value);
    if (stored == Stored::kFailed) return kClientFailed;
    if (stored == Stored::kYes) ++*items;
  }
  return kOk;
}

ResultCode ReadJsonRecord(HANDLE database, RecordReport* report) {
  RecordReport ignored;
  if (report == nullptr) report = &ignored;
  *report = RecordReport{};
  static std::string line;
  for (;;) {
    const std::int32_t line_number = TextLineNumber();
    const std::int32_t first_byte = TextByteNumber();
    bool too_long = false;
    const StreamResult r = GetTextLine(&line, kMaxJsonLine, &too_long);
    if (r == kStreamEndOfInput) return TextReadInterrupted() ? kInterrupted : kEndOfFile;
    if (r != kStreamOk) {
      LogMessage("ERROR", "I/O error reading the text file.");
      return kIoError;
    }
    // A line cut short by a signal is no record.
    if (TextReadInterrupted() && (line.empty() || line.back() != '\n')) return kInterrupted;
    if (!too_long && Blank(line)) continue;
    // Every diagnostic of the line names its first byte.
    struct Position {
      Position(std::int32_t l, std::int32_t b) { SetLogPosition(l, b); }
      ~Position() { ClearLogPosition(); }
    } position(line_number, first_byte);
    if (too_long) return Refuse("The line is longer than 67108864 bytes.");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The parser reads a little past the line's end: the room is there.
    line.reserve(line.size() + simdjson::SIMDJSON_PADDING);
    HANDLE document = 0;
    STATUS status = CreateDocument(database, &document);
    if (status != kStatusOk) {
      LogStatus("ERROR", status);
      report->database_failed = true;
      return kClientFailed;
    }
    std::size_t items = 0;
    ResultCode result = AppendJsonItems(document, line, &items);
    if (result != kOk) {
      CloseDocument(document);
      return result;
    }
    if (items == 0) {
      LogMessage("WARNING", "An input record contains no fields.");
      CloseDocument(document);
      return kOk;
    }
    status = UpdateDocument(document, 0);
    if (status != kStatusOk) {
      CloseDocument(document);
      LogStatus("ERROR", status);
      report->database_failed = true;
      return kClientFailed;
    }
    report->stored = true;
    CloseDocument(document);
    return kOk;
  }
}

}  // namespace rex
