// GetSearchNote: the notes that the last KVDSearch with a formula left in
// its block (search.cc). Runs inside the wrapper of client/api_entry.h.
#include "client/api.h"
#include "client/api_entry.h"
#include "client/blocks.h"
#include "client/formula/formula_block_internal.h"

STATUS GetSearchNote(HANDLE formula, std::uint16_t index, SearchNote* note) {
  return client::GuardStatus(client::testing::Op::GetSearchNote, [&]() -> STATUS {
    auto* block = client::LookupBlockObject<client::formula::FormulaBlock>(formula);
    if (block == nullptr) return kStatusInvalidHandle;
    if (note == nullptr) return kStatusInvalidArgument;
    if (index >= block->notes->size()) return kStatusNoMoreItems;
    *note = (*block->notes)[index];
    return kStatusOk;
  });
}
