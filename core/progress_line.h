// The texts of the /V=1 report: the progress line and the summary line.
//
//   loadrex: 12.3 of 160.4 MiB (7%), 15360 records, 51200 records/s, 0:12 left
//   loadrex: 12.3 MiB, 15360 records, 51200 records/s      (total unknown)
//   dumprex: 15360 documents visited, 1200 selected, 51200 documents/s
//   loadrex: 3 records read, 3 documents stored, 1 warning, 0 errors, 0.01 s
//   dumprex: 5 documents visited, 3 documents exported, 0 warnings, 0 errors, 0.02 s
//   loadrex: the log file cannot be opened; nothing was done.
// Tested by tests/core/progress_test.cc.
#pragma once

#include <cstdint>
#include <string>

#include "core/usage.h"

namespace rex {

struct ProgressCounts {
  std::uint64_t records = 0;      // loadrex: records read
  std::uint64_t stored = 0;       // loadrex: documents stored
  std::uint64_t visited = 0;      // dumprex: documents visited by the search
  std::uint64_t selected = 0;     // dumprex: of those, selected by the formula
  std::uint64_t exported = 0;     // dumprex: documents written to the text file
  std::int64_t bytes_read = -1;   // loadrex: of the text file; -1 unknown
  std::int64_t bytes_total = -1;  // loadrex: size of the text file; -1 unknown
};

// The progress line after `seconds` of the run (no line break).
std::string ProgressLine(Tool tool, const ProgressCounts& counts, double seconds);

// The summary line (no line break).
std::string SummaryLine(Tool tool, const ProgressCounts& counts, std::uint32_t warnings,
                        std::uint32_t errors, double seconds);

// The summary of a run that could not open its log.
std::string NoLogSummaryLine(Tool tool);

}  // namespace rex
