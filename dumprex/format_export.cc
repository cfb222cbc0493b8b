// The search callbacks of the export formats and the searches they need.
#include "dumprex/format_export.h"

#include <cstring>
#include <vector>

#include "core/item_writer.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/search_warnings.h"
#include "core/separators.h"
#include "core/text_stream.h"
#include "dumprex/csv_writer.h"
#include "dumprex/document_items.h"
#include "dumprex/jsonl_writer.h"
#include "dumprex/walker.h"

namespace rex {
namespace {

// Match record fields beyond the identifier and the match byte
// (docs/formula.md): creation and modification times, i64 milliseconds.
constexpr int kMatchCreatedOffset = 24;
constexpr int kMatchModifiedOffset = 32;

// Puts the value together from its low byte up, so neither the alignment of p nor the byte order
// of the host matters. The bytes 2C 01 00 00 give 300. A size above 8 would push the high bytes
// out.
std::uint64_t Little(const std::uint8_t* p, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// CSV needs two passes because the header stands before the rows, yet its columns are known only
// after every selected document has been seen.
enum class Pass { kTextItems, kJsonLines, kCsvColumns, kCsvRows };

// What every call of the callback shares during one search.
struct Run {
  HANDLE db = 0;
  Pass pass = Pass::kJsonLines;
  // choice and table point to locals of SearchInFormat, which outlive the searches that use them.
  // table is set only for the CSV passes.
  ItemChoice* choice = nullptr;
  CsvTable* table = nullptr;
  // Kept from one document to the next for their room. The bytes views in items point into the
  // open document and must not be used once Visit has closed it.
  std::vector<DocumentItem> items;
  std::vector<std::size_t> order;
  std::string line;
  JsonLineWriter json_writer;
  std::string json;  // the line of a document too large for the stream's room
  std::vector<CsvWarning> warnings;
};

// The record separator line, as the walker writes it.
void PutRecordSeparatorLine() {
  PutTextChar(RecordSeparator());
  PutTextString("\n\r");
}

// A warning does not change the status: the row goes out without the item, or with the cut value,
// and the search goes on.
void LogCsvWarnings(const std::vector<CsvWarning>& warnings) {
  for (const CsvWarning& w : warnings) {
    switch (w.kind) {
      case CsvWarning::kUnsupportedType:
        LogFieldWarning("Unsupported data type for field ", w.name.c_str(),
                        ", not written to output.");
        break;
      case CsvWarning::kCut:
        LogFieldWarning("Field ", w.name.c_str(),
                        " is near the maximum length; possibly truncated.");
        break;
      case CsvWarning::kNotInHeader:
        LogFieldWarning("Field ", w.name.c_str(),
                        " was not in any document when the CSV header was made; not written.");
        break;
    }
  }
}

// Writes the document (open as `document`) as the pass asks; kStatusOk or
// the STATUS of the step that failed, logged.
STATUS WriteDocument(Run& run, HANDLE document, const std::uint8_t* match) {
  if (run.pass == Pass::kTextItems) {
    STATUS status = ReadDocumentItems(document, &run.items);
    if (status != kStatusOk) {
      LogStatus("ERROR", status);
      return status;
    }
    // Choose must run for each selected document even if nothing in it matches, since it also
    // marks the names met for the warnings at the end of SearchInFormat.
    run.choice->Choose(run.items, &run.order);
    for (std::size_t i : run.order)
      if (STATUS written = WriteItem(document, run.items[i].item); written != kStatusOk)
        return written;  // WriteItem has logged why
    return kStatusOk;
  }
  STATUS status = ReadDocumentItems(document, &run.items);
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return status;
  }
  run.choice->Choose(run.items, &run.order);
  run.line.clear();
  switch (run.pass) {
    case Pass::kJsonLines: {
      DocumentStamp stamp;
      stamp.id = static_cast<std::uint32_t>(Little(match + kMatchRecordIdOffset, 4));
      stamp.created_ms = static_cast<std::int64_t>(Little(match + kMatchCreatedOffset, 8));
      stamp.modified_ms = static_cast<std::int64_t>(Little(match + kMatchModifiedOffset, 8));
      // Stored straight into the text stream's buffer when it gives room.
      const std::size_t room = JsonLineWriter::Room(run.items, run.order);
      // Store does not check for room as it writes, so an upper bound is worked out beforehand. A
      // document above the limit, or one for which the stream gives no room, is built in run.json
      // instead.
      if (room <= kMaxTextWriteRoom) {
        if (std::uint8_t* at = TextWriteRoom(room)) {
          char* const start = reinterpret_cast<char*>(at);
          char* const end = run.json_writer.Store(start, stamp, run.items, run.order);
          CommitRawTextBytes(static_cast<std::size_t>(end - start), 1);
          break;
        }
      }
      // run.json only grows and may be longer than this line, so the returned length counts, not
      // its size().
      const std::size_t length = run.json_writer.Write(stamp, run.items, run.order, &run.json);
      PutRawTextBytes(run.json.data(), length);
      break;
    }
    // This pass only gathers names and counts; it puts nothing into the text stream.
    case Pass::kCsvColumns: run.table->AddColumns(run.items, run.order); break;
    case Pass::kCsvRows:
      run.warnings.clear();
      run.table->AppendRow(run.items, run.order, static_cast<char>(ListSeparator()), &run.line,
                           &run.warnings);
      LogCsvWarnings(run.warnings);
      PutTextBytes(run.line.data(), run.line.size());
      break;
    // Handled by the early return above; listed so that the switch names every pass.
    case Pass::kTextItems: break;
  }
  return kStatusOk;
}

STATUS Visit(Run& run, const void* match_record) {
  // Asked before the document is opened, so a stop falls between two documents and never inside a
  // record.
  if (STATUS stop = WalkerStopRequested(); stop != kStatusOk) return stop;
  const auto* match = static_cast<const std::uint8_t*>(match_record);
  // The search also hands over documents that the formula did not select. They count as visited
  // but are not opened.
  const bool selected = match[kMatchRecordMatchOffset] == 1;
  const bool counted = run.pass != Pass::kCsvColumns;  // the progress counts the writing pass
  if (counted) ProgressDocumentVisited(selected);
  if (!selected) return kStatusOk;
  const auto id = static_cast<std::uint32_t>(Little(match + kMatchRecordIdOffset, 4));
  HANDLE document = 0;
  STATUS status = OpenDocument(run.db, id, 0, &document);
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return status;
  }
  status = WriteDocument(run, document, match);
  if (status != kStatusOk) {
    // The status of this close is dropped so that the caller gets the failure that came first.
    CloseDocument(document);
    return status;
  }
  // Closing comes before the separator line and the exported count, so a document whose close
  // fails gets neither.
  status = CloseDocument(document);
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return status;
  }
  if (run.pass == Pass::kTextItems) PutRecordSeparatorLine();
  if (counted) ProgressDocumentExported();
  return kStatusOk;
}

// context is the Run that Search passed to KVDSearch. A requested stop and a failure both arrive
// as a status other than kStatusOk, so NoteWalkerStop is called for either.
STATUS FormatAction(void* context, const void* match_record, std::uint32_t) {
  STATUS status = Visit(*static_cast<Run*>(context), match_record);
  if (status != kStatusOk) NoteWalkerStop();
  return status;
}

STATUS Search(Run& run, HANDLE formula) {
  return KVDSearch(run.db, formula, 0, 0, 0, 1, 0, 0, &FormatAction, &run, 0, 0);
}

}  // namespace

// The names match exactly, case included. For an unknown one *format is left as it was.
bool ReadOutputFormat(const std::string& value, OutputFormat* format) {
  if (value == "text") {
    *format = OutputFormat::kText;
  } else if (value == "jsonl") {
    *format = OutputFormat::kJsonLines;
  } else if (value == "csv") {
    *format = OutputFormat::kCsv;
  } else {
    return false;
  }
  return true;
}

bool IsPlainExport(const ExportChoice& choice) {
  // The choice is parsed, not just tested for an empty string: /I=, holds only empty names, so it
  // chooses every item and the run is still plain.
  return choice.format == "text" && ItemChoice(choice.items).all();
}

bool CheckExportChoice(const ExportChoice& choice) {
  OutputFormat format;
  if (ReadOutputFormat(choice.format, &format)) return true;
  const std::string message =
      "Unknown output format for /O=: " + choice.format + " (the formats are text, jsonl and csv).";
  LogMessage("ERROR", message.c_str());
  return false;
}

std::string UnknownItemNameWarning(const std::string& name) { return NoSuchItemWarning(name); }

STATUS SearchInFormat(const ExportChoice& choice, HANDLE db, HANDLE formula) {
  OutputFormat format = OutputFormat::kText;
  // The result is not looked at: an unknown name leaves kText in place. CheckExportChoice is the
  // function that reports such a name.
  ReadOutputFormat(choice.format, &format);
  ItemChoice items(choice.items);
  Run run;
  run.db = db;
  run.choice = &items;
  STATUS status = kStatusOk;
  switch (format) {
    case OutputFormat::kText:
      run.pass = Pass::kTextItems;
      status = Search(run, formula);
      break;
    case OutputFormat::kJsonLines:
      run.pass = Pass::kJsonLines;
      status = Search(run, formula);
      break;
    case OutputFormat::kCsv: {
      CsvTable table(items);
      run.table = &table;
      run.pass = Pass::kCsvColumns;
      status = Search(run, formula);
      // After a failed or stopped first search the column set may be incomplete, so neither header
      // nor rows are written.
      if (status != kStatusOk) break;
      table.FinishColumns();
      // When no selected document had an item to write, the header is left out altogether instead
      // of becoming an empty line.
      if (table.columns() > 0) {
        run.line.clear();
        table.AppendHeader(&run.line);
        PutTextBytes(run.line.data(), run.line.size());
      }
      // The formula is searched a second time, and a document changed since the first search may
      // now hold items without a column; AppendRow turns those into warnings.
      run.pass = Pass::kCsvRows;
      status = Search(run, formula);
      break;
    }
  }
  // A search that ended early may not have reached the document that holds a name, so only a
  // complete one can say that a name was never met.
  if (status == kStatusOk)
    for (const std::string& name : items.NamesNeverMet())
      LogMessage("WARNING", UnknownItemNameWarning(name).c_str());
  return status;
}

}  // namespace rex
