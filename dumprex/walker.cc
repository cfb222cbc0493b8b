// VELLET_ACTION: one selected document as one record of the text file.
#include "dumprex/walker.h"

#include <cerrno>

#include "core/interrupt.h"
#include "core/item_writer.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/separators.h"
#include "core/signal_note.h"
#include "core/text_stream.h"

namespace {

std::uint32_t ReadLittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Logs a failed walk step, closes the document (its result disregarded: the
// step's failure is what the run reports) and passes the STATUS on.
STATUS FailAndClose(HANDLE document, STATUS status) {
  rex::LogStatus("ERROR", status);
  CloseDocument(document);
  return status;
}

// The line that ends a record: the record separator, LF, CR, the LF
// written as CR LF. Stored straight into the text stream's buffer, as the
// item writer stores its field lines, unless the separator is an LF itself.
void PutRecordSeparatorLine() {
  const std::uint8_t separator = rex::RecordSeparator();
  std::uint8_t* room = separator != '\n' ? rex::TextWriteRoom(rex::kLineEndSize) : nullptr;
  if (room == nullptr) {
    rex::PutTextChar(separator);
    rex::PutTextString("\n\r");
    return;
  }
  rex::CommitLineEnd(room, 0, 0, separator);
}

// Set by every call that ends the search: each such call has logged why,
// or set stop_cause.
bool stopped_search = false;
rex::WalkerStop stop_cause = rex::WalkerStop::kNone;

// Documents between two publications of the position for a second
// signal's diagnostic.
constexpr int kPublishEvery = 256;
int until_publish = 0;

// What a call returns to end the search for a reason of the run's own; the
// run driver logs the reason, never this status.
constexpr STATUS kStopped = kStatusServerCancelled;

STATUS Walk(void* context, const void* match_record) {
  if (rex::InterruptSignal() != 0) {
    stop_cause = rex::WalkerStop::kInterrupted;
    return kStopped;
  }
  if (rex::TextFileFailed() && rex::TextFileError() == EPIPE) {
    stop_cause = rex::WalkerStop::kReaderClosed;
    return kStopped;
  }
  const auto* match = static_cast<const std::uint8_t*>(match_record);
  rex::ProgressDocumentVisited(match[kMatchRecordMatchOffset] == 1);
  if (match[kMatchRecordMatchOffset] != 1) return kStatusOk;
  const HANDLE database = *static_cast<const HANDLE*>(context);
  const std::uint32_t id = ReadLittleEndian32(match + kMatchRecordIdOffset);

  HANDLE document = 0;
  STATUS status = OpenDocument(database, id, 0, &document);
  if (status != kStatusOk) {
    rex::LogStatus("ERROR", status);
    return status;
  }

  LOCATOR item = 0;
  status = FirstItem(document, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  while (StatusCode(status) != kStatusNoMoreItems) {
    if (status != kStatusOk) return FailAndClose(document, status);
    if (STATUS written = rex::WriteItem(document, item); written != kStatusOk) {
      CloseDocument(document);  // WriteItem has logged why
      return written;
    }
    LOCATOR previous = item;
    status = NextItem(document, previous, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  }

  status = CloseDocument(document);
  if (status != kStatusOk) {
    rex::LogStatus("ERROR", status);
    return status;
  }
  PutRecordSeparatorLine();
  // The position for a second signal's diagnostic: that of a recent
  // document, brought up to date every few documents, as counting costs.
  if (++until_publish == kPublishEvery) {
    until_publish = 0;
    rex::PublishSignalNotePosition(rex::TextLineNumber(), rex::TextByteNumber());
  }
  rex::ProgressDocumentExported();
  return kStatusOk;
}

}  // namespace

extern "C" STATUS VELLET_ACTION(void* context, const void* match_record, std::uint32_t) {
  STATUS status = Walk(context, match_record);
  if (status != kStatusOk) stopped_search = true;
  return status;
}

namespace rex {

void ResetWalkerStop() {
  stopped_search = false;
  stop_cause = WalkerStop::kNone;
}
bool WalkerStoppedSearch() { return stopped_search; }
WalkerStop WalkerStopCause() { return stop_cause; }
void NoteWalkerStop() { stopped_search = true; }

STATUS WalkerStopRequested() {
  if (InterruptSignal() != 0) {
    stop_cause = WalkerStop::kInterrupted;
    return kStopped;
  }
  if (TextFileFailed() && TextFileError() == EPIPE) {
    stop_cause = WalkerStop::kReaderClosed;
    return kStopped;
  }
  return kStatusOk;
}

}  // namespace rex
