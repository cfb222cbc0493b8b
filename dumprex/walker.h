// The exporter's search callback: the client library calls VELLET_ACTION once
// for every document that KVDSearch visits.
//
// For a document whose match byte (byte 50 of the match record) is 1, the
// walker opens the document with the identifier at bytes 16..19 (little
// endian), writes each item as a field line (WriteItem) in the order that
// FirstItem and NextItem give, closes the document and ends the record with
// the record separator, LF, CR (on disk: RS 13 10 13). Any other match byte:
// nothing is opened, written or logged, and the result is 0.
//
// Results: 0 lets the search go on. A failure of OpenDocument, FirstItem
// (other than "no items"), NextItem (other than "no more items"),
// CloseDocument or of the item writer is logged with "ERROR" and its STATUS
// is returned, which ends the search; an opened document is closed first,
// and the record separator line is written only after a successful close.
// Whether a call has ended the search (and so logged its cause) since the
// last ResetWalkerStop() tells the run driver who is to report a failed
// search.
//
// Before anything else, a call ends the search without a word when a signal
// asked the run to stop (core/interrupt.h) or the reader of the text file
// closed it (a pipe: the write failed with EPIPE); WalkerStopCause() then
// says which, and the run driver logs it. Tested by tests/dumprex/.
#pragma once

#include <cstdint>

#include "client/api.h"

// `context` is the address of the caller's 16-bit database handle; it is read
// on every call and never written. `unused` is not read.
extern "C" STATUS VELLET_ACTION(void* context, const void* match_record, std::uint32_t unused);

namespace rex {

// Forgets that a call ended a search; the run driver calls it before the
// search.
void ResetWalkerStop();
// Whether a call since the last ResetWalkerStop() returned nonzero (or
// another callback of the exporter noted that it ended the search).
bool WalkerStoppedSearch();
// For another callback of the exporter: its call ends the search (it has
// logged why, or WalkerStopRequested set the cause).
void NoteWalkerStop();

// Why a call ended the search without logging it.
enum class WalkerStop {
  kNone,          // it did not, or it logged its cause
  kInterrupted,   // a signal asked the run to stop
  kReaderClosed,  // the reader of the text file closed it
};
WalkerStop WalkerStopCause();

// For another callback of the exporter, before it visits a document: a
// nonzero STATUS that ends the search, with the cause set, when a signal
// asked the run to stop or the reader of the text file closed it; else 0.
STATUS WalkerStopRequested();

}  // namespace rex
