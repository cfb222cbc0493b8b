// Runs one of the built programs (build/bin/NAME) as a child process with the
// given arguments, optionally in another working folder, and gives back its
// exit code and whatever it wrote to standard output and standard error.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/testing/files.h"

namespace rex::testing {

struct ProgramResult {
  int exit_code = -1;  // -1: did not start or did not exit normally
  std::string out;
  std::string err;
};

// With `limit_seconds` above 0, a program still running after that long is
// killed (exit_code -1), so that a run that never ends fails its test.
inline ProgramResult RunProgram(const std::string& name, const std::vector<std::string>& args,
                             const std::string& folder = "", int limit_seconds = 0) {
  TempDir capture;
  std::string program = std::string(REX_BIN_DIR) + "/" + name;
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = capture.File("out"), err = capture.File("err");
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  ProgramResult run;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  pid_t waited = 0;
  if (limit_seconds > 0) {
    for (int tick = 0; tick < limit_seconds * 100; ++tick) {
      waited = waitpid(pid, &status, WNOHANG);
      if (waited != 0) break;
      usleep(10000);
    }
    if (waited == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      waited = -1;
    }
  } else {
    waited = waitpid(pid, &status, 0);
  }
  if (waited == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

}  // namespace rex::testing
