// Bounded waits for the server: poll on the connection's socket with the
// connection's bound, and libpq's asynchronous calls in place of its
// blocking ones.
#include "client/storage/pg_wait.h"

#include <libpq-events.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

namespace client::storage::pg {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The bound is kept as libpq instance data of this event procedure, as
// its milliseconds plus one (so that a set bound of zero is not null).
int BoundEvents(PGEventId, void*, void*) { return 1; }

// Waits until the socket has one of `events`; gives the events met, or 0
// when the bound ran out first.
short Poll(PGconn* conn, short events) {
  int fd = PQsocket(conn);
  if (fd < 0) return POLLERR;  // no socket: libpq's next call fails at once
  milliseconds bound = WaitBound(conn);
  steady_clock::time_point deadline = steady_clock::now() + bound;
  for (;;) {
    int timeout_ms = -1;
    if (bound.count() > 0) {
      auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return 0;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return p.revents;
    if (rc < 0 && errno != EINTR) return POLLERR;
  }
}

// Like PQexec's end: the last result, stopping at a COPY or a lost connection.
Result Finish(PGconn* conn) {
  Result last;
  for (;;) {
    Result r = GetResult(conn);
    if (r == nullptr) break;
    ExecStatusType state = PQresultStatus(r.get());
    last = std::move(r);
    if (state == PGRES_COPY_IN || state == PGRES_COPY_OUT || state == PGRES_COPY_BOTH ||
        PQstatus(conn) == CONNECTION_BAD)
      break;
  }
  return last;
}

}  // namespace

void SetWaitBound(PGconn* conn, milliseconds bound) {
  if (PQinstanceData(conn, BoundEvents) == nullptr &&
      PQregisterEventProc(conn, BoundEvents, "wait bound", nullptr) == 0)
    return;
  PQsetInstanceData(conn, BoundEvents,
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(bound.count() + 1)));
}

milliseconds WaitBound(PGconn* conn) {
  void* data = PQinstanceData(conn, BoundEvents);
  if (data == nullptr) return kDefaultWaitBound;
  return milliseconds(reinterpret_cast<std::intptr_t>(data) - 1);
}

void Cut(PGconn* conn) {
  int fd = PQsocket(conn);
  if (fd < 0) return;
  // Reads then meet the end of the stream at once, and writes fail.
  ::shutdown(fd, SHUT_RDWR);
  PQconsumeInput(conn);
}

bool Flush(PGconn* conn) {
  for (;;) {
    int rc = PQflush(conn);
    if (rc <= 0) return rc == 0;
    // What the server sends meanwhile (an error, a notice) is taken in, so
    // that neither side waits for the other.
    short events = Poll(conn, POLLOUT | POLLIN);
    if (events == 0) {
      Cut(conn);
      return false;
    }
    if ((events & POLLIN) != 0 && PQconsumeInput(conn) == 0) return false;
  }
}

Result GetResult(PGconn* conn) {
  while (PQisBusy(conn)) {
    if (Poll(conn, POLLIN) == 0) Cut(conn);
    if (PQconsumeInput(conn) == 0) break;
  }
  return Result(PQgetResult(conn));
}

Result Exec(PGconn* conn, const char* sql) {
  if (PQsendQuery(conn, sql) == 0) return nullptr;
  Flush(conn);
  return Finish(conn);
}

Result ExecParams(PGconn* conn, const char* sql, int count, const Oid* types,
                  const char* const* values, const int* lengths, const int* formats,
                  int result_format) {
  if (PQsendQueryParams(conn, sql, count, types, values, lengths, formats, result_format) == 0)
    return nullptr;
  Flush(conn);
  return Finish(conn);
}

int PutCopyData(PGconn* conn, const char* data, int size) {
  for (;;) {
    int rc = PQputCopyData(conn, data, size);
    if (rc < 0) return -1;
    if (!Flush(conn)) return -1;
    if (rc == 1) return 1;  // else there was no room: made now
  }
}

int PutCopyEnd(PGconn* conn, const char* error) {
  for (;;) {
    int rc = PQputCopyEnd(conn, error);
    if (rc < 0) return -1;
    if (!Flush(conn)) return -1;
    if (rc == 1) return 1;
  }
}

int GetCopyData(PGconn* conn, char** buffer) {
  for (;;) {
    int length = PQgetCopyData(conn, buffer, 1);
    if (length != 0) return length;
    if (Poll(conn, POLLIN) == 0) Cut(conn);
    if (PQconsumeInput(conn) == 0) return -2;
  }
}

bool Cancel(PGconn* conn) {
  PGcancel* cancel = PQgetCancel(conn);
  if (cancel == nullptr) return false;
  // PQcancel has no bound of its own (it waits for the server to close its
  // connection), so it runs on a thread of its own; one that does not end
  // in time is left to end by itself.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([cancel, done] {
    char error[256];
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
    done->set_value();
  }).detach();
  milliseconds bound = WaitBound(conn);
  if (bound.count() == 0) {
    finished.wait();
    return true;
  }
  return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace client::storage::pg
