// Setting records aside when the client library refuses, through its fault
// hook and RunImport in this process: a refused item is the record's fault
// and sets it aside; a refused document or database call is the
// database's, and ends the run as it does without /E=.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/testing/fault.h"
#include "loadrex/run_import.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace rex::testing {
namespace {

using client::testing::FailCall;
using client::testing::Op;

constexpr STATUS kRefused = 0x0456;
const std::uint8_t kSeparators[3] = {12, 3, 124};
const std::string kText =
    "a\3TEXT\3one\3\n\f\n"
    "b\3TEXT\3two\3\n\f\n"
    "c\3TEXT\3three\3\n\f\n";

const Document kOne = {{"a", 4, kTypeText, "one"}};
const Document kTwo = {{"b", 4, kTypeText, "two"}};
const Document kThree = {{"c", 4, kTypeText, "three"}};

TEST(RejectsFaultTest, ItemRefusalsAreSetAsideDatabaseRefusalsEndTheRun) {
  const struct {
    const char* id;
    Op op;
    std::string rejects;  // "" : no rejects file
    std::vector<Document> stored;
    ImportResult result;
  } cases[] = {
      {"AppendItem", Op::AppendItem, "b\3TEXT\3two\3\n\f\n", {kOne, kThree}, kImportFailed},
      {"CreateDocument", Op::CreateDocument, "", {kOne}, kImportFailed},
      {"UpdateDocument", Op::UpdateDocument, "", {kOne}, kImportFailed},
      {"CloseDocument", Op::CloseDocument, "", {kOne, kTwo}, kImportFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    WriteFile(dir.File("in.txt"), kText);
    ImportSettings settings;
    settings.rejects_file = dir.File("rejects.txt");
    FailCall(c.op, kRefused, 2);
    ImportResult result = RunImport("", dir.File("db.kvd").c_str(), dir.File("in.txt").c_str(),
                                    dir.File("run.log").c_str(), kSeparators, settings);
    client::testing::ClearFaults();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::filesystem::exists(dir.File("rejects.txt")), !c.rejects.empty());
    if (!c.rejects.empty()) {
      EXPECT_EQ(ReadFile(dir.File("rejects.txt")), c.rejects);
    }
    EXPECT_EQ(ReadDocuments(dir.File("db.kvd")), c.stored);
  }
}

}  // namespace
}  // namespace rex::testing
