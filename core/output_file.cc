// OutputFile: the new file beside the name and its rename, or a file
// written in place.
#include "core/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/file_sync.h"

namespace rex {
namespace {

namespace fs = std::filesystem;

bool Under(const std::string& path, const char* folder) {
  return path.compare(0, std::strlen(folder), folder) == 0;
}

// A name of an open descriptor under /proc: NUMBER in a folder fd
// (/proc/self/fd/1, /proc/PID/task/TID/fd/3). Other names under /proc, such
// as /proc/self/cwd/NAME, are names of files like any other.
bool ProcDescriptorName(const std::string& path) {
  if (!Under(path, "/proc/")) return false;
  fs::path folder = fs::path(path).parent_path();
  return folder.filename() == "fd";
}

// Pipes and devices, and standard output and the other names of open
// descriptors (which stand for a file another program opened), cannot be
// replaced by a rename.
bool WrittenInPlace(const char* name, const std::string& target) {
  struct stat st {};
  if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return true;
  for (const std::string& path : {std::string(name), target})
    if (path == "/dev/stdout" || path == "/dev/stderr" || Under(path, "/dev/fd/") ||
        ProcDescriptorName(path))
      return true;
  return false;
}

// A name for the new file beside `last`: hidden, with a random ending.
std::string NewFileName(const std::string& last) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    auto seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
    for (unsigned char& r : random)
      r = static_cast<unsigned char>(seed = seed * 1103515245 + 12345);
  }
  // The whole name stays within the 255 bytes a folder entry may have.
  std::string name = "." + last.substr(0, 240) + ".";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// True when `last` in the folder `dir_fd` may be replaced as file `index`
// of `files`, looked at through a descriptor (a link at its end is not
// followed: the rename replaces the link itself).
bool MayBeReplaced(int dir_fd, const std::string& last, const RunFiles& files, std::size_t index) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dir_fd, last.c_str(), O_RDONLY | kFlags);
  if (fd < 0) fd = ::openat(dir_fd, last.c_str(), O_WRONLY | kFlags);
  if (fd < 0) return false;
  bool ok = files.MayOverwrite(fd, index);
  ::close(fd);
  return ok;
}

}  // namespace

void OutputFile::Reset() {
  fd_ = dir_fd_ = -1;
  new_name_.clear();
  final_name_.clear();
}

bool OutputFile::Open(const char* name, const RunFiles* files, std::size_t index) {
  Discard();
  if (name == nullptr || *name == '\0') return false;
  std::string target = FinalLinkTarget(name);
  if (WrittenInPlace(name, target)) {
    fd_ = OpenToOverwrite(name, files, index);
    return fd_ >= 0;
  }
  fs::path path = target;
  std::string last = path.filename().string();
  std::string folder = path.parent_path().string();
  if (last.empty() || last == "." || last == "..") return false;
  dir_fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return false;
  // The new file gets the permissions of the file it replaces, else the
  // default one (0666 less the umask).
  struct stat old {};
  bool replaces = ::fstatat(dir_fd_, last.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  // Too many links, or changed meanwhile; or a file that the user may not
  // write, which could not have been emptied either.
  if (replaces &&
      (!S_ISREG(old.st_mode) || ::faccessat(dir_fd_, last.c_str(), W_OK, AT_EACCESS) != 0)) {
    Discard();
    return false;
  }
  // The name was checked with the run's other names before; a link may have
  // been swapped in since, so the file it names now is checked as the one the
  // rename would replace: by its descriptor when it exists (no database, not
  // the database's or another run file), else by its folder and name.
  if (files != nullptr && (replaces ? !MayBeReplaced(dir_fd_, last, *files, index)
                                    : !files->MayCreate(target.c_str(), index))) {
    Discard();
    return false;
  }
  for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
    new_name_ = NewFileName(last);
    fd_ = ::openat(dir_fd_, new_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    new_name_.clear();
    Discard();
    return false;
  }
  final_name_ = last;
  if (replaces) {
    // The owner and group stay where the user may give them (to root, any);
    // where not, the new file is the user's own.
    int owned = ::fchown(fd_, old.st_uid, old.st_gid);
    if (owned != 0) owned = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    (void)owned;  // not given: the user's own
    if (::fchmod(fd_, old.st_mode & 0777) != 0) {
      Discard();
      return false;
    }
  }
  return true;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  bool ok = SyncFile(fd_, SyncKind::kFile) == 0;
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (!replacing()) {
    Reset();
    return ok;
  }
  if (ok && ::renameat(dir_fd_, new_name_.c_str(), dir_fd_, final_name_.c_str()) == 0) {
    new_name_.clear();  // it has the name now: nothing to remove
    ok = SyncFile(dir_fd_, SyncKind::kFolder) == 0;
  } else {
    ok = false;
  }
  Discard();
  return ok;
}

bool OutputFile::Discard() {
  bool ok = true;
  if (fd_ >= 0 && ::close(fd_) != 0 && !replacing()) ok = false;
  if (dir_fd_ >= 0) {
    if (!new_name_.empty()) ::unlinkat(dir_fd_, new_name_.c_str(), 0);
    ::close(dir_fd_);
  }
  Reset();
  return ok;
}

void OutputFile::RemoveNewFileNow() const {
  if (dir_fd_ >= 0 && !new_name_.empty()) ::unlinkat(dir_fd_, new_name_.c_str(), 0);
}

}  // namespace rex
