// RunExport: acquire, search once with VELLET_ACTION, release in reverse.
#include "dumprex/run_export.h"

#include <cerrno>
#include <string>

#include "client/api.h"
#include "core/file_identity.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/result_codes.h"
#include "core/run_details.h"
#include "core/separators.h"
#include "core/signal_note.h"
#include "core/text_stream.h"
#include "dumprex/search_warnings.h"
#include "dumprex/separator_check.h"
#include "dumprex/walker.h"

namespace rex {
namespace {

// CompileFormula takes the length as a 16-bit count.
constexpr std::size_t kFormulaLengthLimit = 0xFFFF;

// What a second signal leaves in the log when it ends a run at once.
constexpr const char kSecondSignal[] =
    "The export was ended at once by a second signal; the text file was left as it was.";

// The second signal's action (async-signal-safe): the new text file is
// removed and the log says why the run ended.
void EndAtSecondSignal() {
  RemoveNewTextFileNow();
  WriteSignalNote();
}

void LogInterrupted() {
  std::string message = "The export was interrupted by ";
  message += SignalName(InterruptSignal());
  message += ".";
  LogMessage("ERROR", message.c_str());
}

void LogReaderClosed() {
  LogMessage("ERROR", "The reader of the text file closed it before the export ended.");
}

// Ends a run that opened the text file, while the log can still say what
// failed. A successful run's text file is committed (its data made to reach
// the disk, and a new file renamed over the name); a failed run's is given
// up, after its last writes, for the log to say whether they failed: a new
// file is removed and the file of that name stays as it was. Then the log
// is closed. A signal that came after the search, or a failed write, turns
// a success into kRunFailed.
ExportResult Finish(ExportResult result) {
  if (result == kRunOk && InterruptSignal() != 0) {
    LogInterrupted();
    result = kRunFailed;
  }
  StreamResult written = result == kRunOk ? CommitTextFile() : CloseTextFile();
  if (written != kStreamOk) {
    if (TextFileError() != EPIPE)
      LogMessage("ERROR", "Unable to write the text file.");
    else if (WalkerStopCause() != WalkerStop::kReaderClosed)  // not logged yet
      LogReaderClosed();
    result = kRunFailed;
  }
  SignalNoteNotNeeded();
  SetInterruptAction(nullptr);
  CloseLogFile();
  CloseTextFile();
  return result;
}

// The last steps of a run that started the client.
ExportResult EndClient(ExportResult result) {
  TermClient();
  return Finish(result);
}

}  // namespace

ExportResult RunExport(const std::string& server, const std::string& database,
                       const std::string& formula, const std::string& text_file,
                       const std::string& log_file, const std::uint8_t separators[3],
                       const ExportChoice& choice) {
  ResetWalkerStop();
  // Files named twice, or a database (or one of its side files) as the text
  // file or the log, fail as files that cannot be opened, before any is
  // emptied.
  const RunFiles files(server.empty() ? database.c_str() : nullptr,
                       {{log_file.c_str(), true}, {text_file.c_str(), true}});
  const int clash = files.FirstClash();
  errno = 0;
  if (clash == 0 || OpenLogFile(log_file.c_str(), &files, 0) != kStreamOk) {
    ReportFileFailure(log_file.c_str(), clash == 0 ? kSameFileAsAnother : errno);
    return kRunNoLog;
  }
  SetSeparators(separators);
  if (!CheckExportChoice(choice)) {
    CloseLogFile();
    return kRunFailed;
  }

  errno = 0;
  if (clash == 1 || OpenTextFile(text_file.c_str(), kModeWrite, &files, 1) != kStreamOk) {
    ReportFileFailure(text_file.c_str(), clash == 1 ? kSameFileAsAnother : errno);
    LogMessage("ERROR", "Unable to open the text file.");
    CloseLogFile();
    return kRunFailed;
  }
  PrepareSignalNote(LogFileDescriptor(), kSecondSignal);
  PublishSignalNotePosition(TextLineNumber(), TextByteNumber());
  SetInterruptAction(&EndAtSecondSignal);

  if (InitClient() != kStatusOk) {
    LogMessage("ERROR", "Unable to initialize Corvane.");
    return Finish(kRunFailed);  // the client did not start: nothing to end
  }

  // A longer formula would reach the compiler cut to its length modulo 65536.
  if (formula.size() > kFormulaLengthLimit) {
    LogMessage("ERROR", "The selection formula is longer than 65535 bytes.");
    return EndClient(kRunFailed);
  }
  HANDLE formula_handle = 0;
  std::uint16_t scratch = 0;
  std::uint16_t compile_error = 0;
  STATUS status = CompileFormula(0, 0, 0, formula.c_str(),
                                 static_cast<std::uint16_t>(formula.size()), &formula_handle,
                                 &scratch, &compile_error, &scratch, &scratch, &scratch, &scratch);
  if (status != kStatusOk) {
    // For a faulty formula the compile error says what is wrong with it.
    LogStatus("ERROR", StatusCode(status) == kStatusFormulaError ? compile_error : status);
    return EndClient(kRunFailed);
  }

  std::string path;
  status = BuildNetPath(0, server.c_str(), database.c_str(), path);
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    FreeBlock(formula_handle);
    return EndClient(kRunFailed);
  }

  // The walker reads the handle through the search context: this variable
  // lives until KVDSearch has returned.
  HANDLE db = 0;
  SetOpenMode(kOpenExisting);  // a missing database is an error, never created
  status = OpenDatabase(path.c_str(), &db);
  if (status != kStatusOk) {
    if (server.empty()) ReportDatabaseFailure(database.c_str(), status);
    LogStatus("ERROR", status);
    FreeBlock(formula_handle);
    return EndClient(kRunFailed);
  }

  // Written all the same: the warning says that it will not read back.
  if (std::string unreadable = UnreadableSeparators(separators); !unreadable.empty())
    LogMessage("WARNING", unreadable.c_str());
  ResetWalkerStop();
  status = IsPlainExport(choice)
               ? KVDSearch(db, formula_handle, 0, 0, 0, 1, 0, 0, &VELLET_ACTION, &db, 0, 0)
               : SearchInFormat(choice, db, formula_handle);
  if (status != kStatusOk) {
    if (WalkerStopCause() == WalkerStop::kInterrupted) {
      LogInterrupted();
    } else if (WalkerStopCause() == WalkerStop::kReaderClosed) {
      LogReaderClosed();
    } else {
      // A failure of the search itself (a damaged file, a formula too
      // costly) has not been logged by the walker: its text comes first.
      if (!WalkerStoppedSearch()) LogStatus("ERROR", status);
      LogMessage("ERROR", "Problem during KVDSearch.");
    }
    FreeBlock(formula_handle);
    CloseDatabase(db);
    return EndClient(kRunFailed);
  }

  LogSearchWarnings(formula_handle);  // why nothing was selected, when the search can tell
  FreeBlock(formula_handle);
  status = CloseDatabase(db);
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return EndClient(kRunFailed);
  }
  return EndClient(kRunOk);
}

}  // namespace rex
