// CSV (RFC 4180) for dumprex /O=csv (docs/formats.md): a header of the item
// names written, the union over the selected documents in the order first
// met (a name that occurs k times in a document has k columns), then one
// row a document. Values are the interchange text's value texts, whole up
// to the client library's 65534 bytes of rendered text; a field holding a
// comma, a double quote, a CR or an LF is quoted, its quotes doubled.
// Tested by tests/dumprex/formats_test.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dumprex/document_items.h"

namespace rex {

// A warning about one item of a row.
struct CsvWarning {
  enum Kind { kUnsupportedType, kCut, kNotInHeader } kind;
  std::string name;
};

class CsvTable {
 public:
  explicit CsvTable(const ItemChoice& choice) : choice_(&choice) {}

  // First pass: the columns of one document's items at `order` (items of a
  // type without keyword are left out); with a choice, the chosen names
  // are the columns' names, in the choice's order.
  void AddColumns(const std::vector<DocumentItem>& items, const std::vector<std::size_t>& order);
  // Ends the first pass; with a choice the columns follow its order.
  void FinishColumns();

  std::size_t columns() const { return header_.size(); }

  // Appends the header line (LF-ended; the text stream writes CR LF).
  void AppendHeader(std::string* out) const;

  // Appends one document's row. Items of a type without keyword, and
  // items met in no column (the database changed between the passes), are
  // left out; they and values cut at the limit get a warning in *warnings.
  void AppendRow(const std::vector<DocumentItem>& items, const std::vector<std::size_t>& order,
                 char list_separator, std::string* out, std::vector<CsvWarning>* warnings);

 private:
  // The column of the occurrence-th item named `name`, or -1.
  long Column(const std::string& name, unsigned occurrence) const;
  // The key that names are compared by: the name itself, or with a choice
  // the chosen name it matches.
  std::string Key(const std::string& name) const;

  const ItemChoice* choice_;
  std::vector<std::string> header_;
  std::unordered_map<std::string, std::vector<std::size_t>> columns_of_;
  std::unordered_map<std::string, unsigned> max_count_;  // with a choice: per chosen name
  std::vector<std::string> cells_;
  std::vector<bool> filled_;
};

// Appends `field` to *out as a CSV field, quoted when it needs to be.
void AppendCsvField(std::string_view field, std::string* out);

// The value text of an item in CSV, as the interchange text writes it:
// TEXT its bytes with each NUL as LF, the other types ItemToText's text.
// Sets *cut when the text reached ItemToText's limit.
void AppendCsvValue(const DocumentItem& item, char list_separator, std::string* out, bool* cut);

}  // namespace rex
