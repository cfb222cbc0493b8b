// Robustness: damaged interchange files. Valid records are mutated at
// random (bytes flipped, inserted, removed, separators moved) and imported
// in this process. Every run must end with result 0 or 6, never crash (the
// sanitizer build checks every access), and leave a log made only of whole
// diagnostics; a failed run must say why.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "loadrex/run_import.h"
#include "tests/testing/diagnostics.h"
#include "tests/testing/files.h"

namespace rex::testing {
namespace {

const std::uint8_t kSeparators[3] = {12, 3, 124};

const std::string kSeed =
    "Subject\3TEXT\3Hello\nworld\3\r\n"
    "Tags\3TEXT_LIST\3red|green||\3\r\n"
    "Total\3NUMBER\3-12.5e3\3\r\n"
    "Parts\3NUMBER_LIST\3" "1|2|1e999\3\r\n"
    "Sent\3TIME\3" "2026-12-22T12:23:31.25+01:00\3\r\n"
    "Seen\3TIME_LIST\3" "2026-12-22|not a time|2026-01-01 10:00Z\3\r\n"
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

TEST(ImportMutation, DamagedFilesGiveDiagnosticsNeverCrashes) {
  TempDir dir;
  std::mt19937 rng(20261222);
  int failed = 0, succeeded = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    int records = 1 + static_cast<int>(rng() % 3);
    for (int r = 0; r < records; ++r) text += kSeed;
    text = Mutate(text, rng);
    WriteFile(dir.File("in.txt"), text);
    std::string db = dir.File("db" + std::to_string(round % 4) + ".kvd");
    loadrex::ImportResult result = loadrex::RunImport("", db.c_str(), dir.File("in.txt").c_str(),
                                                      dir.File("run.log").c_str(), kSeparators);
    ASSERT_TRUE(result == loadrex::kRunOk || result == loadrex::kRunFailed)
        << static_cast<unsigned>(result);
    std::string log = ReadFile(dir.File("run.log"));
    EXPECT_TRUE(WholeDiagnostics(log)) << log;
    if (result == loadrex::kRunFailed) {
      ++failed;
      EXPECT_NE(log.find("\r\nERROR: "), std::string::npos) << "a failed run says why";
    } else {
      ++succeeded;
    }
  }
  // The mutations reach both outcomes, so both paths were exercised.
  EXPECT_GT(failed, 0);
  EXPECT_GT(succeeded, 0);
}

}  // namespace
}  // namespace rex::testing
