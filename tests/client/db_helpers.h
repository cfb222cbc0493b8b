// Test helpers for the client library: store a document of items and read
// one back through the public item walk, checking each value's type word.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/api.h"

namespace client::test {

struct Item {
  std::string name;
  std::uint16_t type = kTypeText;
  std::uint16_t flags = 4;
  std::string value;  // without the type word
  bool operator==(const Item&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Item& it) {
  return os << "{" << it.name << ", 0x" << std::hex << it.type << std::dec << ", " << it.flags
            << ", " << it.value.size() << " bytes}";
}

inline HANDLE OpenDb(const std::string& path) {
  HANDLE db = 0;
  EXPECT_EQ(OpenDatabase(path.c_str(), &db), kStatusOk) << path;
  return db;
}

// Stores a new document; returns its identifier (0 on failure).
inline std::uint32_t StoreDoc(HANDLE db, const std::vector<Item>& items) {
  HANDLE doc = 0;
  if (CreateDocument(db, &doc) != kStatusOk) return 0;
  for (const Item& it : items) {
    STATUS s = AppendItem(doc, it.flags, it.name.data(),
                          static_cast<std::uint16_t>(it.name.size()), it.type, it.value.data(),
                          static_cast<std::uint32_t>(it.value.size()));
    EXPECT_EQ(s, kStatusOk) << it;
  }
  std::uint32_t id = 0;
  EXPECT_EQ(UpdateDocument(doc, 0), kStatusOk);
  EXPECT_EQ(GetDocumentId(doc, &id), kStatusOk);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  return id;
}

// Reads the items of an open document.
inline std::vector<Item> ReadItems(HANDLE doc) {
  std::vector<Item> items;
  LOCATOR item = 0;
  STATUS s = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  while (s == kStatusOk) {
    char name[256];
    std::uint16_t name_length = 0, flags = 0, type = 0;
    LOCATOR value = 0;
    std::uint32_t value_length = 0;
    EXPECT_EQ(QueryItem(doc, item, name, sizeof name, &name_length, &flags, &type, &value,
                        &value_length),
              kStatusOk);
    const auto* base = static_cast<const unsigned char*>(LockBlock(LocatorBlock(value)));
    if (base == nullptr || value_length < 2) {
      ADD_FAILURE() << "no value block";
      break;
    }
    const unsigned char* v = base + LocatorOffset(value);
    EXPECT_EQ(v[0] | v[1] << 8, type);
    items.push_back({std::string(name, name_length), type, flags,
                     std::string(reinterpret_cast<const char*>(v) + 2, value_length - 2)});
    UnlockBlock(LocatorBlock(value));
    s = NextItem(doc, item, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  }
  EXPECT_EQ(StatusCode(s), kStatusNoMoreItems);
  return items;
}

// Opens document `id`, reads its items and closes it. *status gets
// OpenDocument's status.
inline std::vector<Item> LoadDoc(HANDLE db, std::uint32_t id, STATUS* status = nullptr) {
  HANDLE doc = 0;
  STATUS s = OpenDocument(db, id, 0, &doc);
  if (status != nullptr) *status = s;
  if (s != kStatusOk) return {};
  std::vector<Item> items = ReadItems(doc);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  return items;
}

inline std::string NumberBytes(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

}  // namespace client::test
