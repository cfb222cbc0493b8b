// Test helpers over stored documents: opening a database, storing a
// document of items, reading one document or every document back through the
// client library's item walk (checking each value's type word), the expected
// values of the eight item types, and diagnostics as the log holds them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "client/api.h"

namespace rex::testing {

// One stored item: the value without its leading type word.
struct Item {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  std::string value;
  bool operator==(const Item&) const = default;
};
using Document = std::vector<Item>;

// The name, flags, type, size and first bytes of the value.
inline std::ostream& operator<<(std::ostream& os, const Item& item) {
  os << "{" << item.name << " flags " << item.flags << " type 0x" << std::hex << item.type
     << std::dec << " value of " << item.value.size() << " bytes:";
  constexpr std::size_t kShown = 32;
  for (std::size_t i = 0; i < std::min(item.value.size(), kShown); ++i) {
    static const char* digits = "0123456789abcdef";
    auto c = static_cast<unsigned char>(item.value[i]);
    os << ' ' << digits[c >> 4] << digits[c & 15];
  }
  return os << (item.value.size() > kShown ? " ...}" : "}");
}

inline HANDLE OpenDb(const std::string& path) {
  HANDLE db = 0;
  EXPECT_EQ(OpenDatabase(path.c_str(), &db), kStatusOk) << path;
  return db;
}

// Stores a new document; returns its identifier (0 on failure).
inline std::uint32_t StoreDoc(HANDLE db, const Document& items) {
  HANDLE doc = 0;
  if (CreateDocument(db, &doc) != kStatusOk) return 0;
  for (const Item& it : items) {
    STATUS s = AppendItem(doc, it.flags, it.name.data(), static_cast<std::uint16_t>(it.name.size()),
                          it.type, it.value.data(), static_cast<std::uint32_t>(it.value.size()));
    EXPECT_EQ(s, kStatusOk) << it;
  }
  std::uint32_t id = 0;
  EXPECT_EQ(UpdateDocument(doc, 0), kStatusOk);
  EXPECT_EQ(GetDocumentId(doc, &id), kStatusOk);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  return id;
}

// Reads the items of an open document, in order.
inline Document ReadItems(HANDLE doc) {
  Document items;
  LOCATOR item = 0;
  STATUS s = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  while (s == kStatusOk) {
    char name[256];
    std::uint16_t name_length = 0, flags = 0, type = 0;
    LOCATOR value = 0;
    std::uint32_t value_length = 0;
    EXPECT_EQ(
        QueryItem(doc, item, name, sizeof name, &name_length, &flags, &type, &value, &value_length),
        kStatusOk);
    Item got{std::string(name, name_length), flags, type, {}};
    const auto* base = static_cast<const unsigned char*>(LockBlock(LocatorBlock(value)));
    if (base != nullptr && value_length >= 2) {
      const unsigned char* v = base + LocatorOffset(value);
      EXPECT_EQ(v[0] | v[1] << 8, type) << "type word of " << got.name;
      got.value.assign(reinterpret_cast<const char*>(v) + 2, value_length - 2);
    } else {
      ADD_FAILURE() << "no value for " << got.name;
    }
    UnlockBlock(LocatorBlock(value));
    items.push_back(std::move(got));
    s = NextItem(doc, item, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  }
  EXPECT_EQ(StatusCode(s), kStatusNoMoreItems);
  return items;
}

// Opens document `id`, reads its items and closes it. *status gets
// OpenDocument's status; nothing is read when it fails.
inline Document LoadDoc(HANDLE db, std::uint32_t id, STATUS* status = nullptr) {
  HANDLE doc = 0;
  STATUS s = OpenDocument(db, id, 0, &doc);
  if (status != nullptr) *status = s;
  if (s != kStatusOk) return {};
  Document items = ReadItems(doc);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  return items;
}

// Every document of the database at `path`, by identifier 1, 2, ... (the
// identifiers that stored documents receive), each with its items in order.
// Adds a test failure when the database cannot be read.
inline std::vector<Document> ReadDocuments(const std::string& path) {
  std::vector<Document> documents;
  if (InitClient() != 0) {
    ADD_FAILURE() << "InitClient failed";
    return documents;
  }
  HANDLE db = 0;
  if (OpenDatabase(path.c_str(), &db) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    TermClient();
    return documents;
  }
  for (std::uint32_t id = 1;; ++id) {
    STATUS status = kStatusOk;
    Document items = LoadDoc(db, id, &status);
    if (status != kStatusOk) break;
    documents.push_back(std::move(items));
  }
  CloseDatabase(db);
  TermClient();
  return documents;
}

// One diagnostic as it stands in the log on disk.
inline std::string Diagnostic(const std::string& severity, const std::string& message, long line,
                              long byte) {
  std::string m;
  for (char c : message) {
    if (c == '\n') m += '\r';
    m += c;
  }
  return "\r\n" + severity + ": " + m + " \r\nNear line number " + std::to_string(line) +
         ", byte number " + std::to_string(byte) + ".\r\n";
}
inline std::string Error(const std::string& message, long line, long byte) {
  return Diagnostic("ERROR", message, line, byte);
}
inline std::string Warning(const std::string& message, long line, long byte) {
  return Diagnostic("WARNING", message, line, byte);
}

// The text of a status as LogStatus writes it.
inline std::string StatusText(STATUS status) {
  char text[200];
  LoadStatusText(0, StatusCode(status), text, sizeof text);
  return text;
}

// Value builders, for expected items.
inline std::string Word(std::uint16_t w) {
  return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}
inline std::string NumberBytes(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(bits >> (8 * i));
  return s;
}
inline std::string NumberListBytes(const std::vector<double>& values) {
  std::string s = Word(static_cast<std::uint16_t>(values.size())) + Word(0);
  for (double d : values) s += NumberBytes(d);
  return s;
}
inline std::string TimeBytes(const std::string& text) {
  TimeValue t{};
  const char* p = text.data();
  if (TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(text.size()), &t) != 0)
    SetTimeConstant(0, &t);
  return std::string(reinterpret_cast<const char*>(t.bytes), 8);
}
inline bool TimeAccepted(const std::string& text) {
  TimeValue t{};
  const char* p = text.data();
  return TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(text.size()), &t) == 0;
}
inline std::string TimeListBytes(const std::vector<std::string>& texts) {
  std::string s = Word(static_cast<std::uint16_t>(texts.size())) + Word(0);
  for (const std::string& t : texts) s += TimeBytes(t);
  return s;
}
// The rich-text value of a text already translated (CR dropped, LF as NUL).
inline std::string RichTextBytes(const std::string& text) {
  std::string head(84, '\0');
  auto put = [&](int at, std::uint16_t w) { head.replace(at, 2, Word(w)); };
  head[0] = '\x82';
  head[1] = '\xFF';
  put(2, 70);
  put(4, 1);
  put(14, 1440);
  put(18, 1440);
  put(22, 720);
  head[70] = '\x81';
  head[71] = 2;
  head[72] = '\x83';
  head[73] = 4;
  put(74, 1);
  head[76] = '\x85';
  head[77] = '\xFF';
  put(78, static_cast<std::uint16_t>(text.size() + 8));
  head[80] = 1;
  head[83] = 0x0A;
  return head + text;
}
// A text-list value as the library builds it from these entries.
inline std::string TextListBytes(const std::vector<std::string>& entries) {
  HANDLE block = 0;
  void* value = nullptr;
  std::uint16_t length = 0;
  if (CreateTextList(0, 0, 0, &block, &value, &length) != 0) {
    ADD_FAILURE() << "CreateTextList failed";
    return {};
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(AddTextListEntry(block, 0, &length, static_cast<std::uint16_t>(i), entries[i].data(),
                               static_cast<std::uint16_t>(entries[i].size())),
              0);
  std::string bytes(static_cast<const char*>(value), length);
  UnlockBlock(block);
  FreeBlock(block);
  return bytes;
}
inline std::string UserIdBytes(const std::string& text) { return text + std::string(8, '\0'); }

}  // namespace rex::testing
