// The details of the /V=1 summary, kept until the summary is written.
#include "core/run_details.h"

#include <sys/stat.h>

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
