// The details of the /V=1 summary, kept until the summary is written.
#include "core/run_details.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace rex {
namespace {

struct Details {
  bool failed = false;
  std::string file_failure;  // "name: reason"
  std::vector<std::string> ignored;
};
Details details;

// The reason for a failure that left no errno: the name looked at again.
std::string ReasonWithoutErrno(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  return "not a file that can be used here";
}

// The system's reason why the database file `name` could not be opened or
// created, as far as looking at it and its folder tells; empty when that
// shows nothing wrong.
std::string DatabaseOpenReason(const char* name) {
  struct stat st {};
  if (::stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (::access(name, R_OK) != 0) return std::strerror(errno);
    return "";
  }
  if (errno != ENOENT) return std::strerror(errno);
  // No such file: it was to be created in its folder.
  std::string folder(name);
  std::size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return "";
}

}  // namespace

void ReportFileFailure(const char* name, const std::string& reason) {
  if (details.failed || name == nullptr) return;
  details.failed = true;
  details.file_failure = std::string(*name == '\0' ? "(empty name)" : name) + ": " + reason;
}

void ReportFileFailure(const char* name, int error) {
  if (details.failed || name == nullptr) return;
  std::string reason = error == kSameFileAsAnother ? "the same file as another file of the run"
                       : error != 0                ? std::strerror(error)
                       : *name == '\0'             ? std::strerror(ENOENT)
                                                   : ReasonWithoutErrno(name);
  ReportFileFailure(name, reason);
}

void ReportDatabaseFailure(const char* name, STATUS status) {
  if (StatusCode(status) == kStatusDatabaseNotFound) {
    ReportFileFailure(name, ENOENT);
    return;
  }
  if (StatusCode(status) == kStatusCannotOpen && name != nullptr && *name != '\0') {
    std::string reason = DatabaseOpenReason(name);
    if (!reason.empty()) {
      ReportFileFailure(name, reason);
      return;
    }
  }
  char text[256];
  LoadStatusText(0, StatusCode(status), text, sizeof text);
  ReportFileFailure(name, std::string(text));
}

void ReportIgnoredArguments(std::vector<std::string> arguments) {
  details.ignored = std::move(arguments);
}

std::string WithRunDetails(std::string line) {
  std::string added;
  if (details.failed) added += "; " + details.file_failure;
  if (!details.ignored.empty()) {
    added += "; ignored (no such option): ";
    for (std::size_t i = 0; i < details.ignored.size(); ++i)
      added += (i > 0 ? ", " : "") +
               (details.ignored[i].empty() ? std::string("\"\"") : details.ignored[i]);
  }
  if (added.empty()) return line;
  bool period = !line.empty() && line.back() == '.';
  if (period) line.pop_back();
  return line + added + (period ? "." : "");
}

void ClearRunDetails() { details = Details{}; }

}  // namespace rex
