// Lexer of the selection formula language: turns formula text into tokens.
// Exports TokenKind, TokenKindName(), Token and Lexer, and the quoting of
// fragments, names and literals in messages and dumps. The language is
// described for users in docs/formula.md; tested by
// tests/client/formula_parser_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/ascii_case.h"

namespace client::formula {

// Kinds of tokens. Keep in the order of kTokenKindNames in lexer.cc.
enum class TokenKind : std::uint8_t {
  kEnd,        // end of the formula text
  kError,      // a lexical error; Token::text holds the message
  kText,       // "..." literal; Token::text holds the decoded bytes
  kNumber,     // decimal number; Token::number holds its value
  kTime,       // [...] literal; Token::text holds the text between the brackets
  kName,       // item name, plain or `quoted`; Token::text holds the name
  kFunction,   // @name; Token::lexeme includes the '@'
  kSelect,     // the word SELECT (any case)
  kLParen,     // (
  kRParen,     // )
  kSemicolon,  // ;
  kColon,      // :
  kOr,         // |
  kAnd,        // &
  kNot,        // !
  kEq,         // =
  kNe,         // != or <>
  kLt,         // <
  kGt,         // >
  kLe,         // <=
  kGe,         // >=
  kPlus,       // +
  kMinus,      // -
  kStar,       // *
  kSlash,      // /
  kCount       // number of kinds, not a kind
};

// A short printable name of the kind, for diagnostics and dumps.
const char* TokenKindName(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::size_t offset = 0;   // byte offset of the first byte in the formula text
  std::string_view lexeme;  // the token's bytes in the formula text
  std::string text;         // decoded text literal, time text, or error message
  double number = 0;        // value of a number literal
};

// Splits a formula into tokens, one per Next() call. Blanks, tabs and line
// breaks between tokens are skipped. Never fails as such: an unreadable
// token comes back as kError, with its offset and message; kEnd repeats at
// the end of the text.
// The lexer keeps a view of `source`, which must outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  Token Next();

 private:
  Token Make(TokenKind kind, std::size_t start, std::size_t end);
  Token Error(std::size_t start, std::size_t end, std::string message);
  // A text literal (kText, between '"') or a quoted item name (kName,
  // between '`'), with its escapes decoded.
  Token LexQuoted(std::size_t start, TokenKind kind);
  Token LexNumber(std::size_t start);
  Token LexTime(std::size_t start);
  Token LexWord(std::size_t start, TokenKind kind);

  std::string_view source_;
  std::size_t pos_ = 0;
};

// Shows a fragment of formula text in a message: at most its first 20
// bytes (and 40 characters), printable ASCII as is and every other byte as
// \xNN, with "..." when cut. QuoteFragment() puts the result between single quotes.
std::string ShowFragment(std::string_view fragment);
std::string QuoteFragment(std::string_view fragment);

// An item name as a formula writes it: as it stands when it is a plain name
// (a letter, '_', '$' or a byte above 127, then those, digits and '.', and
// not the word SELECT), else between backquotes with '`' and '\' escaped.
std::string FormulaName(std::string_view name);

// `bytes` between two `quote` bytes, each `quote` and '\' in it escaped
// with '\': a text literal (quote '"') or a quoted item name (quote '`') as
// the lexer reads it back.
std::string QuotedLiteral(std::string_view bytes, char quote);

// Item names, function names and SELECT are compared with ASCII letter case
// ignored, by the library's one inline compare.
using client::EqualsIgnoringAsciiCase;

}  // namespace client::formula
