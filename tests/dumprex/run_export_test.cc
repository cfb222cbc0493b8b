// RunExport in process, with the client library's fault hook: every failure
// path of the run and of the document walker, what each leaves in the log
// (in order, with positions) and in the text file, and the run result; and
// the text file's syncs, through their seam.
#include "dumprex/run_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/testing/fault.h"
#include "core/file_sync.h"
#include "core/log.h"
#include "core/separators.h"
#include "core/text_stream.h"
#include "dumprex/walker.h"
#include "tests/dumprex/database_builder.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex {
namespace {

using client::testing::Op;
using testing::Field;
using testing::Diagnostic;
using testing::ReadFile;
using testing::StatusText;
using testing::TempDir;

// A status that no operation gives by itself; its top bit is set, which the
// log must drop.
constexpr STATUS kInjected = 0x4000 | 0x0107;

const std::string kProblem = "Problem during KVDSearch.";
const std::uint8_t kSeparators[3] = {12, 3, '|'};

// The lines of the two documents that every case exports, and what each
// adds to the position counters (an LF counts one byte and one line).
const std::string kFirstA = "A\3TEXT\3one\3\r\n\r";    // 13 bytes
const std::string kFirstB = "B\3TEXT\3two\3\r\n\r";    // 13 bytes
const std::string kEnd = "\f\r\n\r";                   // 3 bytes
const std::string kSecond = "C\3TEXT\3three\3\r\n\r";  // 15 bytes

// What out.txt holds before each run.
const std::string kEarlier = "an earlier export";

class RunExportFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDatabase(
        dir_.File("db.kvd"),
        {{Field("A", "TEXT", "one"), Field("B", "TEXT", "two")}, {Field("C", "TEXT", "three")}});
    testing::WriteFile(dir_.File("out.txt"), kEarlier);
  }
  void TearDown() override { client::testing::ClearFaults(); }

  ExportResult Run(const std::string& formula = "@All") {
    return RunExport("", dir_.File("db.kvd"), formula, dir_.File("out.txt"), dir_.File("out.log"),
                     kSeparators);
  }
  std::string Text() const { return ReadFile(dir_.File("out.txt")); }
  std::string Log() const { return ReadFile(dir_.File("out.log")); }

  // After a failed run: the text file of an earlier run is as it was, and
  // no new file is left beside it.
  void ExpectEarlierTextKept(const char* why) const {
    EXPECT_EQ(Text(), kEarlier) << why;
    EXPECT_EQ(testing::FolderFiles(dir_.path()).size(), 3u) << why << ": db.kvd, out.txt, out.log";
  }

  TempDir dir_;
};

TEST_F(RunExportFaultTest, CleanRun) {
  EXPECT_EQ(Run(), kRunOk);
  EXPECT_EQ(Text(), kFirstA + kFirstB + kEnd + kSecond + kEnd);
  EXPECT_EQ(Log(), "");
}

TEST_F(RunExportFaultTest, WalkerFailuresEndTheSearch) {
  const std::string failed = StatusText(kInjected);
  struct {
    const char* why;
    Op op;
    int nth;
    long line, byte;  // where the failure is logged, after what was written before it
  } cases[] = {
      {"first document cannot be opened", Op::OpenDocument, 1, 1, 1},
      {"second document cannot be opened", Op::OpenDocument, 2, 4, 30},
      {"item list cannot be started", Op::FirstItem, 1, 1, 1},
      {"item list breaks after one item", Op::NextItem, 1, 2, 14},
      {"item cannot be queried", Op::QueryItem, 2, 2, 14},
      {"document cannot be closed", Op::CloseDocument, 1, 3, 27},
      {"second document cannot be closed", Op::CloseDocument, 2, 5, 45},
  };
  for (const auto& c : cases) {
    client::testing::ClearFaults();
    client::testing::FailCall(c.op, kInjected, c.nth);
    EXPECT_EQ(Run(), kRunFailed) << c.why;
    ExpectEarlierTextKept(c.why);
    EXPECT_EQ(Log(), Diagnostic("ERROR", failed, c.line, c.byte) +
                         Diagnostic("ERROR", kProblem, c.line, c.byte))
        << c.why;
  }
}

TEST_F(RunExportFaultTest, RunFailuresReleaseWhatWasAcquired) {
  const std::string failed = StatusText(kInjected);
  struct {
    const char* why;
    Op op;
    std::string log;
  } cases[] = {
      {"client does not start", Op::InitClient,
       Diagnostic("ERROR", "Unable to initialize Corvane.", 1, 1)},
      // Not a formula error: the status itself is logged.
      {"formula cannot be compiled", Op::CompileFormula, Diagnostic("ERROR", failed, 1, 1)},
      {"path cannot be built", Op::BuildNetPath, Diagnostic("ERROR", failed, 1, 1)},
      {"database cannot be opened", Op::OpenDatabase, Diagnostic("ERROR", failed, 1, 1)},
      // Not logged by the walker: the search's status comes first.
      {"search fails by itself", Op::KVDSearch,
       Diagnostic("ERROR", failed, 1, 1) + Diagnostic("ERROR", kProblem, 1, 1)},
      // Everything was written, but the run failed all the same.
      {"database cannot be closed", Op::CloseDatabase, Diagnostic("ERROR", failed, 6, 48)},
  };
  for (const auto& c : cases) {
    client::testing::ClearFaults();
    client::testing::FailCall(c.op, kInjected);
    EXPECT_EQ(Run(), kRunFailed) << c.why;
    EXPECT_EQ(Log(), c.log) << c.why;
    ExpectEarlierTextKept(c.why);
  }
}

TEST_F(RunExportFaultTest, WalkerReadsTheMatchRecord) {
  // The walker called directly, as the search calls it, with match records
  // made here: only match byte 1 selects, and the identifier is read
  // little-endian from bytes 16 to 19.
  ASSERT_EQ(InitClient(), 0);
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(dir_.File("db.kvd").c_str(), &db), 0);
  SetSeparators(kSeparators);
  ASSERT_EQ(OpenTextFile(dir_.File("walk.txt").c_str(), kModeWrite), kStreamOk);
  ASSERT_EQ(OpenLogFile(dir_.File("walk.log").c_str()), kStreamOk);
  struct {
    std::uint32_t id;
    std::uint8_t match;
    STATUS result;
  } calls[] = {
      {0xDEADBEEF, 0, 0}, {0xDEADBEEF, 2, 0}, {0xDEADBEEF, 0xFF, 0},  // skipped: never opened
      {2, 1, 0},          {1, 1, 0},          {0x01000002, 0, 0},
  };
  for (const auto& c : calls) {
    std::uint8_t record[kMatchRecordSize] = {};
    for (int i = 0; i < 4; ++i)
      record[kMatchRecordIdOffset + i] = static_cast<std::uint8_t>(c.id >> (8 * i));
    record[kMatchRecordMatchOffset] = c.match;
    EXPECT_EQ(VELLET_ACTION(&db, record, 0xFFFFFFFF), c.result) << c.id;
  }
  // An identifier that no document has: its status is logged and returned.
  std::uint8_t record[kMatchRecordSize] = {};
  record[kMatchRecordIdOffset] = 9;
  record[kMatchRecordMatchOffset] = 1;
  STATUS missing = VELLET_ACTION(&db, record, 0);
  EXPECT_NE(missing, 0);
  CloseLogFile();
  EXPECT_EQ(CommitTextFile(), kStreamOk);
  CloseDatabase(db);
  TermClient();
  EXPECT_EQ(ReadFile(dir_.File("walk.txt")), kSecond + kEnd + kFirstA + kFirstB + kEnd);
  EXPECT_EQ(ReadFile(dir_.File("walk.log")), Diagnostic("ERROR", StatusText(missing), 6, 48));
}

TEST_F(RunExportFaultTest, LogThatCannotBeOpenedLeavesNothing) {
  EXPECT_EQ(RunExport("", dir_.File("db.kvd"), "@All", dir_.File("out.txt"),
                      dir_.File("no/such/folder.log"), kSeparators),
            kRunNoLog);
  EXPECT_EQ(Text(), kEarlier);
  EXPECT_EQ(testing::FolderFiles(dir_.path()).size(), 2u) << "db.kvd and out.txt";
}

// The text file's syncs, seen through their seam: each is recorded with
// what the text file's name held at that moment, and the one of `fail_kind`
// fails as a full disk would.
struct SyncRecorder {
  static inline std::string text_path;
  static inline int fail_kind = -1;
  static inline std::vector<std::pair<SyncKind, std::string>> syncs;

  static int Sync(int fd, SyncKind kind) {
    syncs.emplace_back(kind, ReadFile(text_path));
    if (static_cast<int>(kind) == fail_kind) {
      errno = EIO;
      return -1;
    }
    return kind == SyncKind::kData ? ::fdatasync(fd) : ::fsync(fd);
  }
};

TEST_F(RunExportFaultTest, TextFileReachesTheDiskBeforeItTakesTheName) {
  const std::string all = kFirstA + kFirstB + kEnd + kSecond + kEnd;
  const std::string unable = Diagnostic("ERROR", "Unable to write the text file.", 6, 48);
  struct {
    const char* why;
    int fail_kind;
    ExportResult result;
    std::string log;
    std::string text;  // under the name after the run
  } cases[] = {
      // The file is synced while the old one still has the name, then the
      // folder once the new one has it.
      {"no sync fails", -1, kRunOk, "", all},
      {"the file's sync fails", static_cast<int>(SyncKind::kFile), kRunFailed, unable, kEarlier},
      // Renamed already: the new file stays, but the run says it may be lost.
      {"the folder's sync fails", static_cast<int>(SyncKind::kFolder), kRunFailed, unable, all},
  };
  SyncRecorder::text_path = dir_.File("out.txt");
  SetSyncFunction(&SyncRecorder::Sync);
  for (const auto& c : cases) {
    testing::WriteFile(dir_.File("out.txt"), kEarlier);
    SyncRecorder::fail_kind = c.fail_kind;
    SyncRecorder::syncs.clear();
    EXPECT_EQ(Run(), c.result) << c.why;
    EXPECT_EQ(Log(), c.log) << c.why;
    EXPECT_EQ(Text(), c.text) << c.why;
    EXPECT_EQ(testing::FolderFiles(dir_.path()).size(), 3u) << c.why << ": no new file left";
    std::vector<std::pair<SyncKind, std::string>> want = {{SyncKind::kFile, kEarlier}};
    if (c.fail_kind != static_cast<int>(SyncKind::kFile)) want.emplace_back(SyncKind::kFolder, all);
    EXPECT_EQ(SyncRecorder::syncs, want) << c.why;
  }
  SetSyncFunction(nullptr);
}

TEST_F(RunExportFaultTest, FormulaLongerThanItsLengthWordIsRefused) {
  // 65536 + 4 bytes would reach the compiler as the 4 bytes "@All".
  std::string formula = "@All" + std::string(65536, ' ');
  EXPECT_EQ(Run(formula), kRunFailed);
  EXPECT_EQ(Log(), Diagnostic("ERROR", "The selection formula is longer than 65535 bytes.", 1, 1));
  ExpectEarlierTextKept("formula too long");
  // 65535 bytes are passed whole.
  EXPECT_EQ(Run("@All" + std::string(65531, ' ')), kRunOk);
  EXPECT_EQ(Text(), kFirstA + kFirstB + kEnd + kSecond + kEnd);
}

}  // namespace
}  // namespace rex
