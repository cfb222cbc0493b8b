// SyncFile: fdatasync or fsync, or the function a test put in their place.
#include "core/file_sync.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace rex {
namespace {

int SystemSync(int fd, SyncKind kind) {
  int rc = kind == SyncKind::kData ? ::fdatasync(fd) : ::fsync(fd);
  if (rc != 0 && (errno == EINVAL || errno == EROFS)) return 0;  // cannot be synced
  return rc;
}

// Read by the text file's syncer thread as well.
std::atomic<SyncFunction> sync_function{&SystemSync};

}  // namespace

int SyncFile(int fd, SyncKind kind) {
  return sync_function.load(std::memory_order_relaxed)(fd, kind);
}

void SetSyncFunction(SyncFunction sync) {
  sync_function.store(sync != nullptr ? sync : &SystemSync, std::memory_order_relaxed);
}

}  // namespace rex
