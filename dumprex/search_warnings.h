// The exporter's warnings after a search that selected no document: one
// "WARNING" for each note that the search left with its formula (client/api.h,
// GetSearchNote), in the order of the formula. Exports LogSearchWarnings().
// Tested by tests/dumprex/search_warnings_test.cc.
#pragma once

#include "client/api.h"

namespace rex {

// Logs the notes of the last search with `formula`; nothing when it has
// none (a search that selected a document, or visited none).
void LogSearchWarnings(HANDLE formula);

}  // namespace rex
