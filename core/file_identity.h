// The guard of a run's files: the database, the text file, the log (and any
// other file a tool adds) must be different files, and no file the run
// writes may be a database, or one of the database's side files (NAME-journal,
// NAME-wal, NAME-shm, which the database engine deletes or shares). Each
// file that would clash is refused before anything is emptied or created.
//
// Two names name the same file when
//  - both exist and are the same regular file (same device and inode, so
//    hard links and symbolic links are seen through), or
//  - neither exists and both would be created as the same name in the same
//    folder: dangling symbolic links at the end followed, then the folder
//    compared by device and inode (so two names for one folder, a bind
//    mount, are seen through) and the last name by its bytes; when the
//    folder does not exist either, by the resolved path.
// Devices, pipes and other files that are not regular files are never the
// same as anything here: `/T=/dev/null /L=/dev/null` loses nothing. An empty
// name names no file.
//
// Checking names and then opening is a race (a link swapped in between), so
// a file written in place is opened without being emptied, checked again by
// its open descriptor, and only then emptied (OpenToOverwrite).
//
// A database file is recognised by the first 16 bytes of the file,
// "SQLite format 3" and a NUL.
// Tested through both programs by tests/loadrex/input_files_test.cc and
// tests/dumprex/output_files_test.cc, and by tests/core/file_identity_test.cc.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace rex {

// One file of a run besides the database.
struct RunFile {
  const char* name;  // as the user gave it; nullptr or "" names none
  bool written;      // emptied or replaced by the run
};

// The files of one run, kept from the check before anything is opened to
// the opens that the check guards.
class RunFiles {
 public:
  // `database` is nullptr when the database is not a local file (a server
  // holds it). `files` in the order the run opens them.
  RunFiles(const char* database, std::initializer_list<RunFile> files);

  // The index (into the files given) of the first file that may not be
  // opened, or -1 when none clashes. A file clashes when it names the
  // database, one of its side files or another file of the run, or, written,
  // an existing database.
  int FirstClash() const;

  // True when the file open on `fd` may be emptied as file `index`: it is
  // not the database, one of its side files or another file of the run as
  // they are now, and does not begin with the database header.
  bool MayOverwrite(int fd, std::size_t index) const;

  // True when a file that does not exist yet may be made at `path` as file
  // `index`: it would not be the database, one of its side files or another
  // file of the run.
  bool MayCreate(const char* path, std::size_t index) const;

 private:
  bool Clashes(std::size_t index) const;
  bool ClashesAs(const char* name, std::size_t index) const;

  std::vector<std::string> database_names_;  // the database and its side files
  std::vector<std::string> names_;
  std::vector<bool> written_;
};

// Opens `name` for writing and empties it, for a file written in place (a
// log): opened without being emptied and, unless the name was a symbolic
// link when looked at, without following a link at its end; then, with
// `files`, checked by the descriptor as file `index` (MayOverwrite); then
// emptied when it is a regular file. The descriptor (close-on-exec), or -1
// when it cannot be opened or may not be emptied (nothing is changed then).
int OpenToOverwrite(const char* name, const RunFiles* files = nullptr, std::size_t index = 0);

// True when `a` and `b` name the same file, as above.
bool SameFile(const char* a, const char* b);

// True when `name` is an existing regular file that begins with the
// database file header.
bool IsDatabaseFile(const char* name);

// The path that opening `name` with O_CREAT would create or open: dangling
// or not, symbolic links at its end followed (at most as many as the system
// follows); the folders are left as they are. For writing beside a file.
std::string FinalLinkTarget(const char* name);

}  // namespace rex
