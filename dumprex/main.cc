// The dumprex program: reads the options, runs one export, and ends with
// exit code 0 after a successful run and 1 otherwise. It writes nothing to
// the screen (but for --help, --version and the /V=1 report on standard
// error); everything it has to say is in the log.
//
//   dumprex [/S=server] [/D=database] [/F=formula] [/T=textfile]
//           [/L=logfile] [/rs=n] [/fs=n] [/ls=n] [/O=text|jsonl|csv]
//           [/I=Name,Name] [/V=1]
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/command_line.h"
#include "core/interrupt.h"
#include "core/progress.h"
#include "core/run_details.h"
#include "core/usage.h"
#include "dumprex/run_export.h"

int main(int argc, char** argv) {
  if (rex::IsInfoRequest(argc, argv)) return rex::PrintInfo(rex::Tool::kDumprex, argv);
  std::string server;
  std::string database = "DUMPREX.KVD";
  std::string formula = "@All";
  std::string text_file = "DUMPREX.TXT";
  std::string log_file = "DUMPREX.LOG";
  rex::ExportChoice choice;                   // "/O=" format, "/I=" items (dumprex/format_export.h)
  std::string verbose;                        // "/V=1": progress and summary on standard error
  std::uint8_t separators[3] = {12, 3, 124};  // record, field, list

  const rex::CommandLineOption options[] = {
      {"/S=", &server},
      {"/D=", &database},
      {"/F=", &formula},
      {"/T=", &text_file},
      {"/L=", &log_file},
      {"/rs=", nullptr, &separators[0]},
      {"/fs=", nullptr, &separators[1]},
      {"/ls=", nullptr, &separators[2]},
      {"/V=", &verbose},
      {"/O=", &choice.format},
      {"/I=", &choice.items},
  };
  std::vector<std::string> ignored;  // matched no option: named in the /V=1 summary
  rex::ParseCommandLine(argc, argv, options, &ignored);
  // A signal stops the run at its next document, and the log says so; a
  // second one ends it at once (RunExport sets what it does). A reader that
  // closes a pipe fails the next write, which the log reports; so does a
  // write past the file size limit.
  rex::CatchInterrupts();
  rex::IgnoreBrokenPipe();
  rex::IgnoreFileSizeLimit();
  if (verbose == "1") rex::StartProgress(rex::Tool::kDumprex);
  rex::ReportIgnoredArguments(std::move(ignored));

  rex::ExportResult result =
      rex::RunExport(server, database, formula, text_file, log_file, separators, choice);
  rex::FinishProgress(result != rex::kRunNoLog);
  return result == rex::kRunOk ? 0 : 1;
}
