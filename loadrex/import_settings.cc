// Reading the values of the import's opt-in options into ImportSettings.
#include "loadrex/import_settings.h"

#include <charconv>

namespace rex {
namespace {

// A switch: "1" on, "0" or empty off; anything else is refused.
bool ReadSwitch(const std::string& text, const char* option, bool* on, std::string* error) {
  if (text.empty() || text == "0") {
    *on = false;
    return true;
  }
  if (text == "1") {
    *on = true;
    return true;
  }
  // The options share one error string and the first message stays: with /R=x and /N=y, only /R=
  // is reported. A refused value leaves the switch at its default.
  if (error->empty())
    *error = std::string("Option ") + option + " takes 0 or 1, not \"" + text + "\".";
  return false;
}

}  // namespace

ImportSettings ReadImportSettings(const ImportOptionTexts& texts) {
  ImportSettings settings;
  std::string& error = settings.option_error;
  ReadSwitch(texts.resume, "/R=", &settings.resume, &error);
  ReadSwitch(texts.check_only, "/N=", &settings.check_only, &error);
  ReadSwitch(texts.all_or_nothing, "/A=", &settings.all_or_nothing, &error);
  settings.rejects_file = texts.rejects_file;
  // Empty text leaves reject_limit without a value, meaning no limit, whereas "0" sets a limit of
  // 0.
  if (!texts.reject_limit.empty()) {
    const char* begin = texts.reject_limit.data();
    const char* end = begin + texts.reject_limit.size();
    std::uint64_t limit = 0;
    auto [stop, ec] = std::from_chars(begin, end, limit);
    bool digits_only = *begin >= '0' && *begin <= '9';
    // The whole text must be digits that fit 64 bits: "12x" stops before the end, and a number too
    // large sets ec. Reading *begin is valid because the text is not empty here.
    if (ec == std::errc() && stop == end && digits_only) {
      settings.reject_limit = limit;
    } else if (error.empty()) {
      error = "Option /M= takes a number of records, not \"" + texts.reject_limit + "\".";
    }
  }
  if (texts.format == "jsonl") {
    // Set even when an earlier option was refused; option_error tells whether the settings can be
    // used.
    settings.json_lines = true;
  } else if (!texts.format.empty() && texts.format != "text" && error.empty()) {
    error = "Unknown input format for /P=: " + texts.format + " (the formats are text and jsonl).";
  }
  return settings;
}

}  // namespace rex
