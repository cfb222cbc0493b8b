// The exporter's run driver: one search of one database, every selected
// document written to the text file.
//
// Resources are acquired in the order log, separators, text file, client,
// compiled formula, database, and released in the order formula, database,
// client, log, text file, each only if it was acquired. Every diagnostic of
// the run itself has the severity "ERROR" but one: separators with which the
// file cannot be read back (separator_check.h) get one "WARNING" before the
// first record, and a search that visited documents and selected none gets
// one "WARNING" after the search for each thing it found that explains why
// (search_warnings.h). A failed search whose cause the walker has not logged gets
// the search's status first, then "Problem during KVDSearch.". A search that
// a signal stopped gets "The export was interrupted by SIGTERM." (the
// signal's name) in place of both, and one that the reader of a pipe ended
// by closing it "The reader of the text file closed it before the export
// ended.".
//
// The text file is written as an output file (core/output_file.h): a
// regular file only takes its name, replacing the old file, when the run
// succeeds; after any failure the file of that name is as it was before the
// run. A pipe or device is written in place.
//
// Run results (ExportResult):
//   kRunOk (0)      the search ran to its end, the database closed without
//                   error, no signal came, and the text file reached the
//                   disk under its name;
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
