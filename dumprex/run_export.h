// The exporter's run driver: one search of one database, every selected
// document written to the text file.
//
// Resources are acquired in the order log, separators, text file, client,
// compiled formula, database, and released in the order formula, database,
// client, log, text file, each only if it was acquired. Every diagnostic of
// the run itself has the severity "ERROR" but one: separators with which the
// file cannot be read back (separator_check.h) get one "WARNING" before the
// first record. A failed search whose cause the walker has not logged gets
// the search's status first, then "Problem during KVDSearch.". The text file
// is never removed: what was written before a failure stays.
//
// Run results (ExportResult):
//   kRunOk (0)      the search ran to its end, the text file reached the
//                   disk and the database closed without error;
//   kRunFailed (7)  the run failed after the log was opened; the cause is
//                   in the log;
//   kRunNoLog (8)   the log file cannot be opened; nothing is written
//                   anywhere.
// Tested by tests/dumprex/.
#pragma once

#include <cstdint>
#include <string>

#include "dumprex/format_export.h"

namespace rex {

// A space of its own; the entry point turns it into the exit code. The
// names are brought into the namespace.
enum class ExportResult : std::uint16_t {
  kRunOk = 0,
  kRunFailed = 7,
  kRunNoLog = 8,
};
using enum ExportResult;

// Exports the documents of database `database` on server `server` (empty:
// the local file) that `formula` selects into the text file `text_file`,
// logging into `log_file`. `separators` holds the record, field and list
// separators, in that order. `choice` is the format and the items of /O=
// and /I= (format_export.h); a /O= that names no format ends the run once
// the log is open.
ExportResult RunExport(const std::string& server, const std::string& database,
                       const std::string& formula, const std::string& text_file,
                       const std::string& log_file, const std::uint8_t separators[3],
                       const ExportChoice& choice = {});

}  // namespace rex
