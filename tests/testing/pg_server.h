// Test helpers for the PostgreSQL test cluster (tests/server/pg_cluster.sh):
// PgServer reads a cluster's DIR/env and points libpq at its service and
// password files; REX_REQUIRE_PG_SERVER() skips a test when the shared
// cluster is not there (fails instead under CI=true); RunSql runs a check on
// the server; PrivateCluster starts a cluster of a test's own, for tests
// that stop or break the server.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/testing/files.h"

namespace rex::testing {

class PgServer {
 public:
  static constexpr const char* kService = "rex";                 // Unix socket, no password
  static constexpr const char* kTcpService = "rex_tcp";          // 127.0.0.1, password
  static constexpr const char* kTlsService = "rex_tls";          // localhost, verify-full
  static constexpr const char* kStandbyService = "rex_standby";  // the hot standby

  // The cluster in `dir` (its env file), or, with no argument, the shared
  // cluster that $REX_PG_DIR names.
  PgServer() {
    const char* dir = std::getenv("REX_PG_DIR");
    if (dir == nullptr || *dir == '\0') {
      why_not_ =
          "REX_PG_DIR is not set: run the server tests through ctest, which starts the "
          "test cluster";
      return;
    }
    Load(dir);
  }
  explicit PgServer(const std::string& dir) { Load(dir); }

  bool available() const { return why_not_.empty(); }
  // One line saying why the cluster is not available.
  const std::string& why_not() const { return why_not_; }

  const std::string& dir() const { return dir_; }
  int port() const { return std::atoi(Value("REX_PG_PORT").c_str()); }
  int standby_port() const { return std::atoi(Value("REX_PG_STANDBY_PORT").c_str()); }
  const std::string& password() const { return Value("REX_PG_PASSWORD"); }
  const std::string& bin() const { return Value("REX_PG_BIN"); }
  const std::string& service_file() const { return Value("PGSERVICEFILE"); }
  const std::string& password_file() const { return Value("PGPASSFILE"); }
  std::string ca_file() const { return dir_ + "/ca.crt"; }
  std::string socket_dir() const { return dir_ + "/sock"; }
  // The primary's server log (in DIR/server/log when the servers' files
  // live outside DIR).
  std::string server_log() const {
    std::string linked = dir_ + "/server/log/primary.log";
    return std::ifstream(linked) ? linked : dir_ + "/log/primary.log";
  }

  // A keyword string for the primary over its Unix socket, as rex (no
  // password), to `dbname`; works without the service file.
  std::string SocketConninfo(const std::string& dbname = "rexdb") const {
    return "host=" + socket_dir() + " port=" + std::to_string(port()) + " dbname=" + dbname +
           " user=rex";
  }
  // The same as the superuser postgres, for checks that need it.
  std::string SuperuserConninfo(const std::string& dbname = "rexdb") const {
    return "host=" + socket_dir() + " port=" + std::to_string(port()) + " dbname=" + dbname +
           " user=postgres";
  }

  // Points libpq in this process (and in the programs it starts) at this
  // cluster's service file and password file.
  void Export() const {
    if (!available()) return;
    ::setenv("PGSERVICEFILE", service_file().c_str(), 1);
    ::setenv("PGPASSFILE", password_file().c_str(), 1);
  }

  const std::string& Value(const std::string& key) const {
    static const std::string none;
    auto it = values_.find(key);
    return it == values_.end() ? none : it->second;
  }

 private:
  void Load(const std::string& dir) {
    dir_ = dir;
    std::ifstream in(dir + "/env");
    if (!in) {
      why_not_ = "no PostgreSQL test cluster in " + dir +
                 " (is PostgreSQL 15 installed? see tests/server/README.md)";
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (Value("REX_PG_PORT").empty() || Value("PGSERVICEFILE").empty())
      why_not_ = "the test cluster's " + dir + "/env is incomplete";
  }

  std::string dir_;
  std::string why_not_;
  std::map<std::string, std::string> values_;
};

// The shared cluster of this test run, its files exported to libpq once.
inline const PgServer& SharedPgServer() {
  static const PgServer server = [] {
    PgServer s;
    s.Export();
    return s;
  }();
  return server;
}

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// In a test body or SetUp: skips the test (fails it under CI=true) when the
// shared cluster is not available.
#define REX_REQUIRE_PG_SERVER()                                                        \
  do {                                                                                 \
    const ::rex::testing::PgServer& rex_pg_server_ = ::rex::testing::SharedPgServer(); \
    if (!rex_pg_server_.available()) {                                                 \
      if (::rex::testing::InCi()) FAIL() << "CI=true: " << rex_pg_server_.why_not();   \
      GTEST_SKIP() << rex_pg_server_.why_not();                                        \
    }                                                                                  \
  } while (0)

// The outcome of one SQL text on a server.
struct SqlResult {
  bool ok = false;
  std::string error;  // libpq's message when not ok
  std::vector<std::vector<std::string>> rows;
  // The first cell, or "" when there is none.
  std::string value() const { return rows.empty() || rows[0].empty() ? "" : rows[0][0]; }
};

// Runs `sql` (one or more statements; the last one's rows come back) on a
// new connection made from `conninfo` (a keyword string, URI or
// "service=NAME").
inline SqlResult RunSql(const std::string& conninfo, const std::string& sql) {
  SqlResult result;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    result.error = PQerrorMessage(conn);
    PQfinish(conn);
    return result;
  }
  PGresult* res = PQexec(conn, sql.c_str());
  ExecStatusType status = PQresultStatus(res);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    result.ok = true;
    for (int r = 0; r < PQntuples(res); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < PQnfields(res); ++c)
        row.emplace_back(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c)));
      result.rows.push_back(std::move(row));
    }
  } else {
    result.error = PQresultErrorMessage(res);
  }
  PQclear(res);
  PQfinish(conn);
  return result;
}

// The first cell of `sql`'s result; adds a test failure when it fails.
inline std::string SqlValue(const std::string& conninfo, const std::string& sql) {
  SqlResult result = RunSql(conninfo, sql);
  if (!result.ok) ADD_FAILURE() << "SQL failed: " << sql << "\n" << result.error;
  return result.value();
}

// Runs the cluster script with `args`; gives its exit code and its output.
inline int RunClusterScript(const std::string& args, std::string* output) {
  TempDir scratch;
  std::string log = scratch.File("out");
  std::string command =
      std::string(REX_SOURCE_DIR) + "/tests/server/pg_cluster.sh " + args + " >" + log + " 2>&1";
  int rc = std::system(command.c_str());
  if (output != nullptr) *output = ReadFile(log);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A cluster of one test's own, without standby, started in a temporary
// folder and stopped and removed at the end; for tests that stop the server
// or need other settings. Check started() (its error() says why not).
class PrivateCluster {
 public:
  struct Options {
    bool ssl = true;
  };
  PrivateCluster() : PrivateCluster(Options{}) {}
  explicit PrivateCluster(Options options) {
    std::string args = "start " + dir_ + " --no-standby";
    if (!options.ssl) args += " --no-ssl";
    if (RunClusterScript(args, &error_) == 0) {
      server_ = PgServer(dir_);
      if (server_.available())
        error_.clear();
      else
        error_ = server_.why_not() + "\n" + error_;
    }
    if (error_.empty()) started_ = true;
  }
  ~PrivateCluster() { RunClusterScript("stop " + dir_, nullptr); }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  const PgServer& server() const { return server_; }

  // Stops the server at once, as a crash would (pg_ctl stop -m immediate).
  bool Crash() { return RunClusterScript("crash " + dir_, &error_) == 0; }
  // Starts it again after Crash (crash recovery runs first).
  bool Resume() { return RunClusterScript("resume " + dir_, &error_) == 0; }

 private:
  TempDir folder_;
  std::string dir_ = folder_.File("pg");
  PgServer server_{dir_};
  bool started_ = false;
  std::string error_;
};

}  // namespace rex::testing
