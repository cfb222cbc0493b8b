// Record reading: field starts, the record loop, and the readers of the
// field name, type keyword and contents.
#include "loadrex/record_reader.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "core/byte_scan.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/result_codes.h"
#include "core/separators.h"
#include "core/text_scan.h"
#include "core/text_stream.h"
#include "loadrex/field_dispatch.h"

namespace rex {
namespace {

bool start_of_file = true;

bool IsLineBreak(std::uint8_t b) { return b == '\r' || b == '\n'; }

// A byte that a keyword spelled in capitals may hold.
bool IsCapitalKeywordByte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || b == '_'; }

struct ElementMessages {
  const char* io_error;
  const char* end_of_file;
  const char* end_of_record;
  const char* zero_length;
  const char* illegal;
  const char* too_long;
};

constexpr ElementMessages kNameMessages = {
    "I/O error reading field name.",    "End-of-file in field name.",
    "End-of-record in field name.",     "Zero length field name.",
    "Illegal character in field name.", "Field name too long.",
};

constexpr ElementMessages kTypeMessages = {
    "I/O error reading field type.",     "End-of-file in field type.",
    "End-of-record in field type.",      "Zero length field type.",
    "Illegal character in type string.", "Field type too long.",
};

// A read that a signal gave up is no fault of the text: nothing is logged.
ResultCode Fail(ResultCode code, const char* message) {
  if (TextReadInterrupted()) return kInterrupted;
  LogMessage("ERROR", message);
  return code;
}

// The bytes that end a name or a keyword: the two separators and every byte
// that may not stand in one. Built again only when the separators change.
const StopBytes& ElementStops(std::uint8_t record_separator, std::uint8_t field_separator) {
  static StopBytes stops{};
  static int built_for_record = -1;
  static int built_for_field = -1;
  if (record_separator != built_for_record || field_separator != built_for_field) {
    for (int b = 0; b < 256; ++b) stops[b] = IsIllegalNameByte(static_cast<std::uint8_t>(b));
    stops[record_separator] = true;
    stops[field_separator] = true;
    built_for_record = record_separator;
    built_for_field = field_separator;
  }
  return stops;
}

// The name and the keyword: 1..max legal bytes ended by the field separator.
// The scan stops at the first byte that is no part of them, where a
// byte-by-byte read would stop, so that the position in a diagnostic is
// the same.
ResultCode ReadElement(char* buffer, std::size_t max, const ElementMessages& m,
                       std::size_t* element_length) {
  const std::uint8_t record_separator = RecordSeparator();
  const std::uint8_t field_separator = FieldSeparator();
  std::size_t length = 0;
  std::uint8_t stop = 0;
  ScanResult r = ScanTextUntilAny(ElementStops(record_separator, field_separator), buffer, max,
                                  &length, &stop);
  if (r == kScanIoError) return Fail(kIoError, m.io_error);
  if (r == kScanFull) return Fail(kFormatError, m.too_long);
  if (r != kScanStop) return Fail(kFormatError, m.end_of_file);
  // The record separator is tested first, as when both are the same byte.
  if (stop == record_separator) return Fail(kFormatError, m.end_of_record);
  if (stop != field_separator) return Fail(kFormatError, m.illegal);
  if (length == 0) return Fail(kFormatError, m.zero_length);
  buffer[length] = '\0';
  if (element_length != nullptr) *element_length = length;
  return kOk;
}

// The position of the first byte that ends a name or a keyword among the
// first 16 buffered bytes, tested at once on x86-64; 16 when there is none
// there or fewer than 16 bytes are buffered (the caller then scans on).
std::size_t FirstStopInBlock(std::span<const std::uint8_t> text, std::uint8_t record_separator,
                             std::uint8_t field_separator) {
#if defined(__SSE2__)
  if (text.size() >= 16) {
    const unsigned mask = NameStopMask16(text.data(), record_separator, field_separator);
    if (mask != 0) return static_cast<std::size_t>(__builtin_ctz(mask));
  }
#else
  (void)text;
  (void)record_separator;
  (void)field_separator;
#endif
  return 16;
}

// The common case of an element, read where it lies: 1..max legal bytes and
// the field separator behind them, all already buffered. They are taken as
// read and *element views them in the stream's buffer (valid until the next
// read). Anything else (an element that runs past the buffered bytes, and
// every malformed one) takes nothing and gives false: ReadElement then reads
// it, with its diagnostics.
bool TakeBufferedElement(std::size_t max, std::string_view* element) {
  const std::uint8_t record_separator = RecordSeparator();
  const std::uint8_t field_separator = FieldSeparator();
  const std::span<const std::uint8_t> text = BufferedText();
  const std::size_t limit = std::min(text.size(), max + 1);
  std::size_t n = FirstStopInBlock(text, record_separator, field_separator);
  if (n >= limit) {
    const StopBytes& stops = ElementStops(record_separator, field_separator);
    n = 0;
    while (n < limit && !stops[text[n]]) ++n;
  }
  if (n == 0 || n == limit || text[n] != field_separator || text[n] == record_separator)
    return false;
  *element = std::string_view(reinterpret_cast<const char*>(text.data()), n);
  TakeBufferedText(n + 1);
  return true;
}

}  // namespace

void ResetStartOfFile() { start_of_file = true; }

std::uint64_t RawOffsetAfterLineEnd() {
  const std::uint8_t record_separator = RecordSeparator();
  if (IsLineBreak(record_separator)) return RawTextOffset();  // it ends its line itself
  std::uint8_t b = 0;
  if (GetTextChar(b) != kStreamOk) return RawTextOffset();
  const std::uint64_t after = RawTextOffset();
  UngetTextChar(b);
  return IsLineBreak(b) ? after : RawTextOffset();
}

ResultCode SkipToRecordEnd(std::uint64_t most_kept) {
  const std::uint8_t record_separator = RecordSeparator();
  std::uint8_t b = 0;
  std::uint32_t until_check = 1;
  // A failure met at the record separator: it may be the one that ends the
  // record, which is decided by the byte before it.
  if (PreviousTextByte(&b) && b == record_separator) UngetTextChar(b);
  bool line_break = !PreviousTextByte(&b) || IsLineBreak(b);
  for (;;) {
    StreamResult r = GetTextChar(b);
    if (r == kStreamIoError)
      return Fail(kIoError, "I/O error while looking for the end of the record.");
    if (r != kStreamOk) return TextReadInterrupted() ? kInterrupted : kEndOfFile;
    if (b == record_separator && line_break) return kOk;
    line_break = IsLineBreak(b);
    // The raw bytes kept for the record are looked at now and then.
    if (most_kept != 0 && --until_check == 0) {
      until_check = 64 * 1024;
      if (RawTextFromMark(RawTextOffset()).size() > most_kept)
        return Fail(kFormatError, "The record is too long to set aside; the import ends here.");
    }
  }
}

ResultCode FindFieldStart() {
  bool line_break = false;
  if (start_of_file) {
    start_of_file = false;
    line_break = true;
  }
  const std::uint8_t record_separator = RecordSeparator();
  for (;;) {
    std::uint8_t b = 0;
    StreamResult r = GetTextChar(b);
    if (r == kStreamIoError) return Fail(kIoError, "I/O error while looking for start of field.");
    if (r != kStreamOk) return kEndOfFile;
    // The separator test comes first: with a record separator of LF, the
    // LF after a line break ends the record.
    if (b == record_separator && line_break) return kEndOfRecord;
    if (IsLineBreak(b)) {
      line_break = true;
      continue;
    }
    if (!line_break) return Fail(kFormatError, "Extra characters after valid line of input.");
    UngetTextChar(b);
    return kOk;
  }
}

ResultCode ReadFieldName(char* buffer, std::size_t* length) {
  std::string_view name;
  if (TakeBufferedElement(kMaxNameLength, &name)) {
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    if (length != nullptr) *length = name.size();
    return kOk;
  }
  return ReadElement(buffer, kMaxNameLength, kNameMessages, length);
}

ResultCode ReadFieldNameByScan(char* buffer, std::size_t* length) {
  return ReadElement(buffer, kMaxNameLength, kNameMessages, length);
}

ResultCode ReadFieldType(char* buffer) {
  return ReadElement(buffer, kMaxTypeLength, kTypeMessages, nullptr);
}

ResultCode ReadFieldTypeCode(std::uint16_t* type) {
  // Most keywords are spelled in capitals and buffered whole with the field
  // separator behind them: they are matched where they lie in one step.
  // That takes what the scan below would take, as long as neither
  // separator can stand in a keyword and they differ (else the scan stops
  // elsewhere or reports the end of the record).
  const std::uint8_t record_separator = RecordSeparator();
  const std::uint8_t field_separator = FieldSeparator();
  if (field_separator != record_separator && !IsCapitalKeywordByte(field_separator) &&
      !IsCapitalKeywordByte(record_separator)) {
    const std::span<const std::uint8_t> text = BufferedText();
    std::size_t length = 0;
    std::uint16_t matched =
        CapitalKeywordAt(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                         static_cast<char>(field_separator), &length);
    if (matched != 0) {
      *type = matched;
      TakeBufferedText(length + 1);
      return kOk;
    }
  }
  // Else the keyword is matched where it lies, without a copy, when it is
  // buffered whole.
  std::string_view keyword;
  if (TakeBufferedElement(kMaxTypeLength, &keyword)) {
    *type = KeywordToType(keyword);
    return kOk;
  }
  char buffer[kMaxTypeLength + 1];
  std::size_t length = 0;
  ResultCode r = ReadElement(buffer, kMaxTypeLength, kTypeMessages, &length);
  if (r == kOk) *type = KeywordToType(std::string_view(buffer, length));
  return r;
}

ResultCode ReadFieldContents(char* buffer, std::size_t limit, std::size_t* length) {
  const std::uint8_t record_separator = RecordSeparator();
  const std::uint8_t field_separator = FieldSeparator();
  // The contents are long: they are scanned a buffer at a time, with the
  // same positions as a byte-by-byte read.
  std::size_t n = 0;
  std::uint8_t stop = 0;
  ScanResult r = ScanTextUntil(record_separator, field_separator, buffer, limit, &n, &stop);
  if (r == kScanFull) {
    // Logged at the first byte too many; the rest up to the field separator
    // is read and dropped.
    LogMessage("WARNING", "Field contents too long; truncated.");
    r = SkipTextUntil(record_separator, field_separator, &stop);
  }
  if (r == kScanIoError) return Fail(kIoError, "I/O error reading field contents.");
  if (r != kScanStop) return Fail(kFormatError, "End-of-file in field contents.");
  // The record separator is tested first, as when both are the same byte.
  if (stop == record_separator) return Fail(kFormatError, "End-of-record in field contents.");
  if (n == 0) LogMessage("WARNING", "Zero length field.");
  buffer[n] = '\0';
  if (length != nullptr) *length = n;
  return kOk;
}

ResultCode ReadFieldContentsView(char* buffer, std::size_t limit, std::string_view* contents) {
  // Contents that lie whole in the buffered bytes, ended by the field
  // separator with no record separator before it and within the limit, are
  // taken and viewed where they lie: no copy. Everything else is read into
  // `buffer` by ReadFieldContents, with its diagnostics.
  const std::uint8_t record_separator = RecordSeparator();
  const std::uint8_t field_separator = FieldSeparator();
  const std::span<const std::uint8_t> text = BufferedText();
  const std::size_t scan = std::min(text.size(), limit + 1);
  if (field_separator != record_separator) {
    const std::size_t n = FirstOfTwo(text.first(scan), field_separator, record_separator);
    if (n < scan && text[n] == field_separator) {
      *contents = std::string_view(reinterpret_cast<const char*>(text.data()), n);
      TakeBufferedText(n + 1);
      if (n == 0) LogMessage("WARNING", "Zero length field.");
      return kOk;
    }
  }
  std::size_t length = 0;
  ResultCode r = ReadFieldContents(buffer, limit, &length);
  if (r == kOk) *contents = std::string_view(buffer, length);
  return r;
}

ResultCode ReadRecord(HANDLE database, RecordReport* report) {
  RecordReport ignored;
  if (report == nullptr) report = &ignored;
  *report = RecordReport{};
  HANDLE document = 0;
  STATUS status = CreateDocument(database, &document);
  if (status != 0) {
    LogStatus("ERROR", status);
    report->database_failed = true;
    return kClientFailed;
  }
  bool has_item = false;
  for (;;) {
    ResultCode r = FindFieldStart();
    if (r == kEndOfFile) {
      CloseDocument(document);
      if (!has_item) return kEndOfFile;
      return Fail(kFormatError, "Unexpected end of file within record.");
    }
    if (r == kEndOfRecord) {
      if (has_item) {
        status = UpdateDocument(document, 0);
        if (status != 0) {
          CloseDocument(document);
          LogStatus("ERROR", status);
          report->database_failed = true;
          return kClientFailed;
        }
        report->stored = true;
      } else {
        LogMessage("WARNING", "An input record contains no fields.");
      }
      status = CloseDocument(document);
      if (status != 0) {
        LogStatus("ERROR", status);
        report->database_failed = true;
        return kClientFailed;
      }
      return kOk;
    }
    if (r != kOk) {
      CloseDocument(document);
      return r;
    }
    r = DispatchField(document);
    if (r == kOk) {
      has_item = true;
    } else if (r != kFieldSkipped) {
      CloseDocument(document);
      return r;
    }
  }
}

}  // namespace rex
