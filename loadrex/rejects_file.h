// The rejects file (/E=): records set aside, appended as their bytes stand
// in the text file, so that the file imports as it stands once they are
// mended. It is created (or opened to append to) only when the first record
// comes, and synced to the disk when it is closed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rex {

class RejectsFile {
 public:
  explicit RejectsFile(std::string name) : name_(std::move(name)) {}
  ~RejectsFile();
  RejectsFile(const RejectsFile&) = delete;
  RejectsFile& operator=(const RejectsFile&) = delete;

  // Appends the bytes of one record. When they do not end with a line
  // break (the text ended right after its record separator), a CR LF is
  // added, so that a record appended later begins a line. False, with an
  // "ERROR" logged, when the file cannot be opened or written.
  bool Append(std::span<const std::uint8_t> record);

  // Puts what was appended on the disk: false, with an "ERROR" logged,
  // when that fails.
  bool Sync();

  // Syncs and closes the file, when it was opened: false as for Sync.
  bool Close();

 private:
  std::string name_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace rex
