// Failures of the client library during a run, through its test-only fault
// hook and RunImport in this process: each is logged once, where it is met,
// and ends the run with result 6 (or, for a time text, only warns). Also the
// input-error messages of the field readers.
#include "client/testing/fault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/result_codes.h"
#include "core/separators.h"
#include "core/text_stream.h"
#include "loadrex/record_reader.h"
#include "loadrex/run_import.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex::testing {
namespace {

using client::testing::FailCall;
using client::testing::Op;

constexpr STATUS kRefused = 0x0456;
const std::uint8_t kSeparators[3] = {12, 3, 124};

// Three records; the second has a TEXT_LIST and a TIME field.
const std::string kText =
    "a\3TEXT\3one\3\n\f\n"   // bytes 1..14: record separator at 13 (line 2)
    "b\3TEXT_LIST\3x|y\3\n"  // 15..31: contents end at 30 (line 3)
    "c\3TIME\3"
    "2024-01-15\3\n\f\n"       // 32..52: contents end at 49, separator at 51
    "d\3TEXT\3three\3\n\f\n";  // 53..68: the file ends on line 8

class FaultTest : public ::testing::Test {
 protected:
  void TearDown() override { client::testing::ClearFaults(); }

  ImportResult Run(const std::string& server = "") {
    WriteFile(dir_.File("in.txt"), kText);
    ImportResult result =
        RunImport(server.c_str(), dir_.File("db.kvd").c_str(), dir_.File("in.txt").c_str(),
                  dir_.File("run.log").c_str(), kSeparators);
    client::testing::ClearFaults();
    return result;
  }
  std::string Log() { return ReadFile(dir_.File("run.log")); }
  std::vector<Document> Stored() { return ReadDocuments(dir_.File("db.kvd")); }

  TempDir dir_;
};

const Document kFirst = {{"a", 4, kTypeText, "one"}};
const Document kThird = {{"d", 4, kTypeText, "three"}};

TEST_F(FaultTest, CleanRun) {
  EXPECT_EQ(Run(), kImportOk);
  EXPECT_EQ(Log(), "");
  std::vector<Document> docs = Stored();
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0], kFirst);
  EXPECT_EQ(docs[2], kThird);
  // RunImport may run again in the same process: a second, complete run.
  EXPECT_EQ(Run(), kImportOk);
  EXPECT_EQ(Stored().size(), 6u);
}

TEST_F(FaultTest, LibraryFailuresEndTheRun) {
  const std::string error = StatusText(kRefused);
  struct {
    const char* id;
    Op op;
    int nth;
    std::string log;
    std::size_t stored;  // documents kept: the first `stored` records
  } cases[] = {
      // The second AppendItem is the TEXT_LIST of the second record.
      {"AppendItem", Op::AppendItem, 2, Error(error, 3, 31), 1},
      {"AppendItem in the first record", Op::AppendItem, 1, Error(error, 1, 12), 0},
      {"CreateTextList", Op::CreateTextList, 1, Error(error, 3, 31), 1},
      {"AddTextListEntry", Op::AddTextListEntry, 2, Error(error, 3, 31), 1},
      {"CreateDocument", Op::CreateDocument, 2, Error(error, 2, 14), 1},
      {"UpdateDocument", Op::UpdateDocument, 2, Error(error, 5, 52), 1},
      {"CloseDocument after the record separator", Op::CloseDocument, 1, Error(error, 2, 14), 1},
      {"CloseDatabase after the last record", Op::CloseDatabase, 1, Error(error, 8, 69), 3},
      {"BuildNetPath", Op::BuildNetPath, 1, Error(error, 1, 1), 0},
      {"OpenDatabase", Op::OpenDatabase, 1, Error(error, 1, 1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::filesystem::remove(dir_.File("db.kvd"));
    FailCall(c.op, kRefused, c.nth);
    EXPECT_EQ(Run(), kImportFailed);
    EXPECT_EQ(Log(), c.log);
    if (c.op == Op::BuildNetPath || c.op == Op::OpenDatabase) {
      EXPECT_FALSE(std::filesystem::exists(dir_.File("db.kvd")));
      continue;
    }
    std::vector<Document> docs = Stored();
    ASSERT_EQ(docs.size(), c.stored);
    if (c.stored > 0) {
      EXPECT_EQ(docs[0], kFirst);
    }
  }
}

TEST_F(FaultTest, RefusedTimeOnlyWarns) {
  FailCall(Op::TextToTime, kRefused, 1);
  EXPECT_EQ(Run(), kImportOk);
  EXPECT_EQ(Log(), Warning(StatusText(kRefused), 4, 50));
  std::vector<Document> docs = Stored();
  ASSERT_EQ(docs.size(), 3u);
  TimeValue none{};
  SetTimeConstant(0, &none);
  ASSERT_EQ(docs[1].size(), 2u);
  EXPECT_EQ(docs[1][1],
            (Item{"c", 4, kTypeTime, std::string(reinterpret_cast<const char*>(none.bytes), 8)}));
}

// The client cannot start: one diagnostic (its message ends with a line
// feed), nothing else is called, and the log is on disk although it was not
// closed.
TEST_F(FaultTest, ClientCannotStart) {
  FailCall(Op::InitClient, kRefused, 1);
  EXPECT_EQ(Run(), kImportFailed);
  EXPECT_EQ(Log(), Error("Unable to initialize Corvane.\n", 1, 1));
  EXPECT_EQ(
      Log(),
      "\r\nERROR: Unable to initialize Corvane.\r\n \r\nNear line number 1, byte number 1.\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("db.kvd")));
}

// The input-error message of each reader, on a text file that opens but
// cannot be read (its first read fails with EIO).
TEST_F(FaultTest, InputErrorsOfTheReaders) {
  SetSeparators(kSeparators);
  struct {
    const char* message;
    ResultCode (*read)();
  } cases[] = {
      {"I/O error while looking for start of field.", [] { return FindFieldStart(); }},
      {"I/O error reading field name.",
       [] {
         char b[51];
         return ReadFieldName(b);
       }},
      {"I/O error reading field type.",
       [] {
         char b[21];
         return ReadFieldType(b);
       }},
      {"I/O error reading field contents.",
       [] {
         char b[11];
         return ReadFieldContents(b, 10);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(OpenLogFile(dir_.File("run.log").c_str()), kStreamOk);
    ASSERT_EQ(OpenTextFile("/proc/self/mem", kModeRead), kStreamOk);
    ResetStartOfFile();
    EXPECT_EQ(c.read(), kIoError);
    CloseLogFile();
    CloseTextFile();
    EXPECT_EQ(Log(), Error(c.message, 1, 1));
  }
}

}  // namespace
}  // namespace rex::testing
