// What the /V=1 summary line adds after its counts: the file that the run
// could not use and why (the system's reason, such as "No such file or
// directory"), and every argument that was ignored because it matched no
// option. The log's own texts stay as they are; these details reach only
// standard error. Exports ReportFileFailure(), ReportIgnoredArguments(),
// WithRunDetails() and ClearRunDetails(). Tested by
// tests/core/run_details_test.cc and through the programs
// (tests/loadrex/verbose_test.cc).
#pragma once

#include <string>
#include <vector>

#include "client/api.h"

namespace rex {

// The errno value for a file that clashes with another file of the run
// (the log, the database), which the system never gives.
inline constexpr int kSameFileAsAnother = -1;

// The file `name` could not be used: `error` is the errno value of the
// failed call (0 when the call left none: the file is then looked at to
// tell a missing file or a folder), or kSameFileAsAnother. Only the first
// report of a run is kept: it is the one that ended it.
void ReportFileFailure(const char* name, int error);
// The same with the reason in words.
void ReportFileFailure(const char* name, const std::string& reason);
// The local database `name` could not be opened with `status`: a missing
// file is "No such file or directory"; a file that could not be opened or
// created gets the system's reason that looking at it and its folder gives
// (a folder of that name, a missing or closed folder), else the status's
// text; any other status its text.
void ReportDatabaseFailure(const char* name, STATUS status);

// The arguments that matched no option, in the order given.
void ReportIgnoredArguments(std::vector<std::string> arguments);

// `line` with the details reported, each after "; " (a line ending in "."
// keeps it at the end):
//   ...; data.txt: No such file or directory; ignored (no such option): /d=x.kvd
std::string WithRunDetails(std::string line);

// Forgets what was reported.
void ClearRunDetails();

}  // namespace rex
