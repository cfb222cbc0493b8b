// Bulk scanning over the text stream's buffer of translated bytes. Taking
// bytes only moves the stream's position: the counters are brought up to
// date from the bytes passed over, as after GetTextChar.
#include "core/text_scan.h"

#include <algorithm>
#include <cstring>

#include "core/byte_scan.h"
#include "core/text_stream.h"

namespace rex {
namespace {

using text_stream_internal::buffer;
using text_stream_internal::stream;

// A refill that delivered no byte ends the scan for the stream's reason.
// The result crosses from the stream's space into the scan's on purpose:
// both give end of input and read error the same numbers, so it crosses
// unchanged, at no cost.
static_assert(static_cast<ScanResult>(kStreamEndOfInput) == kScanEndOfInput);
static_assert(static_cast<ScanResult>(kStreamIoError) == kScanIoError);
ScanResult EndOfScan(StreamResult refill) { return static_cast<ScanResult>(refill); }

// Takes the bytes in [pos, pos + n) of the buffer as read.
void Consume(std::size_t n) { stream.pos += n; }

// Index of the first stop byte among the next `limit` buffered bytes, or
// `limit`.
std::size_t FindStop(std::uint8_t stop1, std::uint8_t stop2, std::size_t limit) {
  return FirstOfTwo(std::span<const std::uint8_t>(buffer.data() + stream.pos, limit), stop1, stop2);
}

}  // namespace

ScanResult ScanTextUntil(std::uint8_t stop1, std::uint8_t stop2, char* out, std::size_t room,
                         std::size_t* stored, std::uint8_t* stop) {
  std::size_t n = 0;
  *stored = 0;
  for (;;) {
    if (stream.pos == stream.end) {
      StreamResult r = text_stream_internal::Refill();
      if (r != kStreamOk) return EndOfScan(r);
    }
    std::size_t available = stream.end - stream.pos;
    std::size_t scan = std::min(available, room - n);
    std::size_t data = FindStop(stop1, stop2, scan);
    std::memcpy(out + n, buffer.data() + stream.pos, data);
    Consume(data);
    n += data;
    *stored = n;
    if (data < scan) {  // a stop byte
      *stop = buffer[stream.pos];
      Consume(1);
      return kScanStop;
    }
    if (n == room && stream.pos < stream.end) {
      // The next byte is either a stop byte or the first one too many.
      std::uint8_t b = buffer[stream.pos];
      Consume(1);
      if (b == stop1 || b == stop2) {
        *stop = b;
        return kScanStop;
      }
      return kScanFull;
    }
  }
}

ScanResult ScanTextUntilAny(const StopBytes& stops, char* out, std::size_t room,
                            std::size_t* stored, std::uint8_t* stop) {
  // Made for short elements: a plain byte loop, over local copies of the
  // buffer position (a store through `out` could otherwise be taken to
  // change the stream's indexes, which would then be read and written for
  // every byte).
  std::size_t n = 0;
  *stored = 0;
  for (;;) {
    if (stream.pos == stream.end) {
      StreamResult r = text_stream_internal::Refill();
      if (r != kStreamOk) return EndOfScan(r);
    }
    const std::uint8_t* const first = buffer.data() + stream.pos;
    const std::uint8_t* const end = buffer.data() + stream.end;
    // Bytes are stored up to the end of the room; the byte after a full
    // room is only looked at: a stop byte, or the first one too many.
    const std::uint8_t* const room_end =
        first + std::min(static_cast<std::size_t>(end - first), room - n);
    const std::uint8_t* p = first;
    while (p < room_end && !stops[*p]) out[n++] = static_cast<char>(*p++);
    if (p < end) {  // at a stop byte, or at the byte after the full room
      std::uint8_t b = *p++;
      Consume(static_cast<std::size_t>(p - first));
      *stored = n;
      if (!stops[b]) return kScanFull;
      *stop = b;
      return kScanStop;
    }
    Consume(static_cast<std::size_t>(end - first));
    *stored = n;
  }
}

ScanResult SkipTextUntil(std::uint8_t stop1, std::uint8_t stop2, std::uint8_t* stop) {
  for (;;) {
    if (stream.pos == stream.end) {
      StreamResult r = text_stream_internal::Refill();
      if (r != kStreamOk) return EndOfScan(r);
    }
    std::size_t available = stream.end - stream.pos;
    std::size_t data = FindStop(stop1, stop2, available);
    Consume(data);
    if (data < available) {
      *stop = buffer[stream.pos];
      Consume(1);
      return kScanStop;
    }
  }
}

}  // namespace rex
