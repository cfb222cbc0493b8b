// The texts of the /V=1 report: progress lines and summary lines for both
// tools, with and without a known total, singular and plural.
#include "core/progress_line.h"

#include <gtest/gtest.h>

namespace rex {
namespace {

ProgressCounts Import(std::uint64_t records, std::uint64_t stored, std::int64_t read,
                      std::int64_t total) {
  ProgressCounts c;
  c.records = records;
  c.stored = stored;
  c.bytes_read = read;
  c.bytes_total = total;
  return c;
}

ProgressCounts Export(std::uint64_t visited, std::uint64_t selected, std::uint64_t exported) {
  ProgressCounts c;
  c.visited = visited;
  c.selected = selected;
  c.exported = exported;
  return c;
}

constexpr std::int64_t kMiB = 1024 * 1024;

TEST(ProgressLine, ShowsWhatIsKnown) {
  struct Case {
    Tool tool;
    ProgressCounts counts;
    double seconds;
    const char* line;
  } cases[] = {
      // A quarter read in 10 s: 30 s left.
      {Tool::kLoadrex, Import(25000, 25000, 40 * kMiB, 160 * kMiB), 10,
       "loadrex: 40.0 of 160.0 MiB (25%), 25000 records, 2500 records/s, 0:30 left"},
      {Tool::kLoadrex, Import(1, 1, kMiB, 100 * kMiB), 100,
       "loadrex: 1.0 of 100.0 MiB (1%), 1 record, 0 records/s, 2:45:00 left"},
      {Tool::kLoadrex, Import(7, 7, 160 * kMiB, 160 * kMiB), 2,
       "loadrex: 160.0 of 160.0 MiB (100%), 7 records, 3 records/s, 0:00 left"},
      // A pipe: no total, so no share and no time left.
      {Tool::kLoadrex, Import(300, 300, 3 * kMiB / 2, -1), 3,
       "loadrex: 1.5 MiB, 300 records, 100 records/s"},
      // A file that grew past its size at the open.
      {Tool::kLoadrex, Import(5, 5, 2 * kMiB, kMiB), 1, "loadrex: 2.0 MiB, 5 records, 5 records/s"},
      {Tool::kLoadrex, Import(0, 0, 0, 0), 0,
       "loadrex: 0.0 of 0.0 MiB (100%), 0 records, 0 records/s"},
      {Tool::kDumprex, Export(15360, 1200, 1199), 0.3,
       "dumprex: 15360 documents visited, 1200 selected, 51200 documents/s"},
      {Tool::kDumprex, Export(1, 0, 0), 0,
       "dumprex: 1 document visited, 0 selected, 0 documents/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressLine(c.tool, c.counts, c.seconds), c.line);
}

TEST(ProgressLine, Summaries) {
  EXPECT_EQ(SummaryLine(Tool::kLoadrex, Import(3, 2, 10, 10), 1, 0, 0.014),
            "loadrex: 3 records read, 2 documents stored, 1 warning, 0 errors, 0.01 s");
  EXPECT_EQ(SummaryLine(Tool::kLoadrex, Import(1, 1, 0, 0), 2, 1, 62.5),
            "loadrex: 1 record read, 1 document stored, 2 warnings, 1 error, 62.50 s");
  EXPECT_EQ(SummaryLine(Tool::kDumprex, Export(5, 3, 3), 0, 0, 0),
            "dumprex: 5 documents visited, 3 documents exported, 0 warnings, 0 errors, 0.00 s");
  EXPECT_EQ(NoLogSummaryLine(Tool::kDumprex),
            "dumprex: the log file cannot be opened; nothing was done.");
}

}  // namespace
}  // namespace rex
