// The exporter's warnings when a formula selects nothing: their texts, one
// per note in the formula's order after any warning of the run itself, and
// a log unchanged where they do not apply (a formula that selects, @All).
#include "dumprex/run_export.h"

#include <gtest/gtest.h>

#include <string>

#include "client/api.h"
#include "core/search_warnings.h"
#include "tests/dumprex/database_builder.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace rex {
namespace {

using testing::Field;
using testing::ReadFile;
using testing::TempDir;
using testing::Warning;

TEST(SearchWarningTexts, NameTheItemAndTheComparison) {
  EXPECT_EQ(NoSuchItemWarning("Prority"), "No document visited has an item called \"Prority\".");
  EXPECT_EQ(NoSuchItemWarning(std::string(255, 'n')),
            "No document visited has an item called \"" + std::string(255, 'n') + "\".");
  EXPECT_EQ(NoSuchItemWarning(std::string(300, 'n')),
            "No document visited has an item called \"" + std::string(255, 'n') + "...\".");
  EXPECT_EQ(KindsNeverMeetWarning(">", 0, kValueKindNumber, kValueKindText),
            "The comparison \">\" at character 1 of the formula met a number and a text in every "
            "document visited; values of different kinds are never equal, less or greater.");
  EXPECT_EQ(KindsNeverMeetWarning("!=", 41, kValueKindTime, kValueKindText),
            "The comparison \"!=\" at character 42 of the formula met a time and a text in every "
            "document visited; values of different kinds are never equal, less or greater.");
}

class SearchWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDatabase(dir_.File("db.kvd"),
                          {{Field("Package", "TEXT", "libc6"), Field("Size", "NUMBER", "12000")},
                           {Field("Package", "TEXT", "vim"), Field("Size", "NUMBER", "3000")}});
  }
  ExportResult Run(const std::string& formula, std::uint8_t record_separator = 12) {
    const std::uint8_t separators[3] = {record_separator, 3, '|'};
    return RunExport("", dir_.File("db.kvd"), formula, dir_.File("out.txt"), dir_.File("out.log"),
                     separators);
  }
  std::string Log() const { return ReadFile(dir_.File("out.log")); }

  TempDir dir_;
};

TEST_F(SearchWarnings, OnePerNoteInTheFormulasOrder) {
  EXPECT_EQ(Run("Size > \"10000\" | Prority = \"required\" | Pakage = \"x\""), kRunOk);
  EXPECT_EQ(Log(), Warning(KindsNeverMeetWarning(">", 0, kValueKindNumber, kValueKindText), 1, 1) +
                       Warning(NoSuchItemWarning("Prority"), 1, 1) +
                       Warning(NoSuchItemWarning("Pakage"), 1, 1));
  EXPECT_EQ(ReadFile(dir_.File("out.txt")), "");
}

// The warning about separators that do not read back comes before the
// search, as before; the notes after it.
TEST_F(SearchWarnings, AfterTheRunsOwnWarnings) {
  EXPECT_EQ(Run("Prority = \"1\"", 3), kRunOk);
  std::string log = Log();
  std::size_t note = log.find(NoSuchItemWarning("Prority"));
  ASSERT_NE(note, std::string::npos) << log;
  EXPECT_NE(log.find("WARNING"), note - std::string("WARNING: ").size());   // not the first
  EXPECT_EQ(log.rfind("WARNING"), note - std::string("WARNING: ").size());  // the last
}

TEST_F(SearchWarnings, NoneWhereTheyDoNotApply) {
  for (const char* formula : {"@All", "Package = \"vim\"", "Prority = \"x\" | Size > 5000",
                              "@Matches(Package; \"lib*\")", "@False", "Size > 99999"}) {
    EXPECT_EQ(Run(formula), kRunOk) << formula;
    EXPECT_EQ(Log(), "") << formula;
  }
}

}  // namespace
}  // namespace rex
