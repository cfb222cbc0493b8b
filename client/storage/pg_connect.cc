// Connecting: the server name checked, the options libpq resolves (service
// file and environment included) looked at before anything is sent, the
// TLS rule applied, then the connection completed within its bounds and
// given the settings of a session of this program.
#include "client/storage/pg_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/status.h"
#include "client/storage/pg_conninfo.h"
#include "client/storage/pg_status.h"
#include "client/storage/pg_wait.h"

namespace client::storage::pg {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Unless the user sets them: a host gets this long to answer a connection,
// and a TCP peer that has gone is found within about a minute (idle for
// 30 s, then 3 probes 10 s apart; data unacknowledged for 60 s).
constexpr int kConnectTimeoutSeconds = 10;
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveCount = 3;
constexpr int kUserTimeoutMs = 60000;

// A lock that another session holds is waited for this long, unless the
// user, the role, the database or the server's configuration sets a lock
// timeout. Then the statement fails with kStatusDatabaseBusy.
constexpr char kLockTimeout[] =
    "SELECT set_config('lock_timeout', '30s', false) FROM pg_settings"
    " WHERE name = 'lock_timeout' AND source = 'default'";

struct ConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, ConninfoFree>;

std::string OptionValue(const PQconninfoOption* options, const char* keyword) {
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
    if (std::strcmp(o->keyword, keyword) == 0) return o->val != nullptr ? o->val : "";
  return {};
}

// The bounds of one connection: the user's where set, else ours. -1: the
// user's own setting holds on the socket (or libpq's, which is none).
struct Limits {
  int connect_timeout_s = kConnectTimeoutSeconds;  // 0: no bound
  bool keepalives = true;
  int keepalive_idle_s = kKeepaliveIdleSeconds;
  int keepalive_interval_s = kKeepaliveIntervalSeconds;
  int keepalive_count = kKeepaliveCount;
  int user_timeout_ms = kUserTimeoutMs;
  milliseconds wait_bound = kDefaultWaitBound;
};

Limits LimitsOf(const PQconninfoOption* used) {
  Limits limits;
  auto user = [&](const char* keyword, int* value) {
    std::string text = OptionValue(used, keyword);
    if (text.empty()) return false;
    *value = -1;
    return true;
  };
  std::string timeout = OptionValue(used, "connect_timeout");
  if (!timeout.empty()) {
    limits.connect_timeout_s = std::max(0, std::atoi(timeout.c_str()));
    if (limits.connect_timeout_s == 1) limits.connect_timeout_s = 2;  // as libpq reads it
  }
  limits.keepalives = OptionValue(used, "keepalives") != "0";
  user("keepalives_idle", &limits.keepalive_idle_s);
  user("keepalives_interval", &limits.keepalive_interval_s);
  user("keepalives_count", &limits.keepalive_count);
  std::string user_timeout = OptionValue(used, "tcp_user_timeout");
  if (!user_timeout.empty()) {
    limits.user_timeout_ms = -1;
    // The same bound holds for an answer of a server that takes the bytes
    // but does not answer (a stopped server process).
    limits.wait_bound = milliseconds(std::max(0, std::atoi(user_timeout.c_str())));
  }
  return limits;
}

// Our settings on a TCP socket, for those the user left unset.
void SetSocketLimits(int fd, const Limits& limits) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6))
    return;
  auto set = [fd](int level, int name, int value) {
    if (value >= 0) setsockopt(fd, level, name, &value, sizeof value);
  };
  if (limits.keepalives) {
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    set(IPPROTO_TCP, TCP_KEEPIDLE, limits.keepalive_idle_s);
    set(IPPROTO_TCP, TCP_KEEPINTVL, limits.keepalive_interval_s);
    set(IPPROTO_TCP, TCP_KEEPCNT, limits.keepalive_count);
  }
  set(IPPROTO_TCP, TCP_USER_TIMEOUT, limits.user_timeout_ms);
}

// libpq writes some warnings to standard error itself (a password file it
// will not use for its permissions). The programs write nothing to the
// screen: while libpq reads its options, standard error goes to a file in
// memory, and what libpq wrote is kept for the status text.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    memory_ = memfd_create("libpq-warnings", MFD_CLOEXEC);
    saved_ = memory_ >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0 && dup2(memory_, STDERR_FILENO) < 0) {
      close(saved_);
      saved_ = -1;
    }
  }
  ~StderrCapture() { Finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Puts standard error back; gives what was written meanwhile.
  std::string Finish() {
    std::string text;
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
      char buffer[512];
      ssize_t n = pread(memory_, buffer, sizeof buffer, 0);
      if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    }
    if (memory_ >= 0) close(memory_);
    memory_ = -1;
    return text;
  }

 private:
  int memory_ = -1;
  int saved_ = -1;
};

// Starts a connection: libpq resolves every option, looks up the host and
// begins the TCP or socket connect, but sends nothing yet. The server's
// notices are dropped: libpq would print them on standard error, and the
// programs write nothing to the screen.
void DropNotice(void*, const char*) {}

Connection Start(std::string_view server, bool require_verify_full, std::string* warnings) {
  ConnectParams params(server, require_verify_full);
  StderrCapture capture;
  Connection conn(PQconnectStartParams(params.keywords(), params.values(), 1));
  *warnings = capture.Finish();
  if (conn != nullptr) PQsetNoticeProcessor(conn.get(), DropNotice, nullptr);
  return conn;
}

enum class Outcome { kConnected, kFailed, kTimedOut };

// Drives a started connection to its end. Each socket libpq makes (one per
// host and address tried) gets our socket settings and the connect timeout
// for its whole attempt, as libpq's own blocking connect counts it.
Outcome Complete(PGconn* conn, const Limits& limits) {
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  int socket_fd = -1;
  ino_t socket_inode = 0;
  steady_clock::time_point deadline;
  for (;;) {
    if (state == PGRES_POLLING_OK) return Outcome::kConnected;
    if (state == PGRES_POLLING_FAILED) return Outcome::kFailed;
    int fd = PQsocket(conn);
    if (fd >= 0) {
      struct stat info {};
      fstat(fd, &info);
      if (fd != socket_fd || info.st_ino != socket_inode) {
        socket_fd = fd;
        socket_inode = info.st_ino;
        SetSocketLimits(fd, limits);
        deadline = steady_clock::now() + std::chrono::seconds(limits.connect_timeout_s);
      }
      int timeout_ms = -1;
      if (limits.connect_timeout_s > 0) {
        auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return Outcome::kTimedOut;
        timeout_ms = static_cast<int>(left.count());
      }
      pollfd p{fd, static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      int rc = ::poll(&p, 1, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) continue;  // the deadline, checked above
    }
    state = PQconnectPoll(conn);
  }
}

// The status of a failed connection; a password that was wanted, where
// libpq left out the password file, says why.
STATUS ConnectFailure(PGconn* conn, std::string_view server, bool at_start,
                      const std::string& warnings) {
  STATUS s = StatusFromConnect(conn, server, at_start);
  // Only libpq's own line is taken (another thread may have written too).
  std::size_t at = warnings.find("WARNING: ");
  if (s != kStatusServerNoPassword || at == std::string::npos) return s;
  std::string said = warnings.substr(at + 9, warnings.find('\n', at) - at - 9);
  return RegisterStatusText("The database server asks for a password and none is available: the " +
                            said);
}

}  // namespace

STATUS Connect(std::string_view server, Connection* out) {
  if (server.empty()) return kStatusServerBadName;
  if (FormOf(server) != ServerForm::kService) {
    // libpq's parse error may quote the password: it is never shown.
    char* error = nullptr;
    Options parsed(PQconninfoParse(std::string(server).c_str(), &error));
    if (parsed == nullptr) {
      PQfreemem(error);
      return kStatusServerBadName;
    }
  }
  TlsChoice choice = TlsChoiceOf(server, std::getenv("PGSSLMODE"), std::getenv("PGREQUIRESSL"));

  std::string warnings;
  Connection conn = Start(server, false, &warnings);
  if (conn == nullptr) return kStatusNoMemory;
  if (PQstatus(conn.get()) == CONNECTION_BAD)
    return ConnectFailure(conn.get(), server, true, warnings);
  Limits limits;
  {
    Options used(PQconninfo(conn.get()));
    if (used == nullptr) return kStatusNoMemory;
    if (NeedsVerifyFull(OptionValue(used.get(), "host"), OptionValue(used.get(), "hostaddr"),
                        OptionValue(used.get(), "sslmode"), choice)) {
      conn = Start(server, true, &warnings);
      if (conn == nullptr) return kStatusNoMemory;
      if (PQstatus(conn.get()) == CONNECTION_BAD)
        return ConnectFailure(conn.get(), server, true, warnings);
    }
    limits = LimitsOf(used.get());
  }
  // Server errors of the login carry their SQLSTATE in the message.
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  Outcome outcome = Complete(conn.get(), limits);
  if (outcome == Outcome::kTimedOut) return kStatusServerNotListening;
  if (outcome == Outcome::kFailed) return ConnectFailure(conn.get(), server, false, warnings);
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  if (PQsetnonblocking(conn.get(), 1) != 0) return kStatusServerConnectionLost;
  SetWaitBound(conn.get(), limits.wait_bound);
  Result lock = Exec(conn.get(), kLockTimeout);
  if (lock == nullptr || PQresultStatus(lock.get()) != PGRES_TUPLES_OK)
    return StatusFromResult(conn.get(), lock.get());
  *out = std::move(conn);
  return kStatusOk;
}

}  // namespace client::storage::pg
