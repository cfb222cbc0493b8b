// LogSearchWarnings: GetSearchNote, note by note, into the log.
#include "dumprex/search_warnings.h"

#include <string>

#include "core/log.h"
#include "core/search_warnings.h"

namespace rex {

// Turns each note into one warning of its own, in index order, until GetSearchNote returns
// something other than kStatusOk.
void LogSearchWarnings(HANDLE formula) {
  SearchNote note;
  // Without the bound, the 16-bit index would wrap from 65535 to 0.
  for (std::uint16_t i = 0; GetSearchNote(formula, i, &note) == kStatusOk && i < 0xFFFF; ++i) {
    std::string text = note.kind == kSearchNoteNoSuchItem
                           ? NoSuchItemWarning(note.text)
                           : KindsNeverMeetWarning(note.text, note.offset, note.left, note.right);
    LogMessage("WARNING", text.c_str());
  }
}

}  // namespace rex
