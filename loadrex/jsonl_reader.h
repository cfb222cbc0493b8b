// The JSON Lines reader of loadrex /P=jsonl (docs/formats.md): each line of
// the text file one record, read with the simdjson library. A line that is
// empty or blank is passed over; one that is no JSON object, not valid JSON
// (UTF-8 included) or longer than kMaxJsonLine bytes is a format error of
// the record. Each key of the object is an item (core/json/json_text.h has
// the keys), each value stored as its type (strings TEXT, numbers NUMBER,
// arrays of strings TEXT_LIST, of numbers NUMBER_LIST, of $time forms
// TIME_LIST, and the typed forms); a value of no type is one "WARNING" for
// its field, which is not stored, and the record goes on.
//
// Every diagnostic of a line is stamped with the line's number and the byte
// number of its first byte.
// Tested by tests/loadrex/jsonl_reader_test.cc and the round trip of fuzz/.
#pragma once

#include <cstddef>
#include <string>

#include "client/api.h"
#include "core/result_codes.h"
#include "loadrex/record_reader.h"

namespace rex {

inline constexpr std::size_t kMaxJsonLine = 64 * 1024 * 1024;

// Reads the next record (line) into a new document of `database`, written
// with UpdateDocument when at least one of its fields became an item (else
// the warning "An input record contains no fields." and no document; kOk
// all the same); *report, when given, tells whether it was and whether a
// failure came from the database. Returns kEndOfFile when no line is left,
// kInterrupted when a signal stopped the reading inside a line (not
// logged), kFormatError for a line that is refused, kIoError for a read
// error, kClientFailed when the library refused; each logged. The line has
// been read whole on every path but kInterrupted, and the document is
// closed on every path.
ResultCode ReadJsonRecord(HANDLE database, RecordReport* report = nullptr);

// Appends the items of the JSON object `line` (one line, without its LF,
// held with simdjson::SIMDJSON_PADDING bytes of capacity behind its end)
// to the open document `document`; *items counts those stored. The same
// results and diagnostics as ReadJsonRecord.
ResultCode AppendJsonItems(HANDLE document, const std::string& line, std::size_t* items);

}  // namespace rex
