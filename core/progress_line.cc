// Formatting the progress and summary lines.
#include "core/progress_line.h"

#include <cstdio>

namespace rex {
namespace {

const char* Name(Tool tool) { return tool == Tool::kLoadrex ? "loadrex" : "dumprex"; }

// "1 record", "2 records".
std::string Count(std::uint64_t n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string Fixed(double value, int decimals) {
  // The buffer bounds the result: snprintf cuts a text longer than 63 characters instead of
  // writing past the end.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Rate(std::uint64_t n, double seconds) {
  // The quotient is cut to a whole number, so 5 records in 2 seconds give "2". A run with no
  // measurable time gives "0" instead of dividing by zero.
  return seconds > 0 ? std::to_string(static_cast<std::uint64_t>(n / seconds)) : "0";
}

// "0:07", "12:30", "1:02:03".
std::string Clock(double seconds) {
  // Rounds before splitting into fields, so 59.5 seconds become 60 and print as "1:00", never
  // "0:60". From 3600 on the hours appear: 3723 gives 1, 62 % 60 = 2 and 3, hence "1:02:03".
  auto s = static_cast<std::uint64_t>(seconds + 0.5);
  char text[64];
  if (s >= 3600)
    std::snprintf(
        text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
        static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return text;
}

std::string MiB(std::int64_t bytes) {
  return Fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1);
}

}  // namespace

std::string ProgressLine(Tool tool, const ProgressCounts& c, double seconds) {
  std::string line = std::string(Name(tool)) + ": ";
  if (tool == Tool::kDumprex) {
    return line + Count(c.visited, "document", "documents") + " visited, " +
           std::to_string(c.selected) + " selected, " + Rate(c.visited, seconds) + " documents/s";
  }
  // A negative count means unknown. More bytes read than the total also makes the total count as
  // unknown, which keeps the percentage within 100 and the time left from going negative.
  bool total_known = c.bytes_total >= 0 && c.bytes_read >= 0 && c.bytes_read <= c.bytes_total;
  if (total_known) {
    // Integer division rounds down, so 100 appears only once every byte is read; 199 of 200 bytes
    // still give 99. An empty file counts as complete, which also avoids dividing by zero.
    int percent = c.bytes_total > 0 ? static_cast<int>(100 * c.bytes_read / c.bytes_total) : 100;
    line += MiB(c.bytes_read) + " of " + MiB(c.bytes_total) + " MiB (" + std::to_string(percent) +
            "%), ";
  } else if (c.bytes_read >= 0) {
    line += MiB(c.bytes_read) + " MiB, ";
  }
  line += Count(c.records, "record", "records") + ", " + Rate(c.records, seconds) + " records/s";
  if (total_known && c.bytes_read > 0 && seconds > 0) {
    // Assumes the rest is read at the average speed so far: 25 of 100 bytes in 10 seconds leave 10
    // * 75 / 25 = 30, shown as "0:30". The condition above keeps the divisor from being zero.
    double left = seconds * static_cast<double>(c.bytes_total - c.bytes_read) /
                  static_cast<double>(c.bytes_read);
    line += ", " + Clock(left) + " left";
  }
  return line;
}

std::string SummaryLine(Tool tool, const ProgressCounts& c, std::uint32_t warnings,
                        std::uint32_t errors, double seconds) {
  std::string line = std::string(Name(tool)) + ": ";
  if (tool == Tool::kLoadrex)
    line += Count(c.records, "record", "records") + " read, " +
            Count(c.stored, "document", "documents") + " stored, ";
  else
    line += Count(c.visited, "document", "documents") + " visited, " +
            Count(c.exported, "document", "documents") + " exported, ";
  return line + Count(warnings, "warning", "warnings") + ", " + Count(errors, "error", "errors") +
         ", " + Fixed(seconds, 2) + " s";
}

std::string NoLogSummaryLine(Tool tool) {
  return std::string(Name(tool)) + ": the log file cannot be opened; nothing was done.";
}

}  // namespace rex
