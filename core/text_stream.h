// The interchange text file as a byte stream with line and byte counters.
//
// One text file per process, opened for reading (mode 1) or writing (mode 2).
// Line ends are translated as in a text-mode stream:
//  - reading: CR LF arrives as one LF; a lone CR arrives as CR; a byte 26
//    ends the input for good; every other byte 0..255 arrives unchanged;
//    the UTF-8 byte order mark (EF BB BF) at the very start of the file is
//    skipped, but counted as three bytes read;
//  - writing: each LF is written as CR LF; every other byte unchanged.
// The counters count bytes after translation: the byte counter is 1 plus the
// bytes read (less those pushed back) or written since the open, the line
// counter 1 plus the LFs among them. Both are 0 before the first open. They
// are 32-bit signed; past 2^31 - 1 they wrap around to negative values (the
// data itself is read and written in full).
//
// GetTextChar, UngetTextChar and PutTextChar are inline: the common case is
// a few instructions over a large buffer, and refills and flushes are out of
// line in text_stream.cc. Tested by tests/core/text_stream_test.cc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/file_identity.h"
#include "core/result_codes.h"

namespace rex {

inline constexpr std::uint16_t kModeRead = 1;
inline constexpr std::uint16_t kModeWrite = 2;

// Opens the text file. Mode 1 reads an existing regular file, pipe or
// character device (/dev/stdin); a folder or any other kind of file gives
// kStreamIoError. Mode 2 writes an output file (core/output_file.h): a new
// file beside the name, which replaces the file of that name only at
// CommitTextFile, or a pipe or device in place; with `files` a file written
// in place is checked as file `index` of the run before it is emptied.
// Returns kStreamOk, or kStreamIoError when it cannot be opened (the
// counters then keep their values). A text file still open is closed.
StreamResult OpenTextFile(const char* name, std::uint16_t mode, const RunFiles* files = nullptr,
                          std::size_t index = 0);

// Closes the text file. A written file that was not committed is given up:
// a new file beside the name is removed, and the file of that name stays
// as it was. For a written file, returns kStreamOk when every byte reached
// the file and kStreamIoError when any write (or the final flush) failed.
// Reading: kStreamOk.
StreamResult CloseTextFile();

// Writes what is buffered and asks the system to put it on the disk. Returns
// kStreamOk when every byte written so far reached the file, kStreamIoError
// when any write failed.
StreamResult FlushTextFile();

// Ends a written text file that is complete: writes what is buffered, makes
// it reach the disk and closes it; a new file then takes the name. Returns
// kStreamOk, or kStreamIoError when any write, the sync or the rename
// failed (the file of that name then stays as it was, unless only the sync
// of its folder failed). The counters keep their values; CloseTextFile has
// nothing left to do.
StreamResult CommitTextFile();

// True once a write to the open text file has failed (known when a buffer
// half was handed over, or at a flush); TextFileError then gives its errno
// (EPIPE: the reader of a pipe closed it), also once the file is committed
// or closed, until the next open.
inline bool TextFileFailed();
int TextFileError();

// Removes the new file of the text file being written, and nothing else:
// async-signal-safe, for a signal handler before the process ends.
void RemoveNewTextFileNow();

// Reads one byte into `byte`: kStreamOk a byte was read; kStreamEndOfInput
// end of input; kStreamIoError read error (or no text file open for
// reading). End and error stay reported.
inline StreamResult GetTextChar(std::uint8_t& byte);

// Reads one line, up to and including its LF (or up to the end of the
// input), into *line, as GetTextChar delivers the bytes. Bytes past `limit`
// are read but not stored, and *too_long is set. kStreamOk for a line (the
// last one may lack its LF); kStreamEndOfInput when no byte is left;
// kStreamIoError on a read error.
StreamResult GetTextLine(std::string* line, std::size_t limit, bool* too_long);

// Pushes back the byte that the last successful GetTextChar delivered.
inline void UngetTextChar(std::uint8_t byte);

// Writes one byte (an LF as CR LF) and counts it.
inline void PutTextChar(std::uint8_t byte);

// Writes the bytes of `text` up to its NUL, each as PutTextChar does.
void PutTextString(const char* text);

// Writes `length` bytes from `data` (NUL bytes included), each as PutTextChar
// does; the runs between LFs are copied whole.
void PutTextBytes(const char* data, std::size_t length);

// Writes `length` bytes from `data` as they are, an LF as one byte (for
// formats whose lines end with LF alone), and counts them: the byte counter
// by `length`, the line counter by the LFs among them.
void PutRawTextBytes(const char* data, std::size_t length);

// For a writer that stores translated bytes itself: room for `size` bytes
// (at most 64 KiB) at the write position, flushing the buffer first when it
// has less, or nullptr when no file is open for writing. The bytes stored
// there, each LF already written as CR LF, count only once
// CommitTextBytes has taken them; until then the counters and the file do
// not see them.
inline std::uint8_t* TextWriteRoom(std::size_t size);

// The largest room that TextWriteRoom gives.
inline constexpr std::size_t kMaxTextWriteRoom = 64 * 1024;

// Takes the first `size` bytes stored at the room that TextWriteRoom gave
// as written; `line_feeds` of them are the LFs of CR LF pairs. Only
// TextWriteRoom and CommitTextBytes may have touched the stream since the
// room was given (several commits may share one room, in order).
inline void CommitTextBytes(std::size_t size, std::size_t line_feeds);

// The same for bytes stored as they are, an LF as one byte (as
// PutRawTextBytes writes them): counts all `size` bytes and the
// `line_feeds` LFs among them.
inline void CommitRawTextBytes(std::size_t size, std::size_t line_feeds);

// How far the system has read or written the open text file: its file
// offset, which runs ahead of the counters by what is buffered. -1 when no
// file is open or it has no offset (a pipe). For progress reports.
std::int64_t TextFileOffset();

// The position counters, as every diagnostic prints them.
std::int32_t TextLineNumber();
std::int32_t TextByteNumber();

// Reading that a signal can stop. The gate is asked before each read of a
// file that may keep a read waiting (a pipe, a terminal) and after any read
// that a signal interrupted (EINTR); it may wait until `fd` can be read.
// When it gives false the read is given up: the stream reports end of
// input, not for good, and TextReadInterrupted() is true from then on
// (until the next open). nullptr (the default): reads wait as long as they
// must, and an interrupted read is tried again.
using TextReadGate = bool (*)(int fd);
void SetTextReadGate(TextReadGate gate);
bool TextReadInterrupted();

// The byte read before the read position, into *byte: false when there is
// none (nothing read yet since the open).
bool PreviousTextByte(std::uint8_t* byte);

// The raw bytes of a file read, as they stand in it (CR LF as two bytes, the
// byte order mark as three), for a reader that passes records on whole or
// keeps track of how far it has read in the file itself. EnableRawTap is
// called after OpenTextFile and before the first read; until the next open
// the stream keeps the raw bytes from the last mark on (memory: the longest
// stretch between two marks, and one buffer). Without it, RawTextOffset is
// 0 and RawTextSinceMark empty.
void EnableRawTap();
// Raw bytes of the file before the read position.
std::uint64_t RawTextOffset();
// The raw bytes from the mark (the open, or the last MarkRawText) to raw
// offset `end`; valid until the next read or mark.
// REQUIRES: mark <= end <= the raw bytes read so far (an offset that
// RawTextOffset gave since the mark, and before a byte was pushed back).
std::span<const std::uint8_t> RawTextFromMark(std::uint64_t end);
// Sets the mark at raw offset `at` (REQUIRES as for `end` above).
void MarkRawText(std::uint64_t at);

namespace text_stream_internal {

inline constexpr std::size_t kBufferSize = 256 * 1024;
// Reading: raw bytes are read to buffer[kLead..]; a CR held back from the
// previous chunk may have to be delivered in front of them.
inline constexpr std::size_t kLead = 1;

// The one buffer of the one text file. A fixed array indexed by `pos` lets
// the compiler see that a byte stored into it cannot change the indexes, so
// the hot paths below keep them in registers. Writing uses it as two halves
// of kBufferSize bytes: one is filled while a writer thread hands the other
// to the system.
inline std::array<std::uint8_t, 2 * kBufferSize> buffer;

// The hot paths only move `pos`; the counters are brought up to date from
// the bytes between `counted` and `pos` when they are asked for, before the
// buffer is refilled or written out, and at close.
struct Stream {
  int fd = -1;
  std::uint16_t mode = 0;
  // Reading: translated bytes buffer[pos..end) are still to be delivered.
  // Writing: raw bytes buffer[start..pos) wait to be written; room up to
  // end (the end of the half that `start` begins).
  std::size_t pos = 0;
  std::size_t end = 0;
  std::size_t start = 0;
  std::size_t counted = 0;   // the counters include the bytes before this
  bool at_end = false;       // reading: end of input (or byte 26) was met
  bool failed = false;       // a read error (reading) or a write error (writing)
  bool pending_cr = false;   // reading: a CR at the end of the last chunk
  bool at_start = false;     // reading: nothing read yet (a byte order mark may come)
  bool may_block = false;    // reading: a pipe or terminal, whose read may wait
  bool interrupted = false;  // reading: the read gate gave up a read
  // Reading: buffer[first..end) is the last refill's translated bytes;
  // before_first is the byte delivered before them (when has_before).
  std::size_t first = 0;
  std::uint8_t before_first = 0;
  bool has_before = false;
};

inline Stream stream;
inline std::uint32_t line_counter = 0;  // unsigned so that wrapping is defined
inline std::uint32_t byte_counter = 0;

// TextWriteRoom when the counters lag behind `pos` or the room is short.
std::uint8_t* MakeWriteRoom(std::size_t size);

// Refills the read buffer; returns kStreamOk when bytes are ready, else
// kStreamEndOfInput or kStreamIoError.
StreamResult Refill();
// Makes room for two bytes in the write buffer; false when no file is open
// for writing (the byte is then only counted).
bool MakeRoom(std::uint8_t byte);

}  // namespace text_stream_internal

inline bool TextFileFailed() { return text_stream_internal::stream.failed; }

inline StreamResult GetTextChar(std::uint8_t& byte) {
  using namespace text_stream_internal;
  if (stream.pos == stream.end) [[unlikely]] {
    StreamResult r = Refill();
    if (r != kStreamOk) return r;
  }
  byte = buffer[stream.pos++];
  return kStreamOk;
}

inline void UngetTextChar(std::uint8_t byte) {
  using namespace text_stream_internal;
  if (stream.mode != kModeRead || stream.pos == 0) return;
  buffer[--stream.pos] = byte;
}

inline void PutTextChar(std::uint8_t byte) {
  using namespace text_stream_internal;
  if (stream.end - stream.pos < 2) [[unlikely]] {
    if (!MakeRoom(byte)) return;
  }
  if (byte == '\n') buffer[stream.pos++] = '\r';
  buffer[stream.pos++] = byte;
}

inline std::uint8_t* TextWriteRoom(std::size_t size) {
  using namespace text_stream_internal;
  if (stream.mode == kModeWrite && stream.counted == stream.pos && stream.end - stream.pos >= size)
      [[likely]]
    return buffer.data() + stream.pos;
  return MakeWriteRoom(size);
}

inline void CommitTextBytes(std::size_t size, std::size_t line_feeds) {
  using namespace text_stream_internal;
  // TextWriteRoom brought the counters up to `pos`: they move here, and
  // `counted` follows `pos`.
  stream.pos += size;
  stream.counted = stream.pos;
  byte_counter += static_cast<std::uint32_t>(size - line_feeds);
  line_counter += static_cast<std::uint32_t>(line_feeds);
}

inline void CommitRawTextBytes(std::size_t size, std::size_t line_feeds) {
  using namespace text_stream_internal;
  stream.pos += size;
  stream.counted = stream.pos;
  byte_counter += static_cast<std::uint32_t>(size);
  line_counter += static_cast<std::uint32_t>(line_feeds);
}

}  // namespace rex
