// Test harness of the importer: runs build/bin/loadrex on files in a
// temporary folder and reports its exit code and anything it printed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/testing/documents.h"
#include "tests/testing/files.h"

extern char** environ;

namespace rex::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;  // standard output and error, which must stay empty
};

// Runs build/bin/loadrex with `args` in `cwd`.
inline ProgramRun RunLoadrex(const std::vector<std::string>& args, const std::string& cwd) {
  std::string program = std::string(REX_BIN_DIR) + "/loadrex";
  std::string out_file = cwd + "/.program-output";
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  ProgramRun run;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(out_file);
  ::unlink(out_file.c_str());
  return run;
}

}  // namespace rex::testing
