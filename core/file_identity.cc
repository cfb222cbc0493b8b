// RunFiles and its tests: same file by device and inode, or by folder and
// last name; the database's side files; the database file header; and the
// open that checks its descriptor before it empties the file.
#include "core/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace rex {
namespace {

namespace fs = std::filesystem;

constexpr char kDatabaseHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                      'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// The files the database engine keeps beside a database named NAME.
constexpr const char* kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

// As many links as the system follows in one path.
constexpr int kLinkLimit = 40;

bool Named(const char* name) { return name != nullptr && *name != '\0'; }

bool Exists(const char* name, struct stat* st) { return ::stat(name, st) == 0; }

// A name that does not exist yet, as the file it would be: the folder it
// would be made in (its device and inode) and its last name; or, when the
// folder does not exist either, the path resolved as far as it goes.
struct MissingFile {
  bool folder_exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string last;  // folder_exists: the last name; else the resolved path
};

MissingFile DescribeMissing(const char* name) {
  MissingFile m;
  fs::path p = FinalLinkTarget(name);
  fs::path folder = p.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  std::string last = p.filename().string();
  if (!last.empty() && last != "." && last != ".." && ::stat(folder.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    m.folder_exists = true;
    m.dev = st.st_dev;
    m.ino = st.st_ino;
    m.last = last;
    return m;
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  m.last = (ec ? absolute : resolved).lexically_normal().string();
  return m;
}

bool HasDatabaseHeader(int fd) {
  char head[sizeof kDatabaseHeader];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  return n == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kDatabaseHeader, sizeof head) == 0;
}

// The header test for a file open for writing only: the same file opened
// again for reading through its descriptor. A file that cannot be read so
// is taken for no database (the device and inode tests still apply).
bool WriteOnlyHasDatabaseHeader(int fd) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int reader = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return false;
  bool is_database = HasDatabaseHeader(reader);
  ::close(reader);
  return is_database;
}

// True when the existing file `name` is the regular file described by `st`.
bool IsFile(const std::string& name, const struct stat& st) {
  struct stat other {};
  return !name.empty() && S_ISREG(st.st_mode) && Exists(name.c_str(), &other) &&
         S_ISREG(other.st_mode) && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

}  // namespace

std::string FinalLinkTarget(const char* name) {
  fs::path p = name;
  for (int links = 0; links < kLinkLimit; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

bool SameFile(const char* a, const char* b) {
  if (!Named(a) || !Named(b)) return false;
  struct stat sa {
  }, sb{};
  bool a_exists = Exists(a, &sa);
  bool b_exists = Exists(b, &sb);
  if (a_exists && b_exists)
    return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  if (a_exists || b_exists) return false;
  MissingFile ma = DescribeMissing(a);
  MissingFile mb = DescribeMissing(b);
  if (ma.folder_exists != mb.folder_exists) return false;
  return ma.last == mb.last && (!ma.folder_exists || (ma.dev == mb.dev && ma.ino == mb.ino));
}

bool IsDatabaseFile(const char* name) {
  struct stat st {};
  if (!Named(name) || !Exists(name, &st) || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool is_database = HasDatabaseHeader(fd);
  ::close(fd);
  return is_database;
}

RunFiles::RunFiles(const char* database, std::initializer_list<RunFile> files) {
  if (Named(database)) {
    // The engine names its side files after the path it opens, which is the
    // database's own when the name given is a link to it.
    std::string names[2] = {database, FinalLinkTarget(database)};
    for (int i = 0; i < (names[1] == names[0] ? 1 : 2); ++i) {
      database_names_.push_back(names[i]);
      for (const char* suffix : kSideFileSuffixes) database_names_.push_back(names[i] + suffix);
    }
  }
  for (const RunFile& f : files) {
    names_.emplace_back(Named(f.name) ? f.name : "");
    written_.push_back(f.written);
  }
}

bool RunFiles::Clashes(std::size_t index) const { return ClashesAs(names_[index].c_str(), index); }

bool RunFiles::MayCreate(const char* path, std::size_t index) const {
  return !ClashesAs(path, index);
}

bool RunFiles::ClashesAs(const char* name, std::size_t index) const {
  if (*name == '\0') return false;
  for (const std::string& d : database_names_)
    if (SameFile(name, d.c_str())) return true;
  for (std::size_t j = 0; j < names_.size(); ++j)
    if (j != index && (written_[index] || written_[j]) && SameFile(name, names_[j].c_str()))
      return true;
  return written_[index] && IsDatabaseFile(name);
}

int RunFiles::FirstClash() const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (Clashes(i)) return static_cast<int>(i);
  return -1;
}

bool RunFiles::MayOverwrite(int fd, std::size_t index) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;  // a device or pipe: nothing is emptied
  int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  if (mode == O_WRONLY ? WriteOnlyHasDatabaseHeader(fd) : HasDatabaseHeader(fd)) return false;
  for (const std::string& d : database_names_)
    if (IsFile(d, st)) return false;
  for (std::size_t j = 0; j < names_.size(); ++j)
    if (j != index && IsFile(names_[j], st)) return false;
  return true;
}

int OpenToOverwrite(const char* name, const RunFiles* files, std::size_t index) {
  if (!Named(name)) return -1;
  int fd = -1;
  // A name that is not a link when looked at is opened without following
  // one: a link swapped in meanwhile fails the open (ELOOP), and the name
  // is looked at again.
  for (int tries = 0; tries < 3 && fd < 0; ++tries) {
    struct stat st {};
    bool link = ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
    fd = ::open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW), 0666);
    if (fd < 0 && errno != ELOOP) return -1;
  }
  if (fd < 0) return -1;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && (files == nullptr || files->MayOverwrite(fd, index)) &&
            (!S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace rex
