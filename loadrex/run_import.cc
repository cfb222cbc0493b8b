// RunImport: the fixed order of acquiring and releasing, and the record loop.
#include "loadrex/run_import.h"

#include <string>

#include "client/api.h"
#include "core/file_identity.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/result_codes.h"
#include "core/separators.h"
#include "core/text_stream.h"
#include "loadrex/record_reader.h"

namespace rex {
namespace {

// Releases what is open once the client library has started; the summary
// counts what the commits kept.
ImportResult CloseAll(ImportResult result) {
  TermClient();
  ProgressDocumentsStored(CommittedDocuments());
  CloseLogFile();
  CloseTextFile();
  return result;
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
  RunFileClash clash = CheckRunFiles(textFile, local ? database : nullptr, logFile, false);
  if (clash == RunFileClash::kLog || OpenLogFile(logFile) != kStreamOk) return kImportNoLog;
  if (!settings.option_error.empty()) {
    LogMessage("ERROR", settings.option_error.c_str());
    CloseLogFile();
    return kImportFailed;
  }
  SetSeparators(separators);
  if (clash == RunFileClash::kTextFile || OpenTextFile(textFile, kModeRead) != kStreamOk) {
    LogMessage("ERROR", "Unable to open the text file.");
    CloseLogFile();
    return kImportFailed;
  }
  ProgressTextFileOpened(textFile);
  if (InitClient() != 0) {
    // Nothing else is called after a failed start; the log is already on
    // disk, and the process end closes both files.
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
  SetOpenMode(kOpenCreate);  // a missing database is created
  status = OpenDatabase(path.c_str(), &db);
  if (status != 0) {
    LogStatus("ERROR", status);
    return CloseAll(kImportFailed);
  }
  for (;;) {
    ResultCode r = ReadRecord(db);
    if (r == kOk) {
      ProgressRecordRead();
      continue;
    }
    if (r == kEndOfFile) {
      status = CloseDatabase(db);
      if (status != 0) {
        LogStatus("ERROR", status);
        return CloseAll(kImportFailed);
      }
      return CloseAll(kImportOk);
    }
    // The record reader has logged the cause.
    CloseDatabase(db);
    return CloseAll(kImportFailed);
  }
}

}  // namespace rex
