// Start and end of the library and database paths: InitClient, TermClient,
// BuildNetPath.
#include "client/api.h"
#include "client/database.h"
#include "client/handles.h"
#include "client/server_path.h"
#include "client/testing/fault.h"

STATUS InitClient() {
  STATUS s;
  if (client::testing::ShouldFail(client::testing::Op::InitClient, &s)) return s;
  client::ResetOpenMode();
  return kStatusOk;
}

void TermClient() {
  // Databases first: closing one commits it and releases its documents.
  client::ReleaseAll(client::HandleKind::kDatabase);
  client::ReleaseAll(client::HandleKind::kDocument);
  client::ReleaseAll(client::HandleKind::kBlock);
}

STATUS BuildNetPath(std::uint32_t reserved, const char* server, const char* file,
                    std::string& path) {
  STATUS s;
  if (client::testing::ShouldFail(client::testing::Op::BuildNetPath, &s)) return s;
  if (reserved != 0) return kStatusInvalidArgument;
  if (file == nullptr || *file == '\0') return kStatusNoFileName;
  if (server != nullptr && *server != '\0')
    path = client::ServerPath(server, file);
  else
    path = client::LocalPath(file);
  return kStatusOk;
}
