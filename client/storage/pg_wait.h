// Waits for the database server, each one bounded. The connection is in
// libpq's nonblocking mode; every call here waits for the socket with poll
// and a bound (SetWaitBound, 60 s unless set otherwise). A wait that runs
// out cuts the connection, so that libpq and every caller see it as lost
// (kStatusServerConnectionLost) instead of waiting for ever on a server
// that has stopped answering.
// Tested by tests/client/pg_store_test.cc and tests/server/.
#pragma once

#include <libpq-fe.h>

#include <chrono>

#include "client/storage/pg_connect.h"

namespace client::storage::pg {

inline constexpr std::chrono::milliseconds kDefaultWaitBound{60000};

// The bound of each wait on `conn` (zero: no bound); kept with the connection.
void SetWaitBound(PGconn* conn, std::chrono::milliseconds bound);
std::chrono::milliseconds WaitBound(PGconn* conn);

// PQexec and PQexecParams, bounded. nullptr when the statement could not be
// sent (the connection's error message says why).
Result Exec(PGconn* conn, const char* sql);
Result ExecParams(PGconn* conn, const char* sql, int count, const Oid* types,
                  const char* const* values, const int* lengths, const int* formats,
                  int result_format);

// PQgetResult, bounded.
Result GetResult(PGconn* conn);

// Hands everything libpq holds for the server to the kernel; false when the
// connection failed.
bool Flush(PGconn* conn);

// PQputCopyData and PQputCopyEnd, which return only once the bytes are with
// the kernel: 1, or -1 when the connection failed.
int PutCopyData(PGconn* conn, const char* data, int size);
int PutCopyEnd(PGconn* conn, const char* error);

// PQgetCopyData as it blocks (a row's length, -1 at the end, -2 on a
// failure), bounded.
int GetCopyData(PGconn* conn, char** buffer);

// Asks the server to cancel the running statement, waiting at most the
// bound for it to take the request; false when it did not.
bool Cancel(PGconn* conn);

// Cuts the connection: libpq sees it as lost from then on.
void Cut(PGconn* conn);

}  // namespace client::storage::pg
