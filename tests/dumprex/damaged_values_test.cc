// Robustness: items whose values are random bytes, for every type the
// exporter knows and a few it does not. The export must go through (result
// 0), render what it can without reading past any value (the sanitizer build
// checks every access), and log only whole warnings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "client/api.h"
#include "dumprex/run_export.h"
#include "tests/testing/diagnostics.h"
#include "tests/testing/files.h"

namespace rex::testing {
namespace {

const std::uint8_t kSeparators[3] = {12, 3, 124};

TEST(ExportDamagedValues, RandomValueBytesAreExportedSafely) {
  TempDir dir;
  std::string path = dir.File("d.kvd");
  const std::uint16_t kTypes[] = {kTypeText,     kTypeTextList, kTypeNumber, kTypeNumberList,
                                  kTypeTime,     kTypeTimeList, kTypeRichText, kTypeUserId,
                                  0x0002,        0x0302,        0x7FFF};
  std::mt19937 rng(2212);
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  for (int d = 0; d < 60; ++d) {
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db, &doc), 0);
    for (std::uint16_t type : kTypes) {
      // Short values, values of a plausible shape's size, and long ones.
      std::size_t size = rng() % 3 == 0 ? rng() % 12 : (rng() % 2 == 0 ? 84 + rng() % 40 : rng() % 3000);
      std::vector<std::uint8_t> value(size);
      for (auto& b : value) b = static_cast<std::uint8_t>(rng());
      if (size >= 2 && rng() % 2 == 0) value[0] = static_cast<std::uint8_t>(rng() % 4), value[1] = 0;
      std::string name = "F" + std::to_string(type);
      ASSERT_EQ(AppendItem(doc, 4, name.c_str(), static_cast<std::uint16_t>(name.size()), type,
                           value.data(), static_cast<std::uint32_t>(value.size())),
                0);
    }
    ASSERT_EQ(UpdateDocument(doc, 0), 0);
    ASSERT_EQ(CloseDocument(doc), 0);
  }
  ASSERT_EQ(CloseDatabase(db), 0);

  std::uint16_t result = RunExport("", path, "@All", dir.File("out.txt"), dir.File("out.log"),
                                   kSeparators);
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

}  // namespace
}  // namespace rex::testing
