// The check that a run's three files are three different files, made before
// either tool truncates or creates anything: a text file, database or log
// named twice would otherwise be emptied by the open that comes second (or
// first), and its data lost.
//
// Two names name the same file when
//  - both exist and are the same regular file (same device and inode, so
//    hard links and symbolic links are seen through), or
//  - neither exists and both resolve to the same path (the folders that
//    exist resolved, ".", ".." and dangling symbolic links followed).
// Devices, pipes and other files that are not regular files are never the
// same as anything here: `/T=/dev/null /L=/dev/null` loses nothing. An empty
// name names no file.
//
// A database file is recognised by the first 16 bytes of the file,
// "SQLite format 3" and a NUL.
// Tested through both programs by tests/loadrex/input_files_test.cc and
// tests/dumprex/output_files_test.cc.
#pragma once

namespace rex {

// What a run may not open; kNone when nothing stands in the way.
enum class RunFileClash {
  kNone,
  kLog,       // the log would empty the text file or a database
  kTextFile,  // the text file is the database, or (written) a database
};

// Checks the names of one run. `database` is nullptr when the database is
// not a local file (a server holds it). `text_is_output` is true for the
// exporter, which empties its text file. The log is checked first, since it
// is opened first: it clashes when it names the text file or the database,
// or an existing database. Then the text file clashes when it names the
// database or, written, an existing database.
RunFileClash CheckRunFiles(const char* text_file, const char* database, const char* log_file,
                           bool text_is_output);

// A further file that a run writes beside its log, such as the importer's
// rejects file: like the log, it may not name the text file, the database
// (nullptr when not a local file) or the log, nor an existing database.
// True when it does; an empty name clashes with nothing.
bool SideFileClashes(const char* side_file, const char* text_file, const char* database,
                     const char* log_file);

// True when `a` and `b` name the same file, as above.
bool SameFile(const char* a, const char* b);

// True when `name` is an existing regular file that begins with the
// database file header.
bool IsDatabaseFile(const char* name);

}  // namespace rex
