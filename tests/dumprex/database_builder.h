// Test helper that stores documents through the client library: items given
// as interchange contents (stored by the importer's encoders, so they hold
// exactly what loadrex would store) or as raw values (type code and value
// bytes, for what the importer never makes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/api.h"
#include "core/encoders.h"
#include "core/separators.h"

namespace rex::testing {

struct TestItem {
  std::string name;
  std::string keyword;      // stored by this keyword's encoder; empty: raw
  std::string contents;     // encoder contents, or the raw value bytes
  std::uint16_t type = 0;   // raw only
  std::uint16_t flags = 4;  // raw only
};
using TestDocument = std::vector<TestItem>;

// An item stored as the importer stores `contents` under `keyword`.
inline TestItem Field(std::string name, std::string keyword, std::string contents) {
  return {std::move(name), std::move(keyword), std::move(contents)};
}
// An item stored with AppendItem as it stands: `value` without the type word.
inline TestItem Raw(std::string name, std::uint16_t type, std::string value) {
  return {std::move(name), "", std::move(value), type};
}

// Appends `item` to the open document `doc`. The encoders read the list
// separator from the core's separators, which this sets to `list_separator`.
inline void AddItem(HANDLE doc, const TestItem& item, std::uint8_t list_separator = '|') {
  const std::uint8_t separators[3] = {12, 3, list_separator};
  SetSeparators(separators);
  const char* n = item.name.c_str();
  const char* c = item.contents.c_str();
  if (item.keyword.empty()) {
    EXPECT_EQ(AppendItem(doc, item.flags, item.name.data(),
                         static_cast<std::uint16_t>(item.name.size()), item.type,
                         item.contents.data(), static_cast<std::uint32_t>(item.contents.size())),
              kStatusOk)
        << item.name;
    return;
  }
  ResultCode r = kOk;
  if (item.keyword == "TEXT") {
    r = EncodeText(doc, n, c);
  } else if (item.keyword == "TEXT_LIST") {
    r = EncodeTextList(doc, n, c);
  } else if (item.keyword == "NUMBER") {
    r = EncodeNumber(doc, n, c);
  } else if (item.keyword == "NUMBER_LIST") {
    r = EncodeNumberList(doc, n, c);
  } else if (item.keyword == "TIME") {
    r = EncodeTime(doc, n, c);
  } else if (item.keyword == "TIME_LIST") {
    r = EncodeTimeList(doc, n, c);
  } else if (item.keyword == "RICH_TEXT") {
    r = EncodeRichText(doc, n, c);
  } else if (item.keyword == "USER_ID") {
    r = EncodeUserId(doc, n, c);
  } else {
    ADD_FAILURE() << "no encoder for " << item.keyword;
  }
  EXPECT_EQ(r, kOk) << item.name;
}

// Creates the database `path` (which must not exist yet) holding `documents`,
// stored in this order. Starts and ends the client library itself.
inline void MakeDatabase(const std::string& path, const std::vector<TestDocument>& documents,
                         std::uint8_t list_separator = '|') {
  ASSERT_EQ(InitClient(), 0);
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  for (const TestDocument& items : documents) {
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db, &doc), 0);
    for (const TestItem& item : items) AddItem(doc, item, list_separator);
    EXPECT_EQ(UpdateDocument(doc, 0), 0);
    EXPECT_EQ(CloseDocument(doc), 0);
  }
  EXPECT_EQ(CloseDatabase(db), 0);
  TermClient();
}

}  // namespace rex::testing
