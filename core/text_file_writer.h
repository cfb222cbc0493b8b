// The writer of a text file open for writing: a thread that hands each full
// buffer half to the system while the stream fills the other half, starts
// the writeback every few megabytes, and a second thread that makes what was
// written reach the disk every few megabytes, so that the final fsync waits
// for the last few only. Its syncs go through SyncFile (core/file_sync.h).
// Used by core/text_stream.cc alone.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace rex::text_stream_internal {

class TextFileWriter {
 public:
  ~TextFileWriter() { Stop(); }

  // Begins writing to `fd`, with the threads when they can be started;
  // without them Write writes at once and nothing is synced early.
  void Start(int fd);

  // Writes `size` bytes at `data` (on the thread when there is one: the
  // bytes must then stay as they are until Wait has returned). The call
  // before must have been Start or a Wait that returned true. Nothing is
  // written once a write has failed.
  void Write(const std::uint8_t* data, std::size_t size);

  // Waits until the bytes handed to Write are written and, with `synced`,
  // until no early sync is under way either; false when any write or sync
  // since Start failed.
  bool Wait(bool synced = false);

  // Ends the threads once the bytes handed over are written. No fsync.
  void Stop();

  // The errno of the first failed write or sync since Start, 0 while none.
  // Read after a Wait that returned false.
  int Error();

 private:
  bool WriteNow(const std::uint8_t* data, std::size_t size);
  void Run();
  void Sync();

  int fd_ = -1;
  off_t written_ = 0;         // bytes handed to write() since Start
  off_t writeback_from_ = 0;  // first byte whose writeback was not started
  std::thread thread_;
  std::thread syncer_;
  std::mutex mutex_;
  std::condition_variable work_;  // busy_, stop_ or unsynced_ changed
  std::condition_variable done_;  // busy_ or syncing_ was cleared
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  off_t unsynced_ = 0;    // bytes written since the last early sync began
  bool busy_ = false;     // data_ and size_ wait to be written
  bool syncing_ = false;  // an early sync is under way
  bool stop_ = false;     // Stop was called
  bool failed_ = false;   // a write or sync since Start failed
  int error_ = 0;         // the errno of that failure
};

}  // namespace rex::text_stream_internal
