// The 16-bit result codes of the conversion core and the importer.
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

}  // namespace rex
