// RunImport: the fixed order of acquiring and releasing, and the record loop
// with the opt-in behaviours of ImportSettings: stopping between records on
// a signal, setting bad records aside, and checking without a database.
#include "loadrex/run_import.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "client/api.h"
#include "core/file_identity.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/result_codes.h"
#include "core/run_details.h"
#include "core/separators.h"
#include "core/signal_note.h"
#include "core/text_stream.h"
#include "loadrex/jsonl_reader.h"
#include "loadrex/record_reader.h"
#include "loadrex/rejects_file.h"
#include "loadrex/resume.h"

namespace rex {
namespace {

constexpr const char kSecondSignal[] =
    "The import was ended at once by a second signal. The records committed before stay "
    "stored; run the import again with /R=1 to continue it.";

// Puts back what the run set up for signals, before its log closes.
void EndSignalCare() {
  SetInterruptAction(nullptr);
  SetTextReadGate(nullptr);
  SignalNoteNotNeeded();
}

// Releases what is open once the client library has started; the summary
// counts what the commits kept.
ImportResult CloseAll(ImportResult result) {
  TermClient();
  ProgressDocumentsStored(CommittedDocuments());
  EndSignalCare();
  CloseLogFile();
  CloseTextFile();
  return result;
}

// The most bytes of one record that are set aside: its bytes are kept in
// memory until its end is found.
constexpr std::uint64_t kMostSetAside = 64 * 1024 * 1024;

// How the record loop ended.
enum class LoopEnd {
  kAllRead,      // the end of the text file
  kInterrupted,  // a signal asked to stop; every record read whole was handed on
  kFailed,       // an ERROR (logged) ends the run
};

// The record loop of one run and its counts.
class RecordLoop {
 public:
  RecordLoop(HANDLE db, const ImportSettings& settings, RunJournal* journal)
      : db_(db),
        settings_(settings),
        rejecting_(!settings.rejects_file.empty()),
        tapping_(rejecting_ || journal != nullptr),
        journal_(journal) {
    if (rejecting_) rejects_.emplace(settings.rejects_file);
  }

  LoopEnd Run() {
    for (;;) {
      if (InterruptSignal() != 0) return LoopEnd::kInterrupted;
      RecordReport report;
      ResultCode r = settings_.json_lines ? ReadJsonRecord(db_, &report) : ReadRecord(db_, &report);
      if (r == kOk) {
        ++records_;
        if (report.stored) ++stored_;
        ProgressRecordRead();
        AtRecordBoundary();
        continue;
      }
      if (r == kInterrupted || (r == kEndOfFile && TextReadInterrupted()))
        return LoopEnd::kInterrupted;
      if (r == kEndOfFile) return LoopEnd::kAllRead;
      // The record reader has logged the cause. Only a record that failed
      // on its own bytes, with a record boundary behind it, is set aside.
      if (!rejecting_ || r == kIoError || report.database_failed) return LoopEnd::kFailed;
      LoopEnd end = LoopEnd::kAllRead;
      if (!Reject(&end)) return end;
    }
  }

  // Ends the rejects file (synced); false, logged, when that fails.
  bool CloseRejects() { return !rejects_ || rejects_->Close(); }

  std::uint64_t stored() const { return stored_; }
  std::uint64_t rejected() const { return rejected_; }

 private:
  // Every record boundary passes here, after a record stored, one without
  // items and one set aside alike. The text has been read up to and
  // including the record's separator (the counters, RawTextOffset()), as a
  // run that goes on stands there; the record's bytes run on to the end of
  // the separator's line (RawOffsetAfterLineEnd()), where the next record's
  // begin.
  void AtRecordBoundary() {
    // The position for the diagnostic of a second signal, which has to be
    // ready before it comes: brought up to date every kPublishEvery records,
    // as the counters cost a count of the line feeds read.
    if (--until_publish_ == 0) {
      until_publish_ = kPublishEvery;
      PublishSignalNotePosition(TextLineNumber(), TextByteNumber());
    }
    if (!tapping_) return;
    const std::uint64_t end = RecordEnd();
    if (journal_ != nullptr)
      journal_->AtRecordBoundary(end);  // hashes the record's bytes, then marks
    else
      MarkRawText(end);
  }

  // Where the record just read ends in the raw text: after the line of its
  // separator, or of its JSON line, which the JSON reader has read whole.
  std::uint64_t RecordEnd() const {
    return settings_.json_lines ? RawTextOffset() : RawOffsetAfterLineEnd();
  }

  // Sets the failed record aside: reads on to its end and appends its
  // bytes to the rejects file. False, with *end, when the run ends here.
  bool Reject(LoopEnd* end) {
    *end = LoopEnd::kFailed;
    if (settings_.reject_limit && rejected_ >= *settings_.reject_limit) {
      const auto limit = *settings_.reject_limit;
      std::string message =
          "More than " + std::to_string(limit) + (limit == 1 ? " record was" : " records were") +
          " rejected; the import ends at this one (/M=" + std::to_string(limit) + ").";
      LogMessage("ERROR", message.c_str());
      return false;
    }
    ResultCode r = settings_.json_lines ? kOk : SkipToRecordEnd(kMostSetAside);
    if (r == kInterrupted) *end = LoopEnd::kInterrupted;
    if (r != kOk) return false;  // no record boundary to go on from
    if (!rejects_->Append(RawTextFromMark(RecordEnd()))) return false;
    ++rejected_;
    ProgressRecordRead();
    AtRecordBoundary();
    return true;
  }

  HANDLE db_;
  const ImportSettings& settings_;
  const bool rejecting_;
  const bool tapping_;  // the raw tap is on: records' bytes are kept from their first
  RunJournal* const journal_;
  std::optional<RejectsFile> rejects_;
  std::uint64_t records_ = 0;
  std::uint64_t stored_ = 0;
  std::uint64_t rejected_ = 0;
  static constexpr int kPublishEvery = 64;
  int until_publish_ = 1;
};

// "1 record is" or "N records are", for the closing words.
std::string RecordsAre(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record is" : " records are");
}

// The closing words of a run that set records aside; `kept` is false when
// the run's documents were given up (/A=1 and the run did not end well).
void LogRejectedCount(const RecordLoop& loop, const ImportSettings& settings, bool kept) {
  if (loop.rejected() == 0) return;
  std::string message = RecordsAre(kept ? loop.stored() : 0) + " stored and " +
                        std::to_string(loop.rejected()) + " rejected into " +
                        settings.rejects_file + ".";
  LogMessage("WARNING", message.c_str());
}

// Closes the database after the record loop and writes the run's closing
// words.
ImportResult FinishRun(HANDLE db, RecordLoop& loop, LoopEnd end, const ImportSettings& settings,
                       RunJournal* journal) {
  bool ok = loop.CloseRejects();
  // With /A=1 only a run that read its text to the end keeps its documents.
  const bool keep = !settings.all_or_nothing || end == LoopEnd::kAllRead;
  STATUS ended = journal != nullptr && journal->began()
                     ? journal->End(end == LoopEnd::kAllRead, keep)
                     : STATUS{0};
  STATUS status = CloseDatabase(db);
  if (status == 0) status = ended;
  if (status != 0) {
    // After a failed record the run ends with that record's cause alone.
    if (end != LoopEnd::kFailed) LogStatus("ERROR", status);
    ok = false;
  }
  if (end == LoopEnd::kInterrupted) {
    std::string message = "The import was interrupted by ";
    message += SignalName(InterruptSignal());
    if (settings.check_only)
      message += ": " + std::to_string(loop.stored()) +
                 " records were checked; a check (/N=1) stores nothing.";
    else if (!keep)
      message += ": nothing of it is stored (/A=1). Run it again to import the text.";
    else if (status == 0)
      message += ": " + std::to_string(loop.stored()) + " records are stored";
    if (keep && !settings.check_only) message += ". Run it again with /R=1 to continue it.";
    LogMessage("ERROR", message.c_str());
    SignalNoteNotNeeded();
  }
  LogRejectedCount(loop, settings, keep);
  if (end != LoopEnd::kAllRead || !ok || loop.rejected() != 0) return CloseAll(kImportFailed);
  return CloseAll(kImportOk);
}

// Opens the database that the run stores into, or with /N=1 one that keeps
// nothing.
STATUS OpenRunDatabase(const std::string& path, const ImportSettings& settings, HANDLE* db) {
  if (settings.check_only) return OpenScratchDatabase(db);
  SetOpenMode(kOpenCreate);  // a missing database is created
  return OpenDatabase(path.c_str(), db);
}

}  // namespace

ImportResult RunImport(const char* server, const char* database, const char* textFile,
                       const char* logFile, const std::uint8_t separators[3]) {
  return RunImport(server, database, textFile, logFile, separators, ImportSettings{});
}

ImportResult RunImport(const char* server, const char* database, const char* textFile,
                       const char* logFile, const std::uint8_t separators[3],
                       const ImportSettings& settings) {
  ResetStartOfFile();
  // Files named twice fail as files that cannot be opened, before any is touched.
  bool local = server == nullptr || *server == '\0';
  const char* local_database = local ? database : nullptr;
  const RunFiles files(local_database, {{logFile, true}, {textFile, false}});
  const int clash = files.FirstClash();
  errno = 0;
  if (clash == 0 || OpenLogFile(logFile, &files, 0) != kStreamOk) {
    ReportFileFailure(logFile, clash == 0 ? kSameFileAsAnother : errno);
    return kImportNoLog;
  }
  if (!settings.option_error.empty()) {
    LogMessage("ERROR", settings.option_error.c_str());
    CloseLogFile();
    return kImportFailed;
  }
  // The rejects file is guarded as the log is, and refused with a diagnostic.
  const char* rejects = settings.rejects_file.c_str();
  if (clash == -1 && *rejects != '\0' &&
      RunFiles(local_database, {{logFile, true}, {textFile, false}, {rejects, true}})
              .FirstClash() != -1) {
    LogMessage("ERROR", "The rejects file may not be the text file, the database or the log.");
    CloseLogFile();
    return kImportFailed;
  }
  SetSeparators(separators);
  errno = 0;
  if (clash == 1 || OpenTextFile(textFile, kModeRead) != kStreamOk) {
    ReportFileFailure(textFile, clash == 1 ? kSameFileAsAnother : errno);
    LogMessage("ERROR", "Unable to open the text file.");
    CloseLogFile();
    return kImportFailed;
  }
  // The raw tap gives the bytes of each record: for the rejects file, and
  // for the journal's hash of what the import consumed.
  if (*rejects != '\0' || !settings.check_only) EnableRawTap();
  // From here a signal (caught since the program started) stops the run
  // between records and wakes a read that waits on a pipe; a second one
  // leaves its diagnostic in the log.
  PrepareSignalNote(LogFileDescriptor(), kSecondSignal);
  SetInterruptAction(&WriteSignalNote);
  SetTextReadGate(&WaitReadableOrInterrupt);
  ProgressTextFileOpened(textFile);
  if (InitClient() != 0) {
    // Nothing else is called after a failed start; the log is already on
    // disk, and the process end closes both files.
    EndSignalCare();
    LogMessage("ERROR", "Unable to initialize Corvane.\n");
    return kImportFailed;
  }
  std::string path;
  STATUS status = BuildNetPath(0, server, database, path);
  if (status != 0) {
    LogStatus("ERROR", status);
    return CloseAll(kImportFailed);
  }
  HANDLE db = 0;
  status = OpenRunDatabase(path, settings, &db);
  if (status != 0) {
    if (local) ReportDatabaseFailure(database, status);
    LogStatus("ERROR", status);
    return CloseAll(kImportFailed);
  }
  // The journal: where the import stands, kept by the database; with /R=1
  // the text is first read on past what an earlier import of it consumed.
  std::optional<RunJournal> journal;
  LoopEnd end = LoopEnd::kAllRead;
  if (!settings.check_only) {
    journal.emplace();
    ResultCode r = journal->Begin(db, textFile, settings.resume, settings.all_or_nothing);
    if (r == kInterrupted) end = LoopEnd::kInterrupted;
    if (r == kEndOfFile) {  // imported whole already: nothing to store
      status = CloseDatabase(db);
      if (status != 0) LogStatus("ERROR", status);
      return CloseAll(status == 0 ? kImportOk : kImportFailed);
    }
    if (r != kOk && r != kInterrupted) {
      CloseDatabase(db);
      return CloseAll(kImportFailed);
    }
  }
  RecordLoop loop(db, settings, journal ? &*journal : nullptr);
  if (end != LoopEnd::kInterrupted) end = loop.Run();
  return FinishRun(db, loop, end, settings, journal ? &*journal : nullptr);
}

}  // namespace rex
