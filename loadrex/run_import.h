// The importer's run: acquires the log, the separators, the text file, the
// client library and the database in this order, imports every record, and
// releases them in the order database, client, log, text file.
#pragma once

#include <cstdint>

#include "loadrex/import_settings.h"

namespace rex {

// The run result, a space of its own; the entry point turns it into the
// exit code. The names are brought into the namespace.
enum class ImportResult : std::uint16_t {
  kImportOk = 0,
  kImportFailed = 6,  // the cause is in the log
  kImportNoLog = 8,   // the log cannot be opened
};
using enum ImportResult;

// Imports the text file `textFile` into the database `database` on `server`
// (empty for a local file), logging into `logFile` (created anew).
// `separators` holds the record, field and list separator. Returns
// kImportOk when every record was read and the database closed without
// error, kImportFailed when the run failed after the log was opened,
// kImportNoLog when the log cannot be opened (nothing is then written
// anywhere). Documents written before a failing record stay in the
// database.
// When the client library cannot start, the log holds "Unable to initialize
// Corvane." and nothing is closed (the process end closes the files).
// May be called again in the same process; each call is a complete run.
ImportResult RunImport(const char* server, const char* database, const char* textFile,
                       const char* logFile, const std::uint8_t separators[3]);

// The same run with the opt-in behaviours of `settings` (loadrex/import_settings.h);
// the call above is this one with default settings.
ImportResult RunImport(const char* server, const char* database, const char* textFile,
                       const char* logFile, const std::uint8_t separators[3],
                       const ImportSettings& settings);

}  // namespace rex
