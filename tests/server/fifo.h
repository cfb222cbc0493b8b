// A named pipe between a test and a program it runs in the background, so
// that the test sets the pace: it feeds a program's input (or drains its
// output) a piece at a time and can stop the server in between. The test's
// end is opened read-write and non-blocking: opening never waits for the
// program, and a program that has ended never leaves the test stuck. The
// programs the test starts do not inherit it, so closing it ends their input.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace rex::testing {

class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) == 0)
      fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~Fifo() { Close(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Writes all of `bytes`, waiting while the pipe is full; false when
  // `ended` says the program has ended before it took them.
  bool Write(std::string_view bytes, const std::function<bool()>& ended) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else {
        if (ended()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  // Reads what is there now, up to `most` bytes (none when nothing is).
  std::string ReadSome(std::size_t most) {
    std::string bytes(most, '\0');
    ssize_t n = ::read(fd_, bytes.data(), most);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

  // Reads until `most` bytes came or `ended` says the program has ended
  // (and the pipe is empty).
  std::string Read(std::size_t most, const std::function<bool()>& ended) {
    std::string bytes;
    while (bytes.size() < most) {
      std::string piece = ReadSome(most - bytes.size());
      if (!piece.empty()) {
        bytes += piece;
      } else {
        bool done = ended();
        piece = ReadSome(most - bytes.size());
        bytes += piece;
        if (done && piece.empty()) break;
        if (piece.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return bytes;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace rex::testing
