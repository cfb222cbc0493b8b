// The diagnostic that a second signal leaves in the log when it ends a run
// at once (core/interrupt.h), before the run could log its interruption
// itself. It is prepared while the run goes on and written by
// the signal handler with write(2) alone, which is safe there: the message
// is fixed, the position is the last one published (a recent record
// boundary).
#pragma once

#include <cstdint>

namespace rex {

// Prepares the diagnostic "ERROR" `message` for the log on `log_fd`, at
// position 0, 0 until one is published.
void PrepareSignalNote(int log_fd, const char* message);

// The position that the diagnostic gives.
void PublishSignalNotePosition(std::int32_t line, std::int32_t byte);

// Writes the diagnostic, once, unless SignalNoteNotNeeded came first. For
// SetInterruptAction.
void WriteSignalNote();

// The run has logged its interruption itself, or has closed its log.
void SignalNoteNotNeeded();

}  // namespace rex
