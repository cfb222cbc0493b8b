// Helpers of the server failure tests: runs of loadrex and dumprex in a
// folder of their own against a server, the interchange text of numbered
// test records, and checks that a run failed the way a user must see it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testing/diagnostics.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex::testing {

// What one run left: exit code, screen output and log.
struct ToolRun {
  int exit_code = -1;
  std::string out, err, log;
};

// Runs `tool` ("loadrex" or "dumprex") in `folder` with /S=server,
// /D=database, /T=text, /L=run.log and `extra`.
inline ToolRun RunTool(const std::string& tool, const std::string& folder,
                       const std::string& server, const std::string& database,
                       const std::string& text, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"/S=" + server, "/D=" + database, "/T=" + text,
                                   "/L=" + folder + "/run.log"};
  args.insert(args.end(), extra.begin(), extra.end());
  // A run that hangs is ended, so that the test fails and its private
  // cluster is still stopped.
  ProgramResult r = RunProgram(tool, args, folder, 300);
  return {r.exit_code, r.out, r.err, ReadFile(folder + "/run.log")};
}

// One test record: a NUMBER holding its number n, a TEXT of `body_size`
// bytes that depend on n, and a closing TEXT; whole records can be told
// from cut ones.
inline std::string NumberedRecord(long n, std::size_t body_size = 700) {
  std::string body;
  body.reserve(body_size);
  std::string stamp = "record " + std::to_string(n) + " ";
  while (body.size() < body_size) body += stamp;
  body.resize(body_size);
  return "n\3NUMBER\3" + std::to_string(n) + "\3\r\nbody\3TEXT\3" + body +
         "\3\r\nend\3TEXT\3last field of " + std::to_string(n) + "\3\r\n\f\r\n";
}

// Records first..last.
inline std::string NumberedRecords(long first, long last, std::size_t body_size = 700) {
  std::string text;
  for (long n = first; n <= last; ++n) text += NumberedRecord(n, body_size);
  return text;
}

inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Words a status text must hold: each group is a list of alternatives, and
// every group must be met (case is ignored).
using Wording = std::vector<std::vector<std::string>>;

inline bool Says(const std::string& text, const Wording& wording) {
  std::string lower = Lower(text);
  for (const auto& group : wording) {
    bool met = false;
    for (const std::string& word : group) met = met || lower.find(Lower(word)) != std::string::npos;
    if (!met) return false;
  }
  return true;
}

inline std::string Show(const Wording& wording) {
  std::string s;
  for (const auto& group : wording) {
    s += s.empty() ? "(" : " and (";
    for (std::size_t i = 0; i < group.size(); ++i) s += (i ? " or \"" : "\"") + group[i] + "\"";
    s += ")";
  }
  return s;
}

// The run failed as a user must see it: exit code 1, nothing on the
// screen, a log of whole diagnostics with an ERROR whose text says
// `wording`.
inline void ExpectFailedRun(const ToolRun& run, const Wording& wording) {
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(WholeDiagnostics(run.log)) << run.log;
  std::size_t error = run.log.find("\r\nERROR: ");
  ASSERT_NE(error, std::string::npos) << "no ERROR in the log:\n" << run.log;
  std::string message = run.log.substr(error + 9, run.log.find(" \r\nNear", error) - error - 9);
  EXPECT_TRUE(Says(message, wording))
      << "the error should say " << Show(wording) << ", it says: " << message;
}

// Every file under `folder` whose bytes hold `secret`, by name.
inline std::vector<std::string> FilesHolding(const std::string& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() &&
        ReadFile(entry.path().string()).find(secret) != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace rex::testing
