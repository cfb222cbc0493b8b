// The diagnostics log: formatting a diagnostic and writing it at once.
#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/text_stream.h"
#include "core/write_all.h"

namespace rex {
namespace {

// The value -1 means no log is open; LogMessage and CloseLogFile then return at once.
int log_fd = -1;
std::uint32_t warnings = 0;
std::uint32_t errors = 0;
bool position_set = false;
std::int32_t position_line = 0;
std::int32_t position_byte = 0;

// Appends `text` with each LF as CR LF.
void AppendTranslated(std::string& out, const char* text) {
  // For example, "a\nb" is appended as the four bytes a, CR, LF, b.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') out.push_back('\r');
    out.push_back(*p);
  }
}

}  // namespace

StreamResult OpenLogFile(const char* name, const RunFiles* files, std::size_t index) {
  if (name == nullptr) return kStreamIoError;
  int fd = OpenToOverwrite(name, files, index);
  if (fd < 0) return kStreamIoError;
  // The earlier log is closed only once the new one is open, so a failed open leaves it and its
  // counts in use.
  CloseLogFile();
  log_fd = fd;
  // The counts restart here and not in CloseLogFile, so a summary can still read them after the
  // log is closed.
  warnings = errors = 0;
  return kStreamOk;
}

void CloseLogFile() {
  if (log_fd < 0) return;
  ::close(log_fd);
  log_fd = -1;
}

int LogFileDescriptor() { return log_fd; }

void LogMessage(const char* severity, const char* message) {
  if (log_fd < 0) return;
  // Any other severity word is written but not counted.
  if (severity != nullptr && std::strcmp(severity, "WARNING") == 0) ++warnings;
  if (severity != nullptr && std::strcmp(severity, "ERROR") == 0) ++errors;
  std::string entry;
  entry.reserve(128);
  AppendTranslated(entry, "\n");
  AppendTranslated(entry, severity != nullptr ? severity : "");
  entry += ": ";
  AppendTranslated(entry, message != nullptr ? message : "");
  // The fixed parts skip AppendTranslated, so they spell out CR LF themselves.
  entry += " \r\nNear line number ";
  entry += std::to_string(position_set ? position_line : TextLineNumber());
  entry += ", byte number ";
  entry += std::to_string(position_set ? position_byte : TextByteNumber());
  entry += ".\r\n";
  // A failed log write cannot be reported anywhere.
  WriteAll(log_fd, entry.data(), entry.size());
}

void SetLogPosition(std::int32_t line, std::int32_t byte) {
  position_set = true;
  position_line = line;
  position_byte = byte;
}

// The old numbers may stay, as they are read only while the flag is set.
void ClearLogPosition() { position_set = false; }

void LogFieldWarning(const char* before, const char* name, const char* after) {
  // Unlike in LogMessage, no argument here may be null.
  std::string message = before;
  message += name;
  message += after;
  LogMessage("WARNING", message.c_str());
}

void LogStatus(const char* severity, STATUS status) {
  char text[200];
  LoadStatusText(0, StatusCode(status), text, sizeof text);
  // Ends the text within the buffer even if the library filled it, leaving at most 199 bytes.
  text[sizeof text - 1] = '\0';
  LogMessage(severity, text);
}

std::uint32_t LoggedWarnings() { return warnings; }
std::uint32_t LoggedErrors() { return errors; }

}  // namespace rex
