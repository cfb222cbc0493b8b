// Appending records to the rejects file, syncing and closing it.
#include "loadrex/rejects_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.h"
#include "core/run_details.h"
#include "core/write_all.h"

namespace rex {

RejectsFile::~RejectsFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RejectsFile::Append(std::span<const std::uint8_t> record) {
  if (failed_) return false;
  if (fd_ < 0) {
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      failed_ = true;
      ReportFileFailure(name_.c_str(), errno);
      LogMessage("ERROR", "Unable to open the rejects file.");
      return false;
    }
  }
  bool ok = WriteAll(fd_, record.data(), record.size());
  if (ok && (record.empty() || (record.back() != '\n' && record.back() != '\r')))
    ok = WriteAll(fd_, "\r\n", 2);
  if (!ok) {
    failed_ = true;
    LogMessage("ERROR", "Unable to write the rejects file.");
  }
  return ok;
}

bool RejectsFile::Sync() {
  if (fd_ < 0 || failed_) return !failed_;
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    failed_ = true;
    LogMessage("ERROR", "Unable to write the rejects file.");
  }
  return !failed_;
}

bool RejectsFile::Close() {
  bool ok = Sync();
  if (fd_ >= 0 && ::close(fd_) != 0 && ok) {
    LogMessage("ERROR", "Unable to write the rejects file.");
    ok = false;
  }
  fd_ = -1;
  return ok;
}

}  // namespace rex
