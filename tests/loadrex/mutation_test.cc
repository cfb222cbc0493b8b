// Seeded random mutations of interchange files. Valid records are mutated
// (bytes flipped, inserted, removed, runs copied) from a fixed seed and
// imported in this process; a failure names the seed and the round, so that
// the case can be made again. Every run must:
//   - end with result 0 or 6, never crash (the sanitizer build checks every
//     access) and never hang;
//   - leave a log made only of whole diagnostics, in which a failed run has
//     exactly one ERROR, the last entry (the run stops at it), and a
//     successful one none;
//   - have stored only what the format can carry: the stored documents,
//     exported, import again without error into the same documents and
//     export again to the same bytes. A value the reader corrupted (a
//     separator, a truncated list, a stray byte kept) breaks that.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "dumprex/run_export.h"
#include "loadrex/run_import.h"
#include "tests/testing/diagnostics.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/result_codes.h"

namespace rex::testing {
namespace {

const std::uint8_t kSeparators[3] = {12, 3, 124};

const std::string kRecord =
    "Subject\3TEXT\3Hello\nworld\3\r\n"
    "Tags\3TEXT_LIST\3red|green||\3\r\n"
    "Total\3NUMBER\3-12.5e3\3\r\n"
    "Parts\3NUMBER_LIST\3"
    "1|2|1e999\3\r\n"
    "Sent\3TIME\3"
    "2026-12-22T12:23:31.25+01:00\3\r\n"
    "Seen\3TIME_LIST\3"
    "2026-12-22|not a time|2026-01-01 10:00Z\3\r\n"
    "Body\3RICH_TEXT\3line one\r\nline two\3\r\n"
    "Owner\3USER_ID\3CN=Someone/O=Org\3\r\n"
    "Blob\3MEMO\3skipped\3\r\n"
    "\f\r\n";

std::string Mutate(std::string text, std::mt19937& rng) {
  const char kInteresting[] = {'\3', '\f', '\r', '\n', '|', '\0', '\x1A', ' ', '\xFF', 'x'};
  int edits = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    std::size_t at = rng() % text.size();
    char c = (rng() % 2 != 0) ? kInteresting[rng() % sizeof kInteresting]
                              : static_cast<char>(rng() % 256);
    switch (rng() % 4) {
      case 0: text[at] = c; break;
      case 1: text.insert(at, 1, c); break;
      case 2: text.erase(at, 1 + rng() % 8); break;
      default: text.insert(at, text.substr(rng() % text.size(), rng() % 200)); break;
    }
  }
  return text;
}

// How many ERROR diagnostics a log holds, and whether the last diagnostic
// is one. Only for logs that WholeDiagnostics accepts.
struct LogCounts {
  int errors = 0;
  bool last_is_error = false;
};
LogCounts CountDiagnostics(const std::string& log) {
  LogCounts counts;
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) {
    if (log.compare(at + 2, 7, "ERROR: ") == 0) {
      ++counts.errors;
      counts.last_is_error = true;
    } else if (log.compare(at + 2, 9, "WARNING: ") == 0) {
      counts.last_is_error = false;
    }
  }
  return counts;
}

// Exports every document of the database at `db` into `text`; adds a
// failure and gives "" when the export fails.
std::string Export(const std::string& db, const std::string& text, const std::string& log) {
  rex::ExportResult result = rex::RunExport("", db, "@All", text, log, kSeparators);
  EXPECT_EQ(result, rex::kRunOk) << ReadFile(log);
  return result == rex::kRunOk ? ReadFile(text) : std::string();
}

TEST(SeededMutation, DamagedImportsStopAtOneErrorAndStoreWhatExportsBack) {
  constexpr std::uint32_t kSeed = 20261222;
  constexpr int kRounds = 300;
  TempDir dir;
  std::mt19937 rng(kSeed);
  int failed = 0, succeeded = 0, stored_some = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", round " + std::to_string(round) + " of " +
                 std::to_string(kRounds));
    std::string text;
    int records = 1 + static_cast<int>(rng() % 3);
    for (int r = 0; r < records; ++r) text += kRecord;
    text = Mutate(text, rng);
    WriteFile(dir.File("in.txt"), text);
    std::string db = dir.File("db.kvd"), again = dir.File("again.kvd");
    std::filesystem::remove(db);
    std::filesystem::remove(again);
    ImportResult result = RunImport("", db.c_str(), dir.File("in.txt").c_str(),
                                    dir.File("run.log").c_str(), kSeparators);
    ASSERT_TRUE(result == kImportOk || result == kImportFailed) << static_cast<unsigned>(result);
    std::string log = ReadFile(dir.File("run.log"));
    ASSERT_TRUE(WholeDiagnostics(log)) << log;
    LogCounts counts = CountDiagnostics(log);
    if (result == kImportFailed) {
      ++failed;
      EXPECT_EQ(counts.errors, 1) << log;
      EXPECT_TRUE(counts.last_is_error) << "the run goes on after its error:" << log;
    } else {
      ++succeeded;
      EXPECT_EQ(counts.errors, 0) << log;
    }

    std::vector<Document> stored = ReadDocuments(db);
    if (!stored.empty()) ++stored_some;
    std::string exported = Export(db, dir.File("out.txt"), dir.File("out.log"));
    if (stored.empty()) {
      EXPECT_EQ(exported, "");
      continue;
    }
    WriteFile(dir.File("back.txt"), exported);
    EXPECT_EQ(RunImport("", again.c_str(), dir.File("back.txt").c_str(),
                        dir.File("back.log").c_str(), kSeparators),
              kImportOk)
        << "the export does not import: " << ReadFile(dir.File("back.log"));
    EXPECT_EQ(ReadDocuments(again), stored) << "input:\n" << text;
    EXPECT_EQ(Export(again, dir.File("out2.txt"), dir.File("out2.log")), exported);
    if (::testing::Test::HasFailure()) break;  // one case is enough to read
  }
  // The mutations reach both outcomes, and stores, so every path was taken.
  EXPECT_GT(failed, 0);
  EXPECT_GT(succeeded, 0);
  EXPECT_GT(stored_some, kRounds / 4);
}

}  // namespace
}  // namespace rex::testing
