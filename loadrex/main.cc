// The loadrex program: reads the options, runs one import, and ends with
// exit code 0 after a successful run and 1 otherwise. It writes nothing to
// the screen (but for --help, --version and the /V=1 report on standard
// error); everything it has to say is in the log.
//
//   loadrex [/S=server] [/D=database] [/T=textfile] [/L=logfile]
//           [/rs=n] [/fs=n] [/ls=n] [/V=1]
//           [/R=1] [/E=rejectsfile] [/M=n] [/N=1] [/A=1] [/P=text|jsonl]
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/command_line.h"
#include "core/interrupt.h"
#include "core/progress.h"
#include "core/run_details.h"
#include "core/usage.h"
#include "loadrex/run_import.h"

int main(int argc, char** argv) {
  if (rex::IsInfoRequest(argc, argv)) return rex::PrintInfo(rex::Tool::kLoadrex, argv);
  std::string server;
  std::string database = "LOADREX.KVD";
  std::string text_file = "LOADREX.TXT";
  std::string log_file = "LOADREX.LOG";
  std::string verbose;                        // "/V=1": progress and summary on standard error
  std::uint8_t separators[3] = {12, 3, 124};  // record, field, list
  rex::ImportOptionTexts opt_in;              // loadrex/import_settings.h

  const rex::CommandLineOption options[] = {
      {"/S=", &server},
      {"/D=", &database},
      {"/T=", &text_file},
      {"/L=", &log_file},
      {"/rs=", nullptr, &separators[0]},
      {"/fs=", nullptr, &separators[1]},
      {"/ls=", nullptr, &separators[2]},
      {"/V=", &verbose},
      {"/R=", &opt_in.resume},
      {"/E=", &opt_in.rejects_file},
      {"/M=", &opt_in.reject_limit},
      {"/N=", &opt_in.check_only},
      {"/A=", &opt_in.all_or_nothing},
      {"/P=", &opt_in.format},
  };
  std::vector<std::string> ignored;  // matched no option: named in the /V=1 summary
  rex::ParseCommandLine(argc, argv, options, &ignored);
  if (verbose == "1") rex::StartProgress(rex::Tool::kLoadrex);
  rex::ReportIgnoredArguments(std::move(ignored));
  // SIGINT, SIGTERM and SIGHUP end the import between records. A write past
  // the file size limit fails as a full disk does and is reported.
  rex::CatchInterrupts();
  rex::IgnoreFileSizeLimit();

  rex::ImportResult result =
      rex::RunImport(server.c_str(), database.c_str(), text_file.c_str(), log_file.c_str(),
                     separators, rex::ReadImportSettings(opt_in));
  rex::FinishProgress(result != rex::kImportNoLog);
  return result == rex::kImportOk ? 0 : 1;
}
