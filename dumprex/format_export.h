// The export formats and the item choice of dumprex (docs/formats.md):
// /O=text (the default), /O=jsonl, /O=csv, and /I=Name,Name.
//
// The default run (text, every item) is VELLET_ACTION's alone and does not
// pass through here. Every other run searches with a callback of this file:
// the interchange text with only the chosen items (each written by
// WriteItem, then the record separator line), one JSON line a document, or
// CSV (a first search for the header, then the rows). Failures are met and
// logged as the walker meets them, and end the search the same way
// (walker.h). At the end of a search that ran to its end, each /I= name that
// no selected document held gets one "WARNING".
// Tested by tests/dumprex/formats_test.cc.
#pragma once

#include <string>

#include "client/api.h"

namespace rex {

enum class OutputFormat { kText, kJsonLines, kCsv };

// The settings of /O= and /I= as given.
struct ExportChoice {
  std::string format = "text";
  std::string items;
};

// The format that `value` names, or false for none.
bool ReadOutputFormat(const std::string& value, OutputFormat* format);

// Whether the run is the default one: the interchange text of every item.
bool IsPlainExport(const ExportChoice& choice);

// Logs "ERROR" with "Unknown output format for /O=: ..." and returns false
// when /O= names no format.
bool CheckExportChoice(const ExportChoice& choice);

// Searches `db` with `formula` and writes what the choice asks for; returns
// KVDSearch's STATUS (of the first search that failed).
STATUS SearchInFormat(const ExportChoice& choice, HANDLE db, HANDLE formula);

// The warning for a name that no document held: the formula's text for an
// unknown name.
std::string UnknownItemNameWarning(const std::string& name);

}  // namespace rex
