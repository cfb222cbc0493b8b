// The fuzz targets' shared helpers (support.h).
#include "fuzz/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/api.h"
#include "client/handles.h"

namespace rex::fuzz {
namespace {

// The scratch folder, removed by its destructor at the normal end of the
// process.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    // The error_code overload answers false for a missing folder instead of throwing; the access
    // check also turns down one that exists but cannot be written to.
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
      base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "rexfuzz-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern must be a writable string and afterwards
    // holds the real folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a scratch folder in %s\n", base.c_str());
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    // Errors go to ec and are ignored, because an exception leaving a destructor would end the
    // process.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The static is built on the first call and destroyed at normal exit. Fail ends in abort, which
// runs no destructors, so a failed check leaves the folder and its files behind.
ScratchFolder& Folder() {
  static ScratchFolder folder;
  return folder;
}

// Search callback of CountDocuments: context is its visited counter, raised by one per call.
STATUS Count(void* context, const void*, std::uint32_t) {
  ++*static_cast<long*>(context);
  return 0;
}

}  // namespace

std::string ScratchFile(const std::string& name) { return (Folder().path() / name).string(); }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("the scratch file can be written", path);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RemoveDatabase(const std::string& path) {
  // The results of unlink are ignored, so files that do not exist are no error.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

void Fail(const char* property, const std::string& detail) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n%s\n", property, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

int LiveHandles() { return client::handles_internal::registry.live; }

long CountDocuments(const std::string& path) {
  if (InitClient() != 0) return -1;
  // Stays -1 until the search has succeeded, so each failure before that reports -1 and not 0,
  // which means an empty database.
  long count = -1;
  HANDLE db = 0;
  SetOpenMode(kOpenExisting);
  if (OpenDatabase(path.c_str(), &db) == 0) {
    HANDLE formula = 0;
    std::uint16_t scratch = 0;
    if (CompileFormula(0, 0, 0, "@All", 4, &formula, &scratch, &scratch, &scratch, &scratch,
                       &scratch, &scratch) == 0) {
      long visited = 0;
      // Counted apart from count, so that a search failing part way does not pass off a partial
      // number as the total.
      if (KVDSearch(db, formula, 0, 0, 0, 1, 0, 0, &Count, &visited, 0, 0) == 0) count = visited;
      FreeBlock(formula);
    }
    if (CloseDatabase(db) != 0) count = -1;
  }
  TermClient();
  return count;
}

}  // namespace rex::fuzz
