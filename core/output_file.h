// A file that a run writes whole, and that must not be lost when the run
// fails. A regular file, or a name not yet taken, is written to a new file
// beside it (same folder, made exclusively, with the mode, and where the
// user may give them the owner and group, of the file it replaces, else the
// default mode), which takes the name only at Commit: after
// its data reached the disk, by a rename, and the folder is synced after.
// Until then the file of that name stays as it was, and a run that ends
// without Commit removes the new file. A pipe, a device, standard output
// or another name of an open descriptor (/dev/fd/N, /proc/self/fd/N) is written
// in place instead, as it cannot be replaced.
// Used by the text stream (core/text_stream.cc); any writer of a whole
// output file can use it the same way. Tested by tests/core/output_file_test.cc.
#pragma once

#include <cstddef>
#include <string>

#include "core/file_identity.h"

namespace rex {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `name` for writing; with `files`, a file written in place is
  // checked as file `index` of the run before it is emptied
  // (OpenToOverwrite). False when it cannot be opened: nothing is changed.
  // A file still open is discarded first.
  bool Open(const char* name, const RunFiles* files = nullptr, std::size_t index = 0);

  // The descriptor to write to; -1 when nothing is open.
  int fd() const { return fd_; }

  // True when the data goes to a new file beside the name.
  bool replacing() const { return dir_fd_ >= 0; }

  // Makes the data reach the disk and closes the file; a new file then takes
  // the name and the folder is synced. False when any step failed: a new
  // file that did not take the name is removed, and the old one stays.
  bool Commit();

  // Closes the file; a new file that did not take the name is removed.
  // False when closing a file written in place failed.
  bool Discard();

  // Removes the new file at once, and nothing else: for a signal handler
  // (async-signal-safe), before the process ends.
  void RemoveNewFileNow() const;

 private:
  void Reset();

  int fd_ = -1;
  int dir_fd_ = -1;         // the folder of a new file; -1 in place
  std::string new_name_;    // the new file's name in that folder
  std::string final_name_;  // the name it takes there
};

}  // namespace rex
