// TextFileWriter: the writer and syncer threads of a text file open for
// writing, with the first failed write or sync recorded.
#include "core/text_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_sync.h"
#include "core/write_all.h"

namespace rex::text_stream_internal {
namespace {

// Writeback is started every few megabytes, so that the disk works while the
// run goes on. A hint: where the system cannot (a pipe, a device) nothing
// changes.
constexpr off_t kWritebackChunk = 2 << 20;

// What was written is also synced every few megabytes: the disk's cache is
// then emptied while the run goes on, not all of it at the final fsync.
constexpr off_t kSyncChunk = 4 << 20;

}  // namespace

void TextFileWriter::Start(int fd) {
  fd_ = fd;
  written_ = writeback_from_ = unsynced_ = 0;
  failed_ = stop_ = busy_ = syncing_ = false;
  error_ = 0;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {  // no thread: Write writes at once
    return;
  }
  try {
    syncer_ = std::thread([this] { Sync(); });
  } catch (...) {  // no early syncs
  }
}

bool TextFileWriter::WriteNow(const std::uint8_t* data, std::size_t size) {
  if (!WriteAll(fd_, data, size)) return false;
  written_ += static_cast<off_t>(size);
  if (written_ - writeback_from_ >= kWritebackChunk) {
    ::sync_file_range(fd_, writeback_from_, written_ - writeback_from_, SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
  }
  return true;
}

void TextFileWriter::Write(const std::uint8_t* data, std::size_t size) {
  if (!thread_.joinable()) {
    if (!failed_ && !WriteNow(data, size)) {
      failed_ = true;
      error_ = errno;
    }
    return;
  }
  std::lock_guard lock(mutex_);
  data_ = data;
  size_ = size;
  busy_ = true;
  work_.notify_all();
}

bool TextFileWriter::Wait(bool synced) {
  if (!thread_.joinable()) return !failed_;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this, synced] { return !busy_ && !(synced && syncing_); });
  return !failed_;
}

void TextFileWriter::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    work_.notify_all();
  }
  thread_.join();
  if (syncer_.joinable()) syncer_.join();
}

int TextFileWriter::Error() {
  if (!thread_.joinable()) return error_;
  std::lock_guard lock(mutex_);
  return error_;
}

void TextFileWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;  // stopped with nothing left to write
    const std::uint8_t* data = data_;
    std::size_t size = size_;
    bool ok = !failed_;
    lock.unlock();
    int error = 0;
    if (ok && !WriteNow(data, size)) {
      ok = false;
      error = errno;
    }
    lock.lock();
    if (!ok && !failed_) error_ = error;
    if (!ok) failed_ = true;
    unsynced_ += static_cast<off_t>(size);
    busy_ = false;
    done_.notify_all();
    if (unsynced_ >= kSyncChunk) work_.notify_all();
  }
}

void TextFileWriter::Sync() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || (unsynced_ >= kSyncChunk && !failed_); });
    if (stop_) return;
    unsynced_ = 0;
    syncing_ = true;
    lock.unlock();
    bool ok = SyncFile(fd_, SyncKind::kData) == 0;
    int error = ok ? 0 : errno;
    lock.lock();
    if (!ok && !failed_) error_ = error;
    if (!ok) failed_ = true;
    syncing_ = false;
    done_.notify_all();
  }
}

}  // namespace rex::text_stream_internal
