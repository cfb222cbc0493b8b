// Stopping a run on a signal. SIGINT, SIGTERM and SIGHUP are caught: the
// first is only recorded, and the run looks at InterruptSignal() between its
// steps, stops, cleans up and says so in its log. A second one, for a run
// that is stuck in a wait, runs the clean-up action that was set (which must
// be async-signal-safe, such as removing a half-written file) and ends the
// process at once with exit code 1.
// A read that waits for a pipe or terminal is woken by the first signal
// through WaitReadableOrInterrupt, the text stream's read gate.
// Tested through dumprex by tests/dumprex/signals_test.cc and through
// loadrex by tests/loadrex/interruption_test.cc.
#pragma once

namespace rex {

// Catches SIGINT, SIGTERM and SIGHUP from now on (system calls that they
// interrupt are restarted).
void CatchInterrupts();

// The signal caught first since CatchInterrupts, 0 while none.
int InterruptSignal();

// "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other, for the log.
const char* SignalName(int signal);

// The action of a second signal before the process ends; nullptr: none.
void SetInterruptAction(void (*action)());

// A read gate (core/text_stream.h): waits until `fd` can be read, or has
// its end or an error (true), or until a signal is caught (false; at once
// when one was caught before).
bool WaitReadableOrInterrupt(int fd);

// SIGPIPE is ignored from now on: a write to a pipe that its reader closed
// fails with EPIPE instead of ending the process.
void IgnoreBrokenPipe();

// SIGXFSZ is ignored from now on: a write past the file size limit
// (RLIMIT_FSIZE) fails with EFBIG, as a full disk does, instead of ending
// the process without a word in the log and with its new files left behind.
void IgnoreFileSizeLimit();

}  // namespace rex
