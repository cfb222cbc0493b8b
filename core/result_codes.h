// The 16-bit result codes of the conversion core and the importer, and the
// results of the two streams (the text file and the log).
//
// Each code space is a type of its own, so that a result of one space is
// never taken for one of another, nor for a literal number: the reading
// operations share ResultCode, the stream operations StreamResult. The
// enumerators are brought into the namespace (`using enum`), so they read
// as plain names: kOk, kFormatError, kStreamIoError. The numbers are those
// of the operations' contracts. The text scans (core/text_scan.h), the run
// drivers (loadrex/run_import.h, dumprex/run_export.h) and the client
// library (STATUS, client/api.h) have their own.
#pragma once

#include <cstdint>

namespace rex {

// The record reader, the field dispatch and the item encoders. Every code
// but kOk ends the record; kFieldSkipped only ends the field.
enum class ResultCode : std::uint16_t {
  kOk = 0,
  kEndOfFile = 1,      // end of the text file where a record or field could begin
  kEndOfRecord = 2,    // record separator at a line start
  kFormatError = 3,    // already logged
  kIoError = 4,        // a file cannot be opened or read; already logged
  kFieldSkipped = 5,   // unsupported type, field read and dropped
  kInterrupted = 6,    // a signal stopped the reading (core/interruption.h); not logged
  kClientFailed = 90,  // the client library refused; logged
};
using enum ResultCode;

// The text file and the log file: opening, closing, flushing and reading a
// byte. Nothing is logged by the streams themselves.
enum class StreamResult : std::uint16_t {
  kStreamOk = 0,
  kStreamEndOfInput = 1,  // reading: no byte left (end of file or byte 26)
  kStreamIoError = 4,     // cannot be opened, read or written
};
using enum StreamResult;

}  // namespace rex
