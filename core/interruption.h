// Stopping a run cleanly on SIGINT, SIGTERM or SIGHUP. The first signal only
// sets a request, which the run looks at where it can stop without losing
// anything (between records) and which wakes a read waiting on a pipe or
// terminal (the text stream's read gate). A second signal ends the process
// at once with exit code 1, after writing a prepared diagnostic to the log
// when the run has not yet logged its interruption itself.
//
// The handlers only set flags and make write(2) and _exit(2) calls, which
// are safe in a signal handler; they are installed without SA_RESTART, so
// that a read waiting in the kernel returns with EINTR. One set of handlers
// per process; tested through the program by tests/loadrex/interruption_test.cc.
#pragma once

#include <cstdint>

namespace rex {

// Installs the handlers, clears the request, and prepares the diagnostic
// that a second signal writes to `log_fd` (-1: none): "ERROR", `message`,
// and the position last published. The handlers that were installed before
// are kept for ReleaseInterruptions.
void CatchInterruptions(int log_fd, const char* message);

// Puts the earlier handlers back.
void ReleaseInterruptions();

// True once a signal has asked the run to stop.
bool InterruptRequested();

// A read gate (core/text_stream.h): waits until `fd` can be read, or an
// error or its end is there (true), or a signal asks to stop (false).
bool WaitUnlessInterrupted(int fd);

// The position that the second signal's diagnostic gives.
void PublishPosition(std::int32_t line, std::int32_t byte);

// The run has logged its interruption: a second signal writes nothing more.
void InterruptionLogged();

}  // namespace rex
