// CompileFormula: formula text to a formula handle, or a compile error
// status whose text says what is wrong and where. Runs inside the wrapper
// of client/api_entry.h.
#include <memory>
#include <new>
#include <string>

#include "client/api.h"
#include "client/api_entry.h"
#include "client/blocks.h"
#include "client/formula/compiled.h"
#include "client/formula/formula_block_internal.h"
#include "client/status.h"

namespace {

void Clear(std::uint16_t* out) {
  if (out != nullptr) *out = 0;
}

STATUS Compile(const char* formula, std::uint16_t length, HANDLE* formulaHandle,
               std::uint16_t* compileError) {
  std::string error;
  std::unique_ptr<client::formula::CompiledFormula> compiled = client::formula::CompileFormulaText(
      std::string_view(formula == nullptr ? "" : formula, length), &error);
  if (!compiled) {
    *compileError = client::RegisterStatusText(std::move(error));
    return kStatusFormulaError;
  }
  HANDLE handle = 0;
  STATUS status = client::NewObjectBlock(
      std::make_unique<client::formula::FormulaBlock>(std::move(compiled)), &handle);
  if (status != kStatusOk) return status;
  *formulaHandle = handle;
  return kStatusOk;
}

}  // namespace

STATUS CompileFormula(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, const char* formula,
                      std::uint16_t length, HANDLE* formulaHandle, std::uint16_t* out1,
                      std::uint16_t* compileError, std::uint16_t* out3, std::uint16_t* out4,
                      std::uint16_t* out5, std::uint16_t* out6) {
  return client::GuardStatus(client::testing::Op::CompileFormula, [&]() -> STATUS {
    // The unnamed outputs may all be one variable; they are written, never
    // read, and before the two that matter.
    for (std::uint16_t* out : {out1, out3, out4, out5, out6}) Clear(out);
    if (formulaHandle == nullptr || compileError == nullptr) return kStatusInvalidArgument;
    *compileError = 0;
    *formulaHandle = 0;
    if (w1 != 0 || w2 != 0 || w3 != 0 || (formula == nullptr && length != 0))
      return kStatusInvalidArgument;
    return Compile(formula, length, formulaHandle, compileError);
  });
}
