// KVDSearch: one pass over the documents in identifier order, the formula
// evaluated on each stored row, the callback called with a match record.
// The match record and the fixed words are described in docs/formula.md.
// KVDSearch runs inside the wrapper of client/api_entry.h.
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "client/api.h"
#include "client/api_entry.h"
#include "client/blocks.h"
#include "client/body_layout.h"
#include "client/database.h"
#include "client/formula/eval.h"
#include "client/formula/formula_block_internal.h"
#include "client/formula/lexer.h"
#include "client/formula/time_ops.h"
#include "client/status.h"
#include "client/time_value.h"

namespace client::formula {
namespace {

// Match record layout (all fields little-endian).
constexpr int kRecSizeOffset = 0;       // u16 size of the record: kMatchRecordSize
constexpr int kRecVisitOffset = 4;      // u32 1 for the first document visited, 2 ...
constexpr int kRecSelectedOffset = 8;   // u32 documents selected so far, this one included
constexpr int kRecBodyOffset = 20;      // u32 stored size of the document's items in bytes
constexpr int kRecCreatedOffset = 24;   // i64 milliseconds since 1970-01-01T00:00:00Z
constexpr int kRecModifiedOffset = 32;  // i64 likewise
constexpr int kRecFailedOffset = 51;    // u8 1 when the formula could not be computed
static_assert(kMatchRecordIdOffset == 16 && kMatchRecordMatchOffset == 50);

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// A stored time in this machine's zone at that instant, as a formula sees it.
TimeValue LocalTime(std::int64_t unix_ms) {
  std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  int offset = 0;
  if (localtime_r(&secs, &local) != nullptr) offset = static_cast<int>(local.tm_gmtoff / 60);
  return time::FromUnixMillis(unix_ms, offset);
}

// The formula's view of a stored row: items found by walking the body's
// item heads, values handed out as views into the row's bytes.
class RowView : public DocumentView {
 public:
  RowView(const storage::DocumentRow& row, SearchFacts* facts) : row_(row), facts_(facts) {}

  // Names of another length are passed over before any letter is
  // compared: this runs for every name a formula uses on every row.
  bool FindItem(std::string_view name, ItemRef* item) override {
    bool found = Find(name, item);
    if (facts_ != nullptr && facts_->missing_names()) facts_->LookedUp(name, found);
    return found;
  }
  TimeValue Created() override { return LocalTime(row_.created_ms); }
  TimeValue Modified() override { return LocalTime(row_.modified_ms); }

  // A lookup met a damaged body, so "missing" may be wrong.
  bool damaged() const { return damaged_; }

  // Every item name of the row to `facts_`. REQUIRES: facts_ not null.
  void ShowItemNames() {
    BodyReader reader(row_.body);
    ItemView found;
    while (reader.Next(&found) && facts_->collecting()) facts_->SeenItem(found.name);
  }

 private:
  bool Find(std::string_view name, ItemRef* item) {
    BodyReader reader(row_.body);
    ItemView found;
    while (reader.Next(&found)) {
      if (EqualsIgnoringAsciiCase(found.name, name)) {
        item->type = found.type;
        item->data = found.value.data();
        item->size = found.value.size();
        return true;
      }
    }
    if (reader.status() != kStatusOk) damaged_ = true;
    return false;
  }

  const storage::DocumentRow& row_;
  SearchFacts* facts_;
  bool damaged_ = false;
};

// Ends a search whose formula spent its budget on document `id`.
STATUS TooCostly(std::uint32_t id, EvalBudget::Limit limit) {
  std::string why;
  switch (limit) {
    case EvalBudget::Limit::kElements:
      why = "more than " + std::to_string(kMaxEvalElements) + " list elements";
      break;
    case EvalBudget::Limit::kTextBytes:
      why = "more than " + std::to_string(kMaxEvalTextBytes) + " bytes of text";
      break;
    case EvalBudget::Limit::kPairs:
    case EvalBudget::Limit::kNone:
      why = "more than " + std::to_string(kMaxEvalPairs) + " pairs of elements compared";
      break;
  }
  return RegisterStatusText("The formula is too costly for document " + std::to_string(id) +
                            ": it needs " + why);
}

struct SearchOptions {
  bool report_unselected = true;  // w4 = 1
  std::uint32_t limit = 0;        // w5, w6; 0: no limit
};

// Learns, while nothing is selected, what the notes of the search are to
// say (search_facts.h); returns 0 or the search's result as it was.
STATUS Search(HANDLE db, std::shared_ptr<const CompiledFormula> formula,
              std::vector<SearchNote>& notes, const SearchOptions& options, SearchCallback callback,
              void* context) {
  EvalContext eval_context;
  eval_context.now = CurrentTime();
  std::uint32_t visited = 0, selected = 0;
  std::uint8_t record[kMatchRecordSize];

  notes.clear();
  SearchFacts facts(*formula->root);
  if (formula->selects_all) facts.Stop();
  EvalBudget budget;
  // The scan itself ends after options.limit visits; the callback's nonzero
  // result ends it early and is returned as it is.
  STATUS status = ScanDocuments(
      db,
      [&](const storage::DocumentRow& row) -> STATUS {
        bool match = true;
        bool failed = false;
        if (!formula->selects_all) {
          // Null once there is nothing more to learn: then the hooks cost
          // one test each.
          SearchFacts* learning = facts.collecting() ? &facts : nullptr;
          RowView view(row, learning);
          budget.Reset();
          if (learning != nullptr) learning->StartDocument();
          Truth t = Test(*formula->root, view, eval_context, &budget, learning);
          if (budget.spent()) return TooCostly(row.id, budget.spent_on());
          failed = t == Truth::kError || view.damaged();
          match = !failed && t == Truth::kTrue;
          if (learning != nullptr) {
            if (match)
              facts.Stop();
            else if (facts.collecting() && !view.damaged() && facts.WantsItemNames())
              view.ShowItemNames();
          }
        }
        ++visited;
        if (match) ++selected;
        if (match || options.report_unselected) {
          std::memset(record, 0, sizeof record);
          Put16(record + kRecSizeOffset, kMatchRecordSize);
          Put32(record + kRecVisitOffset, visited);
          Put32(record + kRecSelectedOffset, selected);
          Put32(record + kMatchRecordIdOffset, row.id);
          Put32(record + kRecBodyOffset, static_cast<std::uint32_t>(row.body.size()));
          Put64(record + kRecCreatedOffset, row.created_ms);
          Put64(record + kRecModifiedOffset, row.modified_ms);
          record[kMatchRecordMatchOffset] = match ? 1 : 0;
          record[kRecFailedOffset] = failed ? 1 : 0;
          return callback(context, record, 0);
        }
        return kStatusOk;
      },
      options.limit);
  if (status == kStatusOk && visited > 0 && selected == 0 && !formula->selects_all)
    notes = facts.Notes();
  return status;
}

}  // namespace
}  // namespace client::formula

STATUS KVDSearch(HANDLE db, HANDLE formula, std::uint16_t w1, std::uint16_t w2, std::uint16_t w3,
                 std::uint16_t w4, std::uint16_t w5, std::uint16_t w6, SearchCallback callback,
                 void* context, std::uint16_t t1, std::uint16_t t2) {
  return client::GuardStatus(client::testing::Op::KVDSearch, [&]() -> STATUS {
    using namespace client::formula;
    if (client::LookupDatabase(db) == nullptr) return kStatusInvalidHandle;
    auto* block = client::LookupBlockObject<FormulaBlock>(formula);
    if (block == nullptr) return kStatusInvalidHandle;
    if (callback == nullptr || w1 != 0 || w2 != 0 || w3 != 0 || w4 > 1 || t1 != 0 || t2 != 0)
      return kStatusInvalidArgument;
    SearchOptions options;
    options.report_unselected = w4 == 1;
    options.limit = static_cast<std::uint32_t>(w5) | (static_cast<std::uint32_t>(w6) << 16);
    // Both kept for the length of the search: the callback may free the block.
    std::shared_ptr<std::vector<SearchNote>> notes = block->notes;
    return Search(db, block->formula, *notes, options, callback, context);
  });
}
