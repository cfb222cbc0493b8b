// The two places a document database can live, for suites that run over
// both: a local file in a temporary folder, or a database on the shared
// PostgreSQL test cluster (service "rex", a /D= name unique to the test).
// A suite is a TEST_P over Backend; its SetUp calls RequireBackend.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/api.h"
#include "tests/testing/files.h"
#include "tests/testing/pg_server.h"

namespace rex::testing {

enum class Backend { kLocal, kServer };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kLocal ? "Local" : "Server";
}

#define REX_BACKENDS                                                                    \
  ::testing::Values(::rex::testing::Backend::kLocal, ::rex::testing::Backend::kServer), \
      ::rex::testing::BackendName

// In SetUp: skips (or under CI=true fails) a server case without a cluster.
#define REX_REQUIRE_BACKEND(backend)                                            \
  do {                                                                          \
    if ((backend) == ::rex::testing::Backend::kServer) REX_REQUIRE_PG_SERVER(); \
  } while (0)

// Database names for one test: a file in `dir`, or a name on the server
// unique to this process and test.
class DatabasePlace {
 public:
  DatabasePlace(Backend backend, const TempDir& dir) : backend_(backend), dir_(dir) {
    static int counter = 0;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000) +
              "-" + (test != nullptr ? std::string(test->name()) : "") + "-";
  }

  Backend backend() const { return backend_; }
  bool server() const { return backend_ == Backend::kServer; }
  static const char* Service() { return PgServer::kService; }

  // The /D= value for `name`.
  std::string Name(const std::string& name) const {
    return server() ? prefix_ + name : dir_.File(name);
  }
  // The path OpenDatabase takes for `name`.
  std::string Path(const std::string& name) const {
    std::string path;
    EXPECT_EQ(BuildNetPath(0, server() ? Service() : "", Name(name).c_str(), path), kStatusOk);
    return path;
  }
  // The program options that name `name`: /D= and, on the server, /S=.
  std::vector<std::string> Args(const std::string& name) const {
    std::vector<std::string> args;
    if (server()) args.push_back(std::string("/S=") + Service());
    args.push_back("/D=" + Name(name));
    return args;
  }

 private:
  Backend backend_;
  const TempDir& dir_;
  std::string prefix_;
};

}  // namespace rex::testing
