// Test helper: a wrapper of SQLite's default file system, made the default
// while it lives, that fails one chosen sync of a main database file (as a
// full disk or a failing device would), and counts those syncs. One at a
// time; syncs may come from any thread.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace client::test {

class FailingVfs {
 public:
  // Fails the `nth` sync of a main database file from now on (1 = the next
  // one; 0 = none) with `rc`.
  explicit FailingVfs(int nth, int rc = SQLITE_IOERR_FSYNC) {
    State& st = state();
    st.real = sqlite3_vfs_find(nullptr);
    st.nth = nth;
    st.rc = rc;
    st.syncs = 0;
    st.vfs = *st.real;
    st.vfs.zName = "failing";
    st.vfs.szOsFile = static_cast<int>(sizeof(File)) + st.real->szOsFile;
    st.vfs.xOpen = &Open;
    sqlite3_vfs_register(&st.vfs, 1);
  }
  ~FailingVfs() {
    sqlite3_vfs_unregister(&state().vfs);
    sqlite3_vfs_register(state().real, 1);
  }
  FailingVfs(const FailingVfs&) = delete;
  FailingVfs& operator=(const FailingVfs&) = delete;

  // Syncs of main database files so far.
  int syncs() const { return state().syncs.load(); }

 private:
  struct File {
    sqlite3_file base;
    bool main_db;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  struct State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* real = nullptr;
    int nth = 0;
    int rc = SQLITE_IOERR_FSYNC;
    std::atomic<int> syncs{0};
    sqlite3_io_methods methods{};
    std::once_flag methods_made;
  };
  static State& state() {
    static State st;
    return st;
  }
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    State& st = state();
    auto* f = reinterpret_cast<File*>(file);
    f->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    int rc = st.real->xOpen(st.real, name, f->real(), flags, out_flags);
    if (f->real()->pMethods == nullptr) {
      file->pMethods = nullptr;
      return rc;
    }
    std::call_once(st.methods_made, [&] { MakeMethods(*f->real()->pMethods); });
    file->pMethods = &st.methods;
    return rc;
  }

  // One table for every file: the default file system's methods, each
  // passed the wrapped file, and our sync.
  static void MakeMethods(const sqlite3_io_methods& r) {
    State& st = state();
    st.methods = r;
    st.methods.xClose = [](sqlite3_file* x) { return Real(x)->pMethods->xClose(Real(x)); };
    st.methods.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
      return Real(x)->pMethods->xRead(Real(x), b, n, o);
    };
    st.methods.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
      return Real(x)->pMethods->xWrite(Real(x), b, n, o);
    };
    st.methods.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) {
      return Real(x)->pMethods->xTruncate(Real(x), n);
    };
    st.methods.xSync = [](sqlite3_file* x, int flags) {
      State& s = state();
      if (reinterpret_cast<File*>(x)->main_db && ++s.syncs == s.nth) return s.rc;
      return Real(x)->pMethods->xSync(Real(x), flags);
    };
    st.methods.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) {
      return Real(x)->pMethods->xFileSize(Real(x), n);
    };
    st.methods.xLock = [](sqlite3_file* x, int l) { return Real(x)->pMethods->xLock(Real(x), l); };
    st.methods.xUnlock = [](sqlite3_file* x, int l) {
      return Real(x)->pMethods->xUnlock(Real(x), l);
    };
    st.methods.xCheckReservedLock = [](sqlite3_file* x, int* out) {
      return Real(x)->pMethods->xCheckReservedLock(Real(x), out);
    };
    st.methods.xFileControl = [](sqlite3_file* x, int op, void* arg) {
      return Real(x)->pMethods->xFileControl(Real(x), op, arg);
    };
    st.methods.xSectorSize = [](sqlite3_file* x) {
      return Real(x)->pMethods->xSectorSize(Real(x));
    };
    st.methods.xDeviceCharacteristics = [](sqlite3_file* x) {
      return Real(x)->pMethods->xDeviceCharacteristics(Real(x));
    };
    // Shared memory and memory mapping (used by WAL only) are not wrapped.
    st.methods.iVersion = 1;
  }
};

}  // namespace client::test
