// Runs one of the built programs (build/bin/NAME) as a child process with the
// given arguments, optionally in another working folder, and gives back its
// exit code and whatever it wrote to standard output and standard error.
// RunProgramWithPipes does the same with standard input and output as pipes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/testing/files.h"

namespace rex::testing {

// The path of a built program and the argument vector that starts it with
// `args`, as posix_spawn takes it (valid while this object lives).
struct ProgramArgv {
  ProgramArgv(const std::string& name, const std::vector<std::string>& args)
      : program(std::string(REX_BIN_DIR) + "/" + name), copies(args) {
    argv.push_back(program.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  ProgramArgv(const ProgramArgv&) = delete;
  ProgramArgv& operator=(const ProgramArgv&) = delete;
  const char* path() const { return program.c_str(); }
  char* const* data() { return argv.data(); }

  std::string program;
  std::vector<std::string> copies;
  std::vector<char*> argv;
};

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
  ProgramArgv argv(name, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = capture.File("out"), err = capture.File("err");
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  ProgramResult run;
  int rc = posix_spawn(&pid, argv.path(), &actions, nullptr, argv.data(), environ);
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

// As RunProgram, but standard input is a pipe that delivers `input` and then
// ends, and standard output a pipe whose bytes are read into `out`.
inline ProgramResult RunProgramWithPipes(const std::string& name,
                                         const std::vector<std::string>& args,
                                         const std::string& input, const std::string& folder = "") {
  TempDir capture;
  ProgramArgv argv(name, args);

  ProgramResult run;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return run;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string err = capture.File("err");
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // A child that ends without reading all of its input must not end this
  // process with SIGPIPE; the child itself gets the default action.
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv.path(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  // The input is fed on a thread, so that a child that writes before it
  // has read everything cannot block on a full pipe.
  std::thread feeder([fd = in[1], &input, started = rc == 0] {
    const char* p = input.data();
    std::size_t left = started ? input.size() : 0;
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  ::close(out[0]);
  feeder.join();
  if (rc != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.err = ReadFile(err);
  return run;
}

}  // namespace rex::testing
