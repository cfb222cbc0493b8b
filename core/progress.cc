// The /V=1 report: the clock, the terminal test and the writes to standard
// error.
#include "core/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/log.h"
#include "core/run_details.h"
#include "core/text_stream.h"
#include "core/write_all.h"

namespace rex {
namespace progress_internal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRedrawSeconds = 0.25;

struct Screen {
  Tool tool = Tool::kLoadrex;
  bool terminal = false;
  Clock::time_point start;
  double last_draw = 0;   // seconds since start
  std::size_t drawn = 0;  // length of the line on the screen, 0: none
};
Screen screen;

double Elapsed() { return std::chrono::duration<double>(Clock::now() - screen.start).count(); }

// A report that cannot be shown is dropped.
void Show(const std::string& text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }

// CR, the text, and blanks over what is left of a longer earlier line.
void Draw(const std::string& line) {
  std::string out = "\r" + line;
  if (screen.drawn > line.size()) out.append(screen.drawn - line.size(), ' ');
  screen.drawn = line.size();
  Show(out);
}

void UpdateBytes() {
  if (screen.tool != Tool::kLoadrex) return;
  std::int64_t offset = TextFileOffset();
  // A pipe has no offset: the bytes delivered so far stand in for it.
  if (offset < 0) offset = static_cast<std::uint32_t>(TextByteNumber()) - 1;
  state.counts.bytes_read = offset;
}

}  // namespace

void Check() {
  state.until_check = kProgressCheckEvery;
  if (!screen.terminal) return;
  double now = Elapsed();
  if (now - screen.last_draw < kRedrawSeconds) return;
  screen.last_draw = now;
  UpdateBytes();
  Draw(ProgressLine(screen.tool, state.counts, now));
}

}  // namespace progress_internal

using namespace progress_internal;

void StartProgress(Tool tool) {
  state = State{};
  state.on = true;
  screen = Screen{};
  screen.tool = tool;
  screen.terminal = ::isatty(STDERR_FILENO) == 1;
  screen.start = Clock::now();
}

void ProgressTextFileOpened(const char* name) {
  if (!state.on) return;
  struct stat st;
  if (name != nullptr && ::stat(name, &st) == 0 && S_ISREG(st.st_mode))
    state.counts.bytes_total = st.st_size;
}

void FinishProgress(bool log_opened) {
  if (!state.on) return;
  double seconds = Elapsed();
  std::string out;
  if (screen.drawn > 0) out = "\r" + std::string(screen.drawn, ' ') + "\r";
  out += WithRunDetails(
      log_opened ? SummaryLine(screen.tool, state.counts, LoggedWarnings(), LoggedErrors(), seconds)
                 : NoLogSummaryLine(screen.tool));
  out += "\n";
  Show(out);
  state.on = false;
  screen.drawn = 0;
}

}  // namespace rex
