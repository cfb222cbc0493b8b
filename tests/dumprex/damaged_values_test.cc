// Robustness: items whose values are random bytes, for every type the
// exporter knows and a few it does not. The export must go through (result
// 0), render what it can without reading past any value (the sanitizer build
// checks every access), and log only whole warnings. Then damaged values of
// each layout, each exported as the part of it that is whole, and damaged
// bodies, which the walk refuses and the search passes over.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/api.h"
#include "dumprex/run_export.h"
#include "tests/testing/diagnostics.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex::testing {
namespace {

const std::uint8_t kSeparators[3] = {12, 3, 124};

TEST(ExportDamagedValues, RandomValueBytesAreExportedSafely) {
  TempDir dir;
  std::string path = dir.File("d.kvd");
  const std::uint16_t kTypes[] = {kTypeText, kTypeTextList, kTypeNumber,   kTypeNumberList,
                                  kTypeTime, kTypeTimeList, kTypeRichText, kTypeUserId,
                                  0x0002,    0x0302,        0x7FFF};
  std::mt19937 rng(2212);
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  for (int d = 0; d < 60; ++d) {
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db, &doc), 0);
    for (std::uint16_t type : kTypes) {
      // Short values, values of a plausible shape's size, and long ones.
      std::size_t size =
          rng() % 3 == 0 ? rng() % 12 : (rng() % 2 == 0 ? 84 + rng() % 40 : rng() % 3000);
      std::vector<std::uint8_t> value(size);
      for (auto& b : value) b = static_cast<std::uint8_t>(rng());
      if (size >= 2 && rng() % 2 == 0)
        value[0] = static_cast<std::uint8_t>(rng() % 4), value[1] = 0;
      std::string name = "F" + std::to_string(type);
      ASSERT_EQ(AppendItem(doc, 4, name.c_str(), static_cast<std::uint16_t>(name.size()), type,
                           value.data(), static_cast<std::uint32_t>(value.size())),
                0);
    }
    ASSERT_EQ(UpdateDocument(doc, 0), 0);
    ASSERT_EQ(CloseDocument(doc), 0);
  }
  ASSERT_EQ(CloseDatabase(db), 0);

  ExportResult result =
      RunExport("", path, "@All", dir.File("out.txt"), dir.File("out.log"), kSeparators);
  EXPECT_EQ(result, kRunOk);
  std::string log = ReadFile(dir.File("out.log"));
  EXPECT_TRUE(WholeDiagnostics(log, /*errors_allowed=*/false)) << log.substr(0, 2000);
  // Every document still ends with its record separator line.
  std::string out = ReadFile(dir.File("out.txt"));
  std::size_t records = 0;
  for (std::size_t at = 0; (at = out.find("\r\n\r\f\r\n\r", at)) != std::string::npos; ++at)
    ++records;
  EXPECT_EQ(records, 60u);
}

std::string U16(unsigned v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string F64(double d) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &d, 8);
  return bytes;
}

// One document per value, each with one item of `type`; the export's field
// line for each, in the order given, and the warning that the field will
// not read back for each value that is not whole as stored (or a NaN, which
// no text reads back to), and for no value that is.
TEST(ExportDamagedValues, EachLayoutExportsItsWholePartWithAWarning) {
  const std::string one = F64(1);
  const std::string nan = F64(std::nan(""));
  struct {
    std::uint16_t type;
    std::string value;
    std::string line;  // behind the name, as written, before the text file's line ends
    bool damaged;
  } const cases[] = {
      {kTypeNumberList, U16(3) + U16(0) + one,
       "\3NUMBER_LIST\3"
       "1\3",
       true},
      {kTypeNumberList, U16(1) + U16(0) + one + "xx",
       "\3NUMBER_LIST\3"
       "1\3",
       true},
      {kTypeNumberList, "\x01", "\3NUMBER_LIST\3\3", true},
      {kTypeNumberList, U16(2) + U16(0) + one + nan,
       "\3NUMBER_LIST\3"
       "1|\3",
       true},
      {kTypeNumberList, U16(2) + U16(0) + one + one,
       "\3NUMBER_LIST\3"
       "1|1\3",
       false},
      {kTypeNumber, nan, "\3NUMBER\3\3", true},
      {kTypeNumber, one.substr(0, 2), "\3NUMBER\3\3", true},
      {kTypeNumber, one + "x",
       "\3NUMBER\3"
       "1\3",
       true},
      {kTypeNumber, one,
       "\3NUMBER\3"
       "1\3",
       false},
      {kTypeTime, one.substr(0, 7), "\3TIME\3\3", true},
      {kTypeTimeList, U16(2) + U16(0) + one, "\3TIME_LIST\3\3", true},
      {kTypeTextList, U16(3) + U16(1) + "a" + U16(9) + "b",
       "\3TEXT_LIST\3"
       "a\3",
       true},
      {kTypeTextList, U16(2) + U16(1) + "a" + U16(1) + "b",
       "\3TEXT_LIST\3"
       "a|b\3",
       false},
      {kTypeRichText,
       std::string("\x85\x06\x01\x00\x00\x0A"
                   "ab\x85",
                   9),
       "\3RICH_TEXT\3\3", true},
      {kTypeRichText, std::string("\x85\x03\x01", 3), "\3RICH_TEXT\3\3", true},
      {kTypeRichText,
       std::string("\x85\x08\x01\x00\x00\x0A"
                   "ab",
                   8),
       "\3RICH_TEXT\3"
       "ab\3",
       false},
      {kTypeUserId, "abc", "\3USER_ID\3\3", true},
      {kTypeUserId, "abc" + std::string(8, '\0'),
       "\3USER_ID\3"
       "abc\3",
       false},
  };
  TempDir dir;
  std::string path = dir.File("v.kvd");
  ASSERT_EQ(InitClient(), 0);  // a new database may be made
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  std::string expected, warned;
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "V" + std::to_string(++n);
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db, &doc), 0);
    ASSERT_EQ(AppendItem(doc, 4, name.c_str(), static_cast<std::uint16_t>(name.size()), c.type,
                         c.value.data(), static_cast<std::uint32_t>(c.value.size())),
              0);
    ASSERT_EQ(UpdateDocument(doc, 0), 0);
    ASSERT_EQ(CloseDocument(doc), 0);
    expected += name + c.line + "\r\n\r\f\r\n\r";
    if (c.damaged) warned += name + " ";
  }
  ASSERT_EQ(CloseDatabase(db), 0);
  TermClient();
  EXPECT_EQ(RunExport("", path, "@All", dir.File("out.txt"), dir.File("out.log"), kSeparators),
            kRunOk);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), expected);
  std::string log = ReadFile(dir.File("out.log"));
  const std::string kWarning = "\r\nWARNING: Field ";
  const std::string kReason =
      " contains a separator or control character and will not read back as written. \r\n";
  std::string found;
  for (std::size_t at = 0; (at = log.find(kWarning, at)) != std::string::npos; ++at) {
    std::size_t end = log.find(kReason, at);
    ASSERT_NE(end, std::string::npos) << log;
    found += log.substr(at + kWarning.size(), end - at - kWarning.size()) + " ";
  }
  EXPECT_EQ(found, warned) << log;
}

// Three documents of one item, the second's body then damaged in the file:
// the walk refuses it (the run stops after the first record, with the
// status logged), and a search with a formula passes over it, unless the
// item the formula looks for lies whole before the damage: the search then
// selects the document and the walk refuses it.
TEST(ExportDamagedBodies, WalkRefusesAndSearchPassesOver) {
  const std::string good = std::string("\4\0\1S\1\0\0\5", 8) + "x";  // S = "x"
  const struct {
    const char* why;
    std::string body;
    bool found_before_damage = false;
  } cases[] = {
      {"cut in the value", good.substr(0, 8)},
      {"cut in the head", good.substr(0, 5)},
      {"a byte after the item", good + "?", true},
      {"name of length 0", std::string("\4\0\0\1\0\0\5x", 8)},
      {"value longer than the body", std::string("\4\0\1S\7\0\0\5", 8) + "x"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.File("b.kvd");
    ASSERT_EQ(InitClient(), 0);
    HANDLE db = 0;
    ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
    for (int i = 0; i < 3; ++i) {
      HANDLE doc = 0;
      ASSERT_EQ(CreateDocument(db, &doc), 0);
      ASSERT_EQ(AppendItem(doc, 4, "S", 1, kTypeText, "x", 1), 0);
      ASSERT_EQ(UpdateDocument(doc, 0), 0);
      ASSERT_EQ(CloseDocument(doc), 0);
    }
    ASSERT_EQ(CloseDatabase(db), 0);
    TermClient();
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &file), SQLITE_OK);
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(file, "UPDATE documents SET body = ? WHERE id = 2", -1, &update,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(update, 1, c.body.data(), static_cast<int>(c.body.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_finalize(update);
    sqlite3_close(file);

    const std::string record = "S\3TEXT\3x\3\r\n\r\f\r\n\r";
    EXPECT_EQ(RunExport("", path, "@All", dir.File("all.txt"), dir.File("all.log"), kSeparators),
              kRunFailed)
        << c.why;
    EXPECT_FALSE(std::filesystem::exists(dir.File("all.txt"))) << c.why << ": no partial export";
    std::string log = ReadFile(dir.File("all.log"));
    char text[200];
    LoadStatusText(0, kStatusDocumentCorrupt, text, sizeof text);
    EXPECT_NE(log.find(std::string("ERROR: ") + text), std::string::npos) << c.why << log;

    EXPECT_EQ(
        RunExport("", path, "S = \"x\"", dir.File("some.txt"), dir.File("some.log"), kSeparators),
        c.found_before_damage ? kRunFailed : kRunOk)
        << c.why;
    EXPECT_EQ(ReadFile(dir.File("some.txt")), c.found_before_damage ? "" : record + record)
        << c.why;
  }
}

}  // namespace
}  // namespace rex::testing
