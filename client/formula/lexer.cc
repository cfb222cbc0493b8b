// Lexer of the formula language. A constexpr table gives every byte its
// character class; Next() dispatches on the class of the first byte.
#include "client/formula/lexer.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace client::formula {
namespace {

constexpr const char* kTokenKindNames[] = {
    "end", "error", "text", "number", "time", "name", "function", "SELECT", "(", ")", ";", ":", "|",
    "&",   "!",     "=",    "!=",     "<",    ">",    "<=",       ">=",     "+", "-", "*", "/",
};
static_assert(std::size(kTokenKindNames) == static_cast<std::size_t>(TokenKind::kCount),
              "one name per token kind");

enum CharClass : std::uint8_t {
  kOther,      // not allowed outside text literals and quoted names
  kSpace,      // blank, tab, CR, LF
  kDigit,      // 0-9
  kLetter,     // A-Z a-z _ $ and bytes 0x80-0xFF: may start a name
  kDot,        // .  starts a number (.5) and may continue a name
  kQuote,      // "
  kBackquote,  // `  around an item name
  kAt,         // @
  kBracket,    // [
  kPunct,      // single-byte operators and punctuation
  kBang,       // !  alone or in !=
  kLess,       // <  alone or in <= <>
  kGreater,    // >  alone or in >=
};

constexpr std::array<CharClass, 256> MakeClassTable() {
  std::array<CharClass, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kOther;
  for (int c : {' ', '\t', '\r', '\n'}) t[c] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  for (int c = 0x80; c < 256; ++c) t[c] = kLetter;
  t['_'] = t['$'] = kLetter;
  t['.'] = kDot;
  t['"'] = kQuote;
  t['`'] = kBackquote;
  t['@'] = kAt;
  t['['] = kBracket;
  for (int c : {'(', ')', ';', ':', '|', '&', '=', '+', '-', '*', '/'}) t[c] = kPunct;
  t['!'] = kBang;
  t['<'] = kLess;
  t['>'] = kGreater;
  return t;
}
constexpr std::array<CharClass, 256> kClass = MakeClassTable();

CharClass ClassOf(char c) { return kClass[static_cast<unsigned char>(c)]; }

bool IsNameByte(char c) {
  CharClass k = ClassOf(c);
  return k == kLetter || k == kDigit || k == kDot;
}

TokenKind PunctKind(char c) {
  switch (c) {
    case '(': return TokenKind::kLParen;
    case ')': return TokenKind::kRParen;
    case ';': return TokenKind::kSemicolon;
    case ':': return TokenKind::kColon;
    case '|': return TokenKind::kOr;
    case '&': return TokenKind::kAnd;
    case '=': return TokenKind::kEq;
    case '+': return TokenKind::kPlus;
    case '-': return TokenKind::kMinus;
    case '*': return TokenKind::kStar;
    default: return TokenKind::kSlash;
  }
}

constexpr std::size_t kMaxQuoted = 20;  // bytes of a fragment shown in a message
constexpr std::size_t kMaxShown = 40;   // characters they may take there

}  // namespace

const char* TokenKindName(TokenKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < std::size(kTokenKindNames) ? kTokenKindNames[i] : "?";
}

std::string QuoteFragment(std::string_view fragment) { return "'" + ShowFragment(fragment) + "'"; }

std::string ShowFragment(std::string_view fragment) {
  std::string out;
  std::size_t n = fragment.size() < kMaxQuoted ? fragment.size() : kMaxQuoted;
  std::size_t i = 0;
  for (; i < n && out.size() < kMaxShown; ++i) {
    auto c = static_cast<unsigned char>(fragment[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (i < fragment.size()) out += "...";
  return out;
}

Token Lexer::Make(TokenKind kind, std::size_t start, std::size_t end) {
  Token t;
  t.kind = kind;
  t.offset = start;
  t.lexeme = source_.substr(start, end - start);
  pos_ = end;
  return t;
}

Token Lexer::Error(std::size_t start, std::size_t end, std::string message) {
  Token t = Make(TokenKind::kError, start, end);
  t.text = std::move(message);
  // After an error the parser stops; make further calls end quietly.
  pos_ = source_.size();
  return t;
}

Token Lexer::Next() {
  while (pos_ < source_.size() && ClassOf(source_[pos_]) == kSpace) ++pos_;
  std::size_t start = pos_;
  if (start >= source_.size()) return Make(TokenKind::kEnd, start, start);
  char c = source_[start];
  switch (ClassOf(c)) {
    case kSpace:  // skipped above
    case kOther:
      return Error(start, start + 1,
                   "unknown character " + QuoteFragment(source_.substr(start, 1)) +
                       (c == ',' ? " (arguments are separated by ';')" : ""));
    case kDigit:
    case kDot: return LexNumber(start);
    case kLetter: return LexWord(start, TokenKind::kName);
    case kAt: return LexWord(start, TokenKind::kFunction);
    case kQuote: return LexQuoted(start, TokenKind::kText);
    case kBackquote: return LexQuoted(start, TokenKind::kName);
    case kBracket: return LexTime(start);
    case kPunct: return Make(PunctKind(c), start, start + 1);
    case kBang:
      if (start + 1 < source_.size() && source_[start + 1] == '=')
        return Make(TokenKind::kNe, start, start + 2);
      return Make(TokenKind::kNot, start, start + 1);
    case kLess:
      if (start + 1 < source_.size() && source_[start + 1] == '=')
        return Make(TokenKind::kLe, start, start + 2);
      if (start + 1 < source_.size() && source_[start + 1] == '>')
        return Make(TokenKind::kNe, start, start + 2);
      return Make(TokenKind::kLt, start, start + 1);
    case kGreater:
      if (start + 1 < source_.size() && source_[start + 1] == '=')
        return Make(TokenKind::kGe, start, start + 2);
      return Make(TokenKind::kGt, start, start + 1);
  }
  return Error(start, start + 1, "unknown character");
}

// name     ::= letter { letter | digit | '.' }
// function ::= '@' letter { letter | digit | '.' }
// The word SELECT, in any case, is a keyword rather than a name.
Token Lexer::LexWord(std::size_t start, TokenKind kind) {
  std::size_t end = start + (kind == TokenKind::kFunction ? 1 : 0);
  if (kind == TokenKind::kFunction && (end >= source_.size() || ClassOf(source_[end]) != kLetter))
    return Error(start, end, "'@' must be followed by a function name");
  while (end < source_.size() && IsNameByte(source_[end])) ++end;
  Token t = Make(kind, start, end);
  if (kind == TokenKind::kName) t.text = std::string(t.lexeme);
  if (kind == TokenKind::kName && EqualsIgnoringAsciiCase(t.lexeme, "SELECT"))
    t.kind = TokenKind::kSelect;
  return t;
}

std::string FormulaName(std::string_view name) {
  bool plain =
      !name.empty() && ClassOf(name[0]) == kLetter && !EqualsIgnoringAsciiCase(name, "SELECT");
  for (std::size_t i = 1; plain && i < name.size(); ++i) plain = IsNameByte(name[i]);
  return plain ? std::string(name) : QuotedLiteral(name, '`');
}

std::string QuotedLiteral(std::string_view bytes, char quote) {
  std::string out(1, quote);
  for (char c : bytes) {
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

// number ::= digits [ '.' digits ] [ exponent ] | '.' digits [ exponent ]
// exponent ::= ( 'e' | 'E' ) [ '+' | '-' ] digits
// A number running straight into a letter, digit or dot is malformed.
Token Lexer::LexNumber(std::size_t start) {
  std::size_t end = start;
  auto digits = [&] {
    std::size_t from = end;
    while (end < source_.size() && ClassOf(source_[end]) == kDigit) ++end;
    return end > from;
  };
  bool ok = digits();
  if (end < source_.size() && source_[end] == '.') {
    ++end;
    ok = digits() || ok;
  }
  if (ok && end < source_.size() && (source_[end] == 'e' || source_[end] == 'E')) {
    std::size_t mark = end++;
    if (end < source_.size() && (source_[end] == '+' || source_[end] == '-')) ++end;
    if (!digits()) end = mark + 1, ok = false;
  }
  std::size_t stop = end;
  while (stop < source_.size() && IsNameByte(source_[stop])) ++stop;
  if (!ok || stop != end)
    return Error(start, stop,
                 "malformed number " + QuoteFragment(source_.substr(start, stop - start)));
  Token t = Make(TokenKind::kNumber, start, end);
  auto [ptr, ec] = std::from_chars(source_.data() + start, source_.data() + end, t.number);
  if (ec != std::errc() || ptr != source_.data() + end)
    return Error(start, end, "number out of range " + QuoteFragment(t.lexeme));
  return t;
}

// text        ::= '"' { byte other than '"' and '\' | '\"' | '\\' } '"'
// quoted-name ::= '`' { byte other than '`' and '\' | '\`' | '\\' } '`'
// Both are read by one loop, `kind` telling which (kText or kName). Any
// item name can be written quoted, whatever bytes it holds; it is never a
// keyword.
Token Lexer::LexQuoted(std::size_t start, TokenKind kind) {
  const bool name = kind == TokenKind::kName;
  const char quote = source_[start];
  std::string value;
  std::size_t i = start + 1;
  while (i < source_.size()) {
    char c = source_[i];
    if (c == quote) {
      if (name && value.empty()) return Error(start, i + 1, "an item name cannot be empty");
      Token t = Make(kind, start, i + 1);
      t.text = std::move(value);
      return t;
    }
    if (c == '\\') {
      if (i + 1 >= source_.size()) break;
      char e = source_[i + 1];
      if (e != quote && e != '\\')
        return Error(
            i, i + 2,
            "unknown escape " + QuoteFragment(source_.substr(i, 2)) +
                (name ? " in an item name (write \\` or \\\\)" : " in text (write \\\" or \\\\)"));
      value += e;
      i += 2;
      continue;
    }
    value += c;
    ++i;
  }
  return Error(start, source_.size(),
               (name ? "item name not closed: no '`' after " : "text not closed: no '\"' after ") +
                   QuoteFragment(source_.substr(start)));
}

// time ::= '[' { byte other than ']' } ']'
// The bytes between the brackets are converted by the parser.
Token Lexer::LexTime(std::size_t start) {
  std::size_t close = source_.find(']', start + 1);
  if (close == std::string_view::npos)
    return Error(start, source_.size(),
                 "time not closed: no ']' after " + QuoteFragment(source_.substr(start)));
  Token t = Make(TokenKind::kTime, start, close + 1);
  t.text = std::string(source_.substr(start + 1, close - start - 1));
  return t;
}

}  // namespace client::formula
