// The record reader of the importer: turns the interchange text file, read
// through core/text_stream.h, into documents of the open database, one per
// record, and reads the three elements of a field.
//
// Result codes (ResultCode, core/result_codes.h): kOk (0) done; kEndOfFile
// (1) end of the text file where a record or field could begin;
// kEndOfRecord (2) record separator at a line start; kFormatError (3)
// format error; kIoError (4) input error; kInterrupted (6) a signal stopped
// the reading (not logged); kClientFailed (90) the client library refused. Every kFormatError,
// kIoError and kClientFailed has been logged (one "ERROR" diagnostic at the text file's position)
// by the function that met it; callers pass it up unchanged.
//
// Module state: the start-of-file flag, which makes the first byte of the
// text file count as the first byte of a line. Tested through the program
// by tests/loadrex/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/api.h"
#include "core/result_codes.h"

namespace rex {

inline constexpr std::size_t kMaxNameLength = 50;
inline constexpr std::size_t kMaxTypeLength = 20;

// Sets the start-of-file flag. Called at the start of every run, before the
// first FindFieldStart.
void ResetStartOfFile();

// What ReadRecord did beside its result.
struct RecordReport {
  bool stored = false;           // a document was handed to UpdateDocument
  bool database_failed = false;  // kClientFailed came from the database, not an item
};

// Reads one record into a new document of `database` and writes it with
// UpdateDocument when the record separator ends it and at least one field
// became an item (*report, when given, tells whether it did). A record
// without items gets the warning "An input record contains no fields." and
// no document; kOk all the same. Returns kEndOfFile when the file ends
// before a record begins, kFormatError ("Unexpected end of file within
// record.") when it ends after an item of the record, kInterrupted when a
// signal stopped the reading (core/interruption.h; nothing logged), else
// the failure code. The record's document is closed on every path, and
// nothing of a record that fails is stored.
ResultCode ReadRecord(HANDLE database, RecordReport* report = nullptr);

// At a record boundary, right after the record separator: the raw offset
// (RawTextOffset, core/text_stream.h) of the end of the separator's line,
// where the record's bytes end: past the line break that follows, when one
// does. The byte after the separator is looked at and pushed back: what is
// read next, and every counter, stays as it was.
std::uint64_t RawOffsetAfterLineEnd();

// After a record failed: reads on to the record separator that stands at
// the start of a line (the one at which the failure was met, when it does)
// and takes it: kOk. kEndOfFile when the file ends first; kIoError for a
// read error (logged); kInterrupted when a signal stopped the reading;
// kFormatError ("The record is too long to set aside; the import ends
// here.") once the raw tap holds more than `most_kept` bytes of the record
// (0: no limit), so that text without a record boundary costs no more memory
// than that.
ResultCode SkipToRecordEnd(std::uint64_t most_kept = 0);

// Skips line breaks (CR or LF) up to the start of the next field, whose first
// byte is pushed back: kOk. kEndOfFile at the end of the file; kEndOfRecord
// for the record separator as the first byte of a line; kFormatError ("Extra
// characters after valid line of input.") for any other byte not preceded
// by a line break; kIoError for a read error.
ResultCode FindFieldStart();

// Read the field name (1..50 bytes) or the type keyword (1..20 bytes) up to
// and including the field separator that ends it, into `buffer` with a NUL.
// Control and white-space bytes (0..32, 127) are refused. kOk, else
// kFormatError or kIoError.
// REQUIRES: buffer of >= 51 (name) or >= 21 (keyword) bytes.
// ReadFieldName also gives the name's length in *length, when asked.
ResultCode ReadFieldName(char* buffer, std::size_t* length = nullptr);
ResultCode ReadFieldType(char* buffer);

// ReadFieldName without its reading in place: the name scanned into
// `buffer` as a name that runs past the buffered bytes is. The same result,
// bytes, position and diagnostics (the fuzz target reader_twins holds it to
// that).
ResultCode ReadFieldNameByScan(char* buffer, std::size_t* length = nullptr);

// Reads the type keyword as ReadFieldType does, with the same diagnostics,
// and gives its type code (core/keywords.h; 0 for none of the eight).
ResultCode ReadFieldTypeCode(std::uint16_t* type);

// Reads the contents up to and including their field separator into
// `buffer` with a NUL: every byte but the two separators, line breaks
// included. Empty contents get the warning "Zero length field."; contents
// past `limit` bytes are cut there with "Field contents too long;
// truncated." and the rest is skipped. `*length`, when given, receives the
// number of bytes stored (a NUL byte in the contents counts as any other).
// kOk, else kFormatError or kIoError.
// REQUIRES: buffer of >= limit + 1 bytes.
ResultCode ReadFieldContents(char* buffer, std::size_t limit, std::size_t* length = nullptr);

// ReadFieldContents with the contents given as a view (no NUL added): of
// the stream's buffer, valid until the next read, when they lie there
// whole; else of `buffer`, into which they were read.
// REQUIRES: buffer of >= limit + 1 bytes.
ResultCode ReadFieldContentsView(char* buffer, std::size_t limit, std::string_view* contents);

}  // namespace rex
