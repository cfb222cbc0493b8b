// Separators with which an exported file cannot be read back: the exact
// warnings, the rule checked against the importer itself (export, import,
// export again, for every combination of the bytes that matter), and the
// warning's place in the exporter's log.
#include "dumprex/separator_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumprex/run_export.h"
#include "loadrex/run_import.h"
#include "tests/dumprex/database_builder.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex {
namespace {

using testing::Diagnostic;
using testing::Field;
using testing::ReadFile;
using testing::TempDir;

const std::string kHead = "The text file will not read back with these separators: ";

TEST(SeparatorCheck, Warnings) {
  struct {
    std::uint8_t separators[3];
    std::string warning;  // without kHead; empty: none
  } cases[] = {
      {{12, 3, 124}, ""},
      {{10, 13, 124}, ""},  // LF and CR where the reader tests the separators first
      {{65, 0, 0}, ""},
      {{0, 3, 0}, ""},  // a list separator 0 cuts the list when it is written: no split
      {{13, 3, 124}, "the record separator 13 is the CR that ends every line."},
      {{3, 3, 124}, "the record and the field separator are both 3."},
      {{26, 3, 124}, "the record separator 26 ends the file for the reader."},
      {{12, 26, 124}, "the field separator 26 ends the file for the reader."},
      {{12, 3, 26}, "the list separator 26 ends the file for the reader."},
      {{69, 3, 124}, "the record separator 69 (E) is in every type keyword."},
      {{12, 69, 69},
       "the field separator 69 (E) is in every type keyword; "
       "the list and the field separator are both 69."},
      {{12, 3, 69}, ""},
      {{12, 3, 3}, "the list and the field separator are both 3."},
      {{12, 3, 12}, "the list and the record separator are both 12."},
      {{13, 13, 13},
       "the record and the field separator are both 13; "
       "the record separator 13 is the CR that ends every line; "
       "the list and the field separator are both 13; "
       "the list and the record separator are both 13."},
      {{26, 26, 26},
       "the record and the field separator are both 26; "
       "the record separator 26 ends the file for the reader; "
       "the field separator 26 ends the file for the reader; "
       "the list separator 26 ends the file for the reader; "
       "the list and the field separator are both 26; "
       "the list and the record separator are both 26."},
      {{5, 5, 5},
       "the record and the field separator are both 5; "
       "the list and the field separator are both 5; "
       "the list and the record separator are both 5."},
  };
  for (const auto& c : cases) {
    std::string expected = c.warning.empty() ? "" : kHead + c.warning;
    EXPECT_EQ(UnreadableSeparators(c.separators), expected)
        << int(c.separators[0]) << " " << int(c.separators[1]) << " " << int(c.separators[2]);
  }
}

// The rule is what the importer does: with every combination of the bytes
// that matter, a file of clean documents reads back (the import succeeds
// silently and its export is the same file) exactly when there is no
// warning, and the warning stands first in the exporter's log.
TEST(SeparatorCheck, WarnedExactlyWhenTheFileDoesNotReadBack) {
  TempDir dir;
  std::string db = dir.File("in.kvd");
  testing::MakeDatabase(db, {{Field("Subject", "TEXT", "Hello"),
                              Field("Tags", "TEXT_LIST", "ab|cd"), Field("N", "NUMBER", "12")},
                             {Field("Subject", "TEXT", "World")}});
  const std::uint8_t bytes[] = {0, 3, 10, 12, 13, 26, 69, 124};
  for (std::uint8_t record : bytes) {
    for (std::uint8_t field : bytes) {
      for (std::uint8_t list : bytes) {
        const std::uint8_t separators[3] = {record, field, list};
        std::string which =
            std::to_string(record) + " " + std::to_string(field) + " " + std::to_string(list);
        std::string first = dir.File("first.txt"), second = dir.File("second.txt");
        std::string copy = dir.File("copy.kvd");
        std::filesystem::remove(copy);
        ASSERT_EQ(RunExport("", db, "@All", first, dir.File("first.log"), separators), kRunOk);
        ImportResult imported =
            RunImport("", copy.c_str(), first.c_str(), dir.File("import.log").c_str(), separators);
        bool reads_back = imported == kImportOk && ReadFile(dir.File("import.log")).empty();
        if (reads_back) {
          ASSERT_EQ(RunExport("", copy, "@All", second, dir.File("second.log"), separators),
                    kRunOk);
          reads_back = ReadFile(first) == ReadFile(second);
        }
        std::string warning = UnreadableSeparators(separators);
        EXPECT_EQ(reads_back, warning.empty()) << which;
        std::string log = ReadFile(dir.File("first.log"));
        if (!warning.empty()) {
          std::string entry = Diagnostic("WARNING", warning, 1, 1);
          EXPECT_EQ(log.substr(0, entry.size()), entry) << which;
          EXPECT_EQ(log.find(entry, 1), std::string::npos) << which;  // only once
        } else {
          EXPECT_EQ(log.find(kHead), std::string::npos) << which;
        }
      }
    }
  }
}

}  // namespace
}  // namespace rex
