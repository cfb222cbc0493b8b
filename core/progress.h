// Progress and summary on standard error for a run started with /V=1.
//
// While the run lasts, a progress line is redrawn in place (CR, no line
// feed) at most four times a second, and only when standard error is a
// terminal: loadrex shows the bytes of the text file read and their total,
// the records read, the rate and the time left; dumprex the documents
// visited and selected and the rate. At the end one summary line is written,
// terminal or not (core/progress_line.h has the shapes). The clock is looked
// at once every kProgressCheckEvery records or documents, never per byte.
// Without StartProgress each hook is one test of a flag and nothing reaches
// the screen. Tested by tests/core/progress_test.cc and through the programs
// (tests/loadrex/verbose_test.cc).
#pragma once

#include <cstdint>

#include "core/progress_line.h"
#include "core/usage.h"

namespace rex {

inline constexpr std::uint32_t kProgressCheckEvery = 16;

// Turns the report on for the coming run of `tool`; its clock starts here.
void StartProgress(Tool tool);

// Ends the report: clears the progress line and writes the summary, with
// the details of core/run_details.h.
// `log_opened` is false when the run could not open its log. Nothing
// happens when the report is off.
void FinishProgress(bool log_opened);

// loadrex: the text file `name` is open for reading; the size of a regular
// file is the total of the progress line.
void ProgressTextFileOpened(const char* name);

namespace progress_internal {

struct State {
  bool on = false;
  std::uint32_t until_check = kProgressCheckEvery;
  ProgressCounts counts;
};
inline State state;

// Looks at the clock and redraws the line when it is due.
void Check();

inline void Count(std::uint64_t& counter) {
  ++counter;
  if (--state.until_check == 0) Check();
}

}  // namespace progress_internal

// loadrex: one record read; the documents stored, as the database's
// commits kept them (documents handed over whose commit failed are not
// stored), told once the database is closed.
inline void ProgressRecordRead() {
  if (progress_internal::state.on)
    progress_internal::Count(progress_internal::state.counts.records);
}
inline void ProgressDocumentsStored(std::uint64_t documents) {
  if (progress_internal::state.on) progress_internal::state.counts.stored = documents;
}

// dumprex: one document visited (and whether the formula selected it); one
// document written to the text file.
inline void ProgressDocumentVisited(bool selected) {
  if (!progress_internal::state.on) return;
  if (selected) ++progress_internal::state.counts.selected;
  progress_internal::Count(progress_internal::state.counts.visited);
}
inline void ProgressDocumentExported() {
  if (progress_internal::state.on) ++progress_internal::state.counts.exported;
}

}  // namespace rex
