// Bulk reading of the text file for long elements such as field contents:
// the same bytes, counters and results as a GetTextChar loop, but scanning
// the stream's buffer a chunk at a time.
//
// ScanTextUntil reads bytes until it meets one of two stop bytes and stores
// the bytes before it, at most `room` of them. It returns
//   kScanStop        the stop byte was read (and consumed); it is in *stop
//   kScanFull        `room` bytes are stored and one more byte, not a stop
//                    byte, was read and dropped: the position is right
//                    behind it
//   kScanEndOfInput, end of input, read error (where GetTextChar gives
//   kScanIoError     kStreamEndOfInput, kStreamIoError)
// *stored receives the number of bytes stored by this call. After any
// result the counters stand exactly where a GetTextChar loop that stopped
// at the same byte would leave them. SkipTextUntil drops every byte up to
// the stop byte; results kScanStop, kScanEndOfInput or kScanIoError.
// ScanTextUntilAny is ScanTextUntil for a set of stop bytes, for short
// elements whose every byte must be checked (a field name ends at a
// separator or at a byte that may not stand in it).
// Tested by tests/core/text_scan_test.cc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/text_stream.h"

namespace rex {

// The results of a scan, a space of their own (brought into the namespace
// as plain names, as core/result_codes.h does).
enum class ScanResult : std::uint16_t {
  kScanStop = 0,
  kScanEndOfInput = 1,
  kScanIoError = 4,
  kScanFull = 5,
};
using enum ScanResult;

ScanResult ScanTextUntil(std::uint8_t stop1, std::uint8_t stop2, char* out, std::size_t room,
                         std::size_t* stored, std::uint8_t* stop);

ScanResult SkipTextUntil(std::uint8_t stop1, std::uint8_t stop2, std::uint8_t* stop);

// stops[b] is true for each byte b that ends a scan.
using StopBytes = std::array<bool, 256>;

ScanResult ScanTextUntilAny(const StopBytes& stops, char* out, std::size_t room,
                            std::size_t* stored, std::uint8_t* stop);

// The translated bytes already buffered at the read position, for a reader
// that looks at a short element where it lies instead of copying it out:
// valid until the next read; empty when nothing is buffered (a refill is
// then up to the other readers). TakeBufferedText(n) takes the first n of
// them as read, with the counters as after n GetTextChar calls.
// REQUIRES (Take): n <= BufferedText().size().
inline std::span<const std::uint8_t> BufferedText() {
  using namespace text_stream_internal;
  return {buffer.data() + stream.pos, stream.end - stream.pos};
}
inline void TakeBufferedText(std::size_t n) { text_stream_internal::stream.pos += n; }

}  // namespace rex
