// Runs one of the built programs with its standard error on a pseudo
// terminal, as a user at a terminal sees it, and gives back every byte that
// reached the terminal. `while_running` runs in this process while the
// program does (to feed a FIFO, say).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/program.h"

namespace rex::testing {

struct TerminalRun {
  int exit_code = -1;  // -1: did not start or did not exit normally
  std::string screen;  // what the program wrote to standard error
};

inline TerminalRun RunOnTerminal(const std::string& name, const std::vector<std::string>& args,
                                 const std::function<void()>& while_running = {}) {
  TerminalRun run;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  // Raw output: the bytes arrive as the program wrote them (no LF -> CR LF).
  termios mode;
  if (::tcgetattr(slave, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
  }
  ProgramArgv argv(name, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv.path(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);  // the terminal ends when the program's copy closes
  if (rc != 0) {
    ::close(master);
    return run;
  }
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once the program has closed the terminal
      run.screen.append(buf, static_cast<std::size_t>(n));
    }
  });
  if (while_running) while_running();
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  reader.join();
  ::close(master);
  return run;
}

}  // namespace rex::testing
