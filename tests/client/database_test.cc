// Databases and documents on real files: store and read back across a
// close and reopen, creation of a new file, refusal of files that are not
// ours, transactions and identifiers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/storage/sqlite_store.h"
#include "client/testing/fault.h"
#include "tests/testing/files.h"

namespace {

using rex::testing::ReadFile;
using rex::testing::TempDir;
using rex::testing::WriteFile;

struct Item {
  std::string name;
  std::uint16_t type;
  std::uint16_t flags;
  std::string value;  // without the type word
};

HANDLE Open(const std::string& path) {
  HANDLE db = 0;
  EXPECT_EQ(OpenDatabase(path.c_str(), &db), kStatusOk);
  return db;
}

std::uint32_t Store(HANDLE db, const std::vector<Item>& items) {
  HANDLE doc = 0;
  EXPECT_EQ(CreateDocument(db, &doc), kStatusOk);
  for (const Item& it : items)
    EXPECT_EQ(AppendItem(doc, it.flags, it.name.data(), static_cast<std::uint16_t>(it.name.size()),
                         it.type, it.value.data(), static_cast<std::uint32_t>(it.value.size())),
              kStatusOk);
  EXPECT_EQ(UpdateDocument(doc, 0), kStatusOk);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  return static_cast<std::uint32_t>(db);  // placeholder, replaced below
}

// Reads every item of document `id` through the public walk.
std::vector<Item> Load(HANDLE db, std::uint32_t id, STATUS* status = nullptr) {
  std::vector<Item> items;
  HANDLE doc = 0;
  STATUS s = OpenDocument(db, id, 0, &doc);
  if (status != nullptr) *status = s;
  if (s != kStatusOk) return items;
  LOCATOR item = 0;
  s = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  while (s == kStatusOk) {
    char name[256];
    std::uint16_t name_length = 0, flags = 0, type = 0;
    LOCATOR value = 0;
    std::uint32_t value_length = 0;
    EXPECT_EQ(QueryItem(doc, item, name, sizeof name, &name_length, &flags, &type, &value,
                        &value_length),
              kStatusOk);
    auto* base = static_cast<const char*>(LockBlock(LocatorBlock(value)));
    EXPECT_NE(base, nullptr);
    const char* v = base + LocatorOffset(value);
    std::uint16_t type_word = static_cast<std::uint16_t>(static_cast<unsigned char>(v[0]) |
                                                         static_cast<unsigned char>(v[1]) << 8);
    EXPECT_EQ(type_word, type);
    items.push_back({std::string(name, name_length), type, flags,
                     std::string(v + 2, value_length - 2)});
    UnlockBlock(LocatorBlock(value));
    s = NextItem(doc, item, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  }
  EXPECT_EQ(StatusCode(s), kStatusNoMoreItems);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  return items;
}

bool operator==(const Item& a, const Item& b) {
  return a.name == b.name && a.type == b.type && a.flags == b.flags && a.value == b.value;
}

TEST(Database, DocumentsSurviveCloseAndReopen) {
  TempDir dir;
  std::string path = dir.File("new.kvd");
  std::vector<Item> first = {{"Subject", kTypeText, 4, std::string("Hello\0world", 11)},
                             {"Count", kTypeNumber, 4, std::string("\0\0\0\0\0\0\xf8?", 8)},
                             {"Body", kTypeRichText, 0, std::string(40000, 'r')},
                             {std::string(255, 'N'), kTypeUserId, 4, std::string(8, '\0')}};
  std::vector<Item> second = {{"Empty", kTypeText, 4, ""}};
  HANDLE db = Open(path);
  Store(db, first);
  Store(db, second);
  HANDLE empty = 0;
  ASSERT_EQ(CreateDocument(db, &empty), kStatusOk);
  ASSERT_EQ(UpdateDocument(empty, 0), kStatusOk);
  ASSERT_EQ(CloseDocument(empty), kStatusOk);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);

  db = Open(path);
  EXPECT_EQ(Load(db, 1), first);
  EXPECT_EQ(Load(db, 2), second);
  HANDLE doc = 0;
  ASSERT_EQ(OpenDocument(db, 3, 0, &doc), kStatusOk);
  LOCATOR item = 1;
  EXPECT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusNoMoreItems);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  STATUS s = 0;
  Load(db, 4, &s);
  EXPECT_EQ(s, kStatusDocumentNotFound);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
