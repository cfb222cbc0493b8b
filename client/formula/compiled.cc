// CompileFormulaText(): parse, then note what the search can skip.
#include "client/formula/compiled.h"

#include "client/formula/parser.h"
#include "client/formula/pattern.h"
#include "client/formula/time_ops.h"

namespace client::formula {
namespace {

constexpr std::size_t kMaxErrorText = 199;

bool ConvertTimeLiteral(std::string_view text, TimeValue* out) { return ParseTimeText(text, out); }

bool NamesItems(const Node& n) {
  if (n.kind == NodeKind::kItem) return true;
  for (const auto& a : n.args)
    if (NamesItems(*a)) return true;
  return false;
}

// The first text written in the formula that is not a valid pattern, in
// the pattern argument `n`: a text, or a list whose entries are written in
// the formula (`"a*" : "b?"`). Computed patterns are judged per document.
const Node* BadPatternText(const Node& n, std::string* why) {
  if (n.kind == NodeKind::kText) {
    *why = PatternError(n.text);
    return why->empty() ? nullptr : &n;
  }
  if (n.kind == NodeKind::kBinary && n.op == Op::kList)
    for (const auto& a : n.args)
      if (const Node* bad = BadPatternText(*a, why)) return bad;
  return nullptr;
}

// A literal pattern of @Matches that is not valid, found before any
// document is read: its node, and why in *why.
const Node* BadLiteralPattern(const Node& n, std::string* why) {
  if (n.kind == NodeKind::kCall && n.function == FunctionId::kMatches && n.args.size() == 2)
    if (const Node* bad = BadPatternText(*n.args[1], why)) return bad;
  for (const auto& a : n.args)
    if (const Node* bad = BadLiteralPattern(*a, why)) return bad;
  return nullptr;
}

bool AlwaysTrue(const Node& n) {
  if (n.kind == NodeKind::kNumber) return n.number != 0;
  return n.kind == NodeKind::kCall &&
         (n.function == FunctionId::kAll || n.function == FunctionId::kTrue);
}

}  // namespace

std::unique_ptr<CompiledFormula> CompileFormulaText(std::string_view text, std::string* error) {
  ParseResult parsed = Parse(text, ConvertTimeLiteral);
  std::string why;
  const Node* bad = parsed.root ? BadLiteralPattern(*parsed.root, &why) : nullptr;
  if (!parsed.root || bad != nullptr) {
    std::size_t offset = bad != nullptr ? bad->offset : parsed.error.offset;
    *error = "Formula error at character " + std::to_string(offset + 1) + ": " +
             (bad != nullptr ? why : parsed.error.message);
    if (error->size() > kMaxErrorText) error->resize(kMaxErrorText);
    return nullptr;
  }
  auto compiled = std::make_unique<CompiledFormula>();
  compiled->selects_all = AlwaysTrue(*parsed.root);
  compiled->reads_items = NamesItems(*parsed.root);
  compiled->root = std::move(parsed.root);
  return compiled;
}

}  // namespace client::formula
