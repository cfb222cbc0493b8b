// A storage failure during an import: the file's sync fails at the second
// commit, in the middle of the run, or at the final commit, which closing
// the database makes. The run ends with one ERROR and result 6 (exit 1),
// the documents of the commits before stay, whole, none after the failure
// is stored, and the /V=1 summary counts the documents kept.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "client/testing/clock.h"
#include "core/progress.h"
#include "core/result_codes.h"
#include "core/usage.h"
#include "loadrex/run_import.h"
#include "tests/client/failing_vfs.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex::testing {
namespace {

const std::uint8_t kSeparators[3] = {12, 3, 124};

// `records` records of two TEXT fields, the first "record N".
std::string Records(int records) {
  std::string text;
  for (int i = 0; i < records; ++i)
    text += "N\3TEXT\3record " + std::to_string(i) + "\3\nM\3TEXT\3" + std::string(40, 'm') +
            "\3\n\f\n";
  return text;
}

// What standard error receives while it lives, kept in a file.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : path_(path), saved_(::dup(STDERR_FILENO)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() { Restore(); }
  std::string Take() {
    Restore();
    return ReadFile(path_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_;
};

TEST(StorageFailure, EndsTheRunAndKeepsWhatWasCommitted) {
  TempDir dir;
  const int kRecords = 25000;  // a commit every 10,000 documents
  WriteFile(dir.File("in.txt"), Records(kRecords));
  // Commits by count only, however slow the machine: none by age.
  client::testing::FreezeClock();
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

// The last commit is the one that closing the database makes, after the
// end of the text: its failure is the run's failure even when nothing was
// committed before (a short import would otherwise lose every record with
// exit 0 and an empty log). /V=1's summary counts what the commits kept,
// not the documents handed over.
TEST(StorageFailure, FailedFinalCommitFailsTheRun) {
  struct {
    int records;
    int failing_sync;  // 1 makes the new file; each commit then syncs once
    std::size_t kept;
  } cases[] = {
      {3, 2, 0}, {15000, 3, 10000},  // a commit every 10,000 documents
  };
  // Commits by count only, however slow the machine: none by age.
  client::testing::FreezeClock();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records");
    TempDir dir;
    WriteFile(dir.File("in.txt"), Records(c.records));
    ImportResult result = kImportOk;
    std::string summary;
    {
      client::test::FailingVfs vfs(c.failing_sync);
      StderrToFile err(dir.File("stderr"));
      StartProgress(Tool::kLoadrex);
      result = RunImport("", dir.File("db.kvd").c_str(), dir.File("in.txt").c_str(),
                         dir.File("run.log").c_str(), kSeparators);
      FinishProgress(true);
      summary = err.Take();
      EXPECT_GE(vfs.syncs(), c.failing_sync);
    }
    EXPECT_EQ(result, kImportFailed);
    std::string log = ReadFile(dir.File("run.log"));
    std::string head = "\r\nERROR: " + StatusText(kStatusIoError) + " \r\n";
    EXPECT_EQ(log.substr(0, head.size()), head) << log;
    EXPECT_EQ(log.find("ERROR", 3), std::string::npos) << log;  // one diagnostic
    std::vector<Document> docs = ReadDocuments(dir.File("db.kvd"));
    ASSERT_EQ(docs.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(docs.back()[0].value, "record " + std::to_string(c.kept - 1));
    }
    std::string want = "loadrex: " + std::to_string(c.records) + " records read, " +
                       std::to_string(c.kept) + " documents stored, 0 warnings, 1 error, ";
    EXPECT_EQ(summary.substr(0, want.size()), want) << summary;
  }
}

}  // namespace
}  // namespace rex::testing
