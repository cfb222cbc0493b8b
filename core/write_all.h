// Writing a whole run of bytes to a file descriptor: write(2) again after a
// short write or an interrupted call, until all is written or a call fails.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace rex {

// True when all `size` bytes were written; false at the first failed call.
inline bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace rex
