// The diagnostics log: one file per run, created anew, holding one
// diagnostic per event in the form
//   "\n%s: %s \nNear line number %ld, byte number %ld.\n"
// (severity word, message, then the text file's line and byte counters), with
// every LF written as CR LF. Each diagnostic is handed to the system as soon
// as it is made, so the log is complete even when the process ends without
// CloseLogFile. Tested by tests/core/log_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/api.h"
#include "core/file_identity.h"
#include "core/result_codes.h"

namespace rex {

// Creates the log file empty (an existing file is emptied). With `files`,
// the file opened is checked as file `index` of the run before it is
// emptied (OpenToOverwrite). kStreamOk, or kStreamIoError when it cannot be
// opened or may not be emptied. A log still open is closed first.
StreamResult OpenLogFile(const char* name, const RunFiles* files = nullptr, std::size_t index = 0);

void CloseLogFile();

// The open log's file descriptor, or -1: for a signal handler's last words,
// which it writes itself (core/interruption.h).
int LogFileDescriptor();

// Writes one diagnostic with the severity word ("ERROR" or "WARNING").
// Nothing happens while no log is open.
void LogMessage(const char* severity, const char* message);

// Stamps every diagnostic from now on with this line and byte number in
// place of the text file's counters, until ClearLogPosition (for a reader
// that reads a whole line before it looks at its parts).
void SetLogPosition(std::int32_t line, std::int32_t byte);
void ClearLogPosition();

// Writes one "WARNING" about a field: the message is `before`, the field's
// name and `after`, run together.
void LogFieldWarning(const char* before, const char* name, const char* after);

// Writes one diagnostic whose message is the client library's text of
// STATUS (its two top bits dropped).
void LogStatus(const char* severity, STATUS status);

// The diagnostics with the severity "WARNING" and "ERROR" written since the
// log was last opened (for the run's summary).
std::uint32_t LoggedWarnings();
std::uint32_t LoggedErrors();

}  // namespace rex
