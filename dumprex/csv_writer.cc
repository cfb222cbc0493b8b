// The CSV writer: columns from the first pass, rows from the second.
#include "dumprex/csv_writer.h"

#include <algorithm>
#include <cstring>

#include "core/keywords.h"

namespace rex {
namespace {

// Builds a CSV table in two passes over the documents. AddColumns adds a column whenever a
// document holds a name more often than any before it; FinishColumns then settles the layout and
// sizes the cells, so it must run before the first AppendRow. Both passes number the occurrences
// of a name under the same Key, which is how a row finds the columns made for it. Items of a type
// without keyword are skipped before they are counted, so they never shift those numbers.
bool HasKeyword(std::uint16_t type) {
  std::size_t length = 0;
  return KeywordOfType(type, &length) != nullptr;
}

}  // namespace

void AppendCsvField(std::string_view field, std::string* out) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    // With the enclosing quotes, the field a,"b comes out as "a,""b".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendCsvValue(const DocumentItem& item, char list_separator, std::string* out, bool* cut) {
  *cut = false;
  if (item.type == kTypeText) {
    const std::size_t at = out->size();
    out->append(item.bytes);
    // Starting at the old end of *out leaves alone what the caller had there before.
    for (std::size_t i = at; i < out->size(); ++i)
      if ((*out)[i] == '\0') (*out)[i] = '\n';
    return;
  }
  // One buffer serves all calls, so two threads must not be in here at once. The size passed is
  // 65535, the largest a 16-bit argument holds. A result of 65534 bytes or more is reported as
  // cut, although a text of just that length may be whole.
  static std::string text(65536, '\0');
  const std::uint16_t n = ItemToText(item.type, item.value, item.value_length, text.data(),
                                     static_cast<std::uint16_t>(text.size() - 1),
                                     static_cast<std::uint8_t>(list_separator));
  *cut = n >= text.size() - 2;
  out->append(text.data(), n);
}

std::string CsvTable::Key(const std::string& name) const {
  // Without a choice names compare exactly, so Subject and SUBJECT get separate columns. With
  // /I=subject both count as occurrences of subject.
  if (choice_->all()) return name;
  for (const std::string& chosen : choice_->names())
    if (SameItemName(chosen, name)) return chosen;
  return name;
}

void CsvTable::AddColumns(const std::vector<DocumentItem>& items,
                          const std::vector<std::size_t>& order) {
  std::unordered_map<std::string, unsigned> count;
  for (std::size_t i : order) {
    if (!HasKeyword(items[i].type)) continue;
    const std::string key = Key(items[i].name);
    const unsigned k = ++count[key];
    unsigned& most = max_count_[key];
    // Only an occurrence beyond the highest count so far makes a column. If one document has Tag
    // once and the next has it three times, the first adds one column and the second two.
    if (k <= most) continue;
    most = k;
    // Without a choice, columns are added in the order first met.
    columns_of_[key].push_back(header_.size());
    header_.push_back(key);
  }
}

void CsvTable::FinishColumns() {
  const ItemChoice& choice = *choice_;
  if (!choice.all()) {
    // The chosen names' columns, in the choice's order.
    header_.clear();
    // The column numbers stored by AddColumns follow the order first met, so they are dropped
    // together with the header and rebuilt from max_count_. A chosen name that was never met gets
    // no column.
    columns_of_.clear();
    for (const std::string& name : choice.names()) {
      const auto it = max_count_.find(name);
      const unsigned k = it == max_count_.end() ? 0 : it->second;
      for (unsigned j = 0; j < k; ++j) {
        columns_of_[name].push_back(header_.size());
        header_.push_back(name);
      }
    }
  }
  cells_.assign(header_.size(), std::string());
  filled_.assign(header_.size(), false);
}

void CsvTable::AppendHeader(std::string* out) const {
  for (std::size_t c = 0; c < header_.size(); ++c) {
    if (c > 0) out->push_back(',');
    AppendCsvField(header_[c], out);
  }
  out->push_back('\n');
}

long CsvTable::Column(const std::string& name, unsigned occurrence) const {
  const auto it = columns_of_.find(name);
  // Occurrences count from 1. One beyond what the first pass saw has no column.
  if (it == columns_of_.end() || occurrence == 0 || occurrence > it->second.size()) return -1;
  return static_cast<long>(it->second[occurrence - 1]);
}

void CsvTable::AppendRow(const std::vector<DocumentItem>& items,
                         const std::vector<std::size_t>& order, char list_separator,
                         std::string* out, std::vector<CsvWarning>* warnings) {
  // The cells keep the text of earlier rows, and with it their room; clearing the flags is what
  // makes that text void.
  std::fill(filled_.begin(), filled_.end(), false);
  std::unordered_map<std::string, unsigned> count;
  for (std::size_t i : order) {
    if (!HasKeyword(items[i].type)) {
      warnings->push_back({CsvWarning::kUnsupportedType, items[i].name});
      continue;
    }
    const std::string key = Key(items[i].name);
    const long c = Column(key, ++count[key]);
    if (c < 0) {
      warnings->push_back({CsvWarning::kNotInHeader, items[i].name});
      continue;
    }
    std::string& cell = cells_[static_cast<std::size_t>(c)];
    cell.clear();
    bool cut = false;
    AppendCsvValue(items[i], list_separator, &cell, &cut);
    if (cut) warnings->push_back({CsvWarning::kCut, items[i].name});
    filled_[static_cast<std::size_t>(c)] = true;
  }
  for (std::size_t c = 0; c < header_.size(); ++c) {
    if (c > 0) out->push_back(',');
    // A column without an item still gets its comma: with three columns and only the second filled
    // by x, the row is ,x, and a line break.
    if (filled_[c]) AppendCsvField(cells_[c], out);
  }
  out->push_back('\n');
}

}  // namespace rex
