// The 16-bit result codes of the conversion core and the importer, and the
// results of the two streams (the text file and the log).
#pragma once

#include <cstdint>

namespace rex {

inline constexpr std::uint16_t kOk = 0;
inline constexpr std::uint16_t kEndOfFile = 1;     // end of the text file
inline constexpr std::uint16_t kEndOfRecord = 2;   // record separator at a line start
inline constexpr std::uint16_t kFormatError = 3;   // already logged
inline constexpr std::uint16_t kIoError = 4;       // a file cannot be opened or read
inline constexpr std::uint16_t kFieldSkipped = 5;  // unsupported type, field read and dropped
inline constexpr std::uint16_t kClientFailed = 90; // the client library refused; logged

// The text file and the log file: opening, closing, flushing and reading a
// byte, a space of its own so that a stream's result is never taken for a
// reader's code or a literal number. The enumerators are brought into the
// namespace (`using enum`), so they read as plain names. Nothing is logged
// by the streams themselves.
enum class StreamResult : std::uint16_t {
  kStreamOk = 0,
  kStreamEndOfInput = 1,  // reading: no byte left (end of file or byte 26)
  kStreamIoError = 4,     // cannot be opened, read or written
};
using enum StreamResult;

}  // namespace rex
