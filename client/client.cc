// Start and end of the library and database paths: InitClient, TermClient,
// BuildNetPath. Each runs inside the wrapper of client/api_entry.h.
#include "client/api.h"
#include "client/api_entry.h"
#include "client/database.h"
#include "client/handles.h"
#include "client/server_path.h"

using client::testing::Op;

STATUS InitClient() {
  return client::GuardStatus(Op::InitClient, []() -> STATUS {
    client::ResetOpenMode();
    client::ResetCommittedDocuments();
    return kStatusOk;
  });
}

void TermClient() {
  client::Guard(
      Op::TermClient,
      [] {
        // Databases first: closing one commits it and releases its documents.
        client::ReleaseAll(client::HandleKind::kDatabase);
        client::ReleaseAll(client::HandleKind::kDocument);
        client::ReleaseAll(client::HandleKind::kBlock);
      },
      [] {});
}

STATUS BuildNetPath(std::uint32_t reserved, const char* server, const char* file,
                    std::string& path) {
  return client::GuardStatus(Op::BuildNetPath, [&]() -> STATUS {
    if (reserved != 0) return kStatusInvalidArgument;
    if (file == nullptr || *file == '\0') return kStatusNoFileName;
    if (server != nullptr && *server != '\0')
      path = client::ServerPath(server, file);
    else
      path = client::LocalPath(file);
    return kStatusOk;
  });
}
