// CheckRunFiles and its two tests: same file by device and inode or by
// resolved path, and the database file header.
#include "core/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace rex {
namespace {

namespace fs = std::filesystem;

constexpr char kDatabaseHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                      'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// The path that opening `name` with O_CREAT would create: absolute, a
// dangling symbolic link at the end followed, the folders that exist
// resolved, the rest normalized.
std::string ResolvedPath(const char* name) {
  std::error_code ec;
  fs::path p = fs::absolute(name, ec);
  if (ec) return name;
  for (int links = 0; links < 40; ++links) {  // as many as the system follows
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(p, ec);
  return (ec ? p : resolved).lexically_normal().string();
}

bool Exists(const char* name, struct stat* st) { return ::stat(name, st) == 0; }

}  // namespace

bool SameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') return false;
  struct stat sa {
  }, sb{};
  bool a_exists = Exists(a, &sa);
  bool b_exists = Exists(b, &sb);
  if (a_exists && b_exists)
    return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  if (a_exists || b_exists) return false;
  return ResolvedPath(a) == ResolvedPath(b);
}

bool IsDatabaseFile(const char* name) {
  struct stat st {};
  if (name == nullptr || *name == '\0' || !Exists(name, &st) || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char head[sizeof kDatabaseHeader];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kDatabaseHeader, sizeof head) == 0;
}

RunFileClash CheckRunFiles(const char* text_file, const char* database, const char* log_file,
                           bool text_is_output) {
  if (SameFile(log_file, text_file) || SameFile(log_file, database) || IsDatabaseFile(log_file))
    return RunFileClash::kLog;
  if (SameFile(text_file, database) || (text_is_output && IsDatabaseFile(text_file)))
    return RunFileClash::kTextFile;
  return RunFileClash::kNone;
}

bool SideFileClashes(const char* side_file, const char* text_file, const char* database,
                     const char* log_file) {
  if (side_file == nullptr || *side_file == '\0') return false;
  return SameFile(side_file, text_file) || SameFile(side_file, database) ||
         SameFile(side_file, log_file) || IsDatabaseFile(side_file);
}

}  // namespace rex
