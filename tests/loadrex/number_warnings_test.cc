// NUMBER and NUMBER_LIST contents that are no number, or more than one,
// through the real build/bin/loadrex: the stored value is what the decimal
// conversion gives, and the field gets one warning that names it, after the
// field's other warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

enum Said { kNothing, kNotANumber, kMore };

struct NumberCase {
  std::string name;
  std::string keyword;
  std::string contents;
  Said said;
  std::vector<double> stored;  // one value for NUMBER
};

TEST_F(ImportTest, NumberWarnings) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<NumberCase> cases = {
      {"Thousands", "NUMBER", "1,234", kMore, {1}},
      {"Price", "NUMBER", "12.50 USD", kMore, {12.5}},
      {"Missing", "NUMBER", "N/A", kNotANumber, {0}},
      {"Blanks", "NUMBER", " 7 \t", kNothing, {7}},
      {"Spaces", "NUMBER", "   ", kNothing, {0}},
      {"Sign", "NUMBER", "-", kNotANumber, {0}},
      {"Hex", "NUMBER", "0x10", kMore, {0}},
      {"Marker", "NUMBER", "1E", kMore, {1}},
      {"Exponent", "NUMBER", "1.5D2", kNothing, {150}},
      {"Huge", "NUMBER", "1e999", kNothing, {inf}},
      {"Lines", "NUMBER", "\r\n5\r\n", kNothing, {5}},
      {"List", "NUMBER_LIST", "1| 2 |3", kNothing, {1, 2, 3}},
      {"Empties", "NUMBER_LIST", "|| ", kNothing, {0, 0, 0}},
      {"Joined", "NUMBER_LIST", "1\r\n2|3", kNothing, {12, 3}},
      {"Gap", "NUMBER_LIST", "1 2|3", kMore, {1, 3}},
      {"Words", "NUMBER_LIST", "one|two|3", kNotANumber, {0, 0, 3}},  // once per field
      {"Both", "NUMBER_LIST", "1,5|N/A", kMore, {1, 0}},              // the first met
      {"Later", "NUMBER_LIST", "4|N/A|5 kg", kNotANumber, {4, 0, 5}},
  };
  std::string text;
  std::string read;  // the text as the reader counts it (CR LF as one byte)
  std::string log;
  auto add = [&](const std::string& bytes) {
    text += bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) read += bytes[i];
  };
  std::vector<Item> items;
  for (const NumberCase& c : cases) {
    add(c.name + "\3" + c.keyword + "\3" + c.contents + "\3");
    long line = 1 + static_cast<long>(std::count(read.begin(), read.end(), '\n'));
    long byte = static_cast<long>(read.size()) + 1;
    if (c.said == kNotANumber)
      log += Warning("Field " + c.name + " is not a number; 0 is stored.", line, byte);
    if (c.said == kMore)
      log += Warning("Field " + c.name + " holds more than a number; the rest is ignored.", line,
                     byte);
    add("\n");
    if (c.keyword == "NUMBER")
      items.push_back({c.name, 4, kTypeNumber, NumberBytes(c.stored[0])});
    else
      items.push_back({c.name, 4, kTypeNumberList, NumberListBytes(c.stored)});
  }
  add("\f\n");
  Imported got = Import(text);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.log, log);
  EXPECT_EQ(got.documents, (std::vector<Document>{items}));
}

// The number warning comes after the reader's warnings of the same field;
// empty contents keep their one warning.
TEST_F(ImportTest, NumberWarningsFollowTheReadersWarnings) {
  Imported got = Import(
      "Long\3NUMBER\3"
      "1" +
      std::string(59, 'x') +
      "\3\n"
      "Empty\3NUMBER\3\3\n"
      "Nul\3NUMBER\3" +
      std::string("5\0x", 3) +
      "\3\n"
      "\f\n");
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.log,
            Warning("Field contents too long; truncated.", 1, 64) +
                Warning("Field Long holds more than a number; the rest is ignored.", 1, 74) +
                Warning("Zero length field.", 2, 89) +
                Warning("Field Nul holds a NUL byte; its contents end there.", 3, 105));
  EXPECT_EQ(got.documents, (std::vector<Document>{{{"Long", 4, kTypeNumber, NumberBytes(1)},
                                                   {"Empty", 4, kTypeNumber, NumberBytes(0)},
                                                   {"Nul", 4, kTypeNumber, NumberBytes(5)}}}));
}

}  // namespace
}  // namespace rex::testing
