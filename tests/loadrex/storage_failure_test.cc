// A storage failure in the middle of an import (the file's sync fails at
// the second commit): the run ends with one ERROR and result 6 (exit 1),
// the documents of the first commit stay, whole, and none after the
// failure is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/result_codes.h"
#include "loadrex/run_import.h"
#include "tests/client/failing_vfs.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex::testing {
namespace {

const std::uint8_t kSeparators[3] = {12, 3, 124};

TEST(StorageFailure, EndsTheRunAndKeepsWhatWasCommitted) {
  TempDir dir;
  const int kRecords = 25000;  // a commit every 10,000 documents
  std::string text;
  for (int i = 0; i < kRecords; ++i)
    text += "N\3TEXT\3record " + std::to_string(i) + "\3\nM\3TEXT\3" + std::string(40, 'm') +
            "\3\n\f\n";
  WriteFile(dir.File("in.txt"), text);
  ImportResult result = kImportOk;
  {
    // Sync 1 makes the new file, 2 is the first commit, 3 the second.
    client::test::FailingVfs vfs(3);
    result = RunImport("", dir.File("db.kvd").c_str(), dir.File("in.txt").c_str(),
                       dir.File("run.log").c_str(), kSeparators);
    EXPECT_GE(vfs.syncs(), 3);
  }
  EXPECT_EQ(result, kImportFailed);
  std::string log = ReadFile(dir.File("run.log"));
  std::string head = "\r\nERROR: " + StatusText(kStatusIoError) + " \r\nNear line number ";
  EXPECT_EQ(log.substr(0, head.size()), head) << log;
  EXPECT_EQ(log.find("ERROR", 3), std::string::npos) << log;  // one diagnostic
  std::vector<Document> docs = ReadDocuments(dir.File("db.kvd"));
  ASSERT_EQ(docs.size(), 10000u);
  for (int i = 0; i < 10000; i += 999) {
    ASSERT_EQ(docs[i].size(), 2u);
    EXPECT_EQ(docs[i][0].value, "record " + std::to_string(i));
  }
}

}  // namespace
}  // namespace rex::testing
