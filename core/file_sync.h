// Making written data reach the disk: every sync of a file the tools write
// (the text file, its folder after a rename) goes through SyncFile, so that
// a test can make one fail as a full disk or a failing device would, the way
// the database's syncs are failed through its file system layer.
#pragma once

namespace rex {

enum class SyncKind {
  kData,    // the file's data (fdatasync), while it is being written
  kFile,    // the file's data and attributes (fsync), before it is renamed
  kFolder,  // a folder, after a name in it was changed
};

// Syncs `fd` as `kind` says. 0 on success, else -1 with errno set. A pipe or
// device that cannot be synced (EINVAL, EROFS) counts as synced.
int SyncFile(int fd, SyncKind kind);

// For tests: from now on SyncFile calls `sync` in place of the system (the
// same contract); nullptr puts the system back.
using SyncFunction = int (*)(int fd, SyncKind kind);
void SetSyncFunction(SyncFunction sync);

}  // namespace rex
