// Reading and matching wildcard patterns with a set of states, 64 to a word.
#include "client/formula/pattern.h"

#include <algorithm>

#include "client/formula/lexer.h"

namespace client::formula {
namespace {

bool Special(char c) { return c == '*' || c == '?' || c == '\\'; }

// The state bit `i` of a set of words.
void SetBit(std::vector<std::uint64_t>& set, std::size_t offset, std::size_t i) {
  set[offset + i / 64] |= std::uint64_t{1} << (i % 64);
}

}  // namespace

std::string PatternError(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (i + 1 == pattern.size()) return "a pattern cannot end in a single backslash (write \\\\)";
    if (!Special(pattern[i + 1]))  // any byte, shown as the lexer shows it
      return "unknown escape " + QuoteFragment(pattern.substr(i, 2)) +
             " in a pattern (write \\*, \\? or \\\\)";
    ++i;
  }
  return "";
}

PatternCost MatchCost(std::size_t texts, std::uint64_t text_bytes, std::size_t pattern_bytes) {
  // At most one state per pattern byte, and one more.
  std::uint64_t words = (static_cast<std::uint64_t>(pattern_bytes) + 1 + 63) / 64;
  std::uint64_t distinct = pattern_bytes < 256 ? pattern_bytes : 256;
  return {(text_bytes + texts) * words, (distinct + 3) * words};
}

bool Pattern::Compile(std::string_view pattern) {
  if (!PatternError(pattern).empty()) return false;
  // First pass: the positions (bytes and `?`) and whether any wildcard is there.
  literal_.clear();
  bool wild = false;
  std::size_t positions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' || c == '?') wild = true;
    if (c == '\\')
      c = pattern[++i];
    else if (c == '*')
      continue;
    literal_ += c;
    ++positions;
  }
  plain_ = !wild;
  if (plain_) return true;

  states_ = positions + 1;
  words_ = (states_ + 63) / 64;
  if (words_ == 1) {
    // The common case, without an allocation: one word per byte value.
    any1_ = star1_ = 0;
    table1_.fill(0);
    std::size_t position = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      char c = pattern[i];
      if (c == '*') {
        star1_ |= std::uint64_t{1} << position;
        continue;
      }
      if (c == '?') {
        any1_ |= std::uint64_t{1} << position++;
        continue;
      }
      if (c == '\\') c = pattern[++i];
      table1_[static_cast<unsigned char>(c)] |= std::uint64_t{1} << position++;
    }
    return true;
  }
  any_.assign(words_, 0);
  star_.assign(words_, 0);
  masks_.clear();
  slot_.fill(kNoSlot);
  std::size_t position = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      SetBit(star_, 0, position);
      continue;
    }
    if (c == '?') {
      SetBit(any_, 0, position++);
      continue;
    }
    if (c == '\\') c = pattern[++i];
    auto byte = static_cast<unsigned char>(c);
    if (slot_[byte] == kNoSlot) {
      slot_[byte] = static_cast<std::uint16_t>(masks_.size() / words_);
      masks_.resize(masks_.size() + words_, 0);
    }
    SetBit(masks_, slot_[byte] * words_, position++);
  }
  state_.assign(words_, 0);
  next_.assign(words_, 0);
  return true;
}

bool Pattern::Matches(std::string_view text) {
  if (plain_) return text == literal_;
  return words_ == 1 ? MatchesOneWord(text) : MatchesWords(text);
}

// Bit i of `state`: the first i positions of the pattern match the text
// read so far. A byte moves each state on whose position takes it, and
// keeps each state that a `*` stands before.
bool Pattern::MatchesOneWord(std::string_view text) const {
  const std::uint64_t last = std::uint64_t{1} << (states_ - 1);
  const std::uint64_t any = any1_, star = star1_;
  std::uint64_t state = 1;
  for (char c : text) {
    std::uint64_t takes = any | table1_[static_cast<unsigned char>(c)];
    state = ((state & takes) << 1) | (state & star);
    if (state == 0) return false;
    if ((state & last & star) != 0) return true;  // a final `*` takes the rest
  }
  return (state & last) != 0;
}

bool Pattern::MatchesWords(std::string_view text) {
  const std::size_t last_word = (states_ - 1) / 64;
  const std::uint64_t last = std::uint64_t{1} << ((states_ - 1) % 64);
  std::fill(state_.begin(), state_.end(), 0);
  state_[0] = 1;
  for (char c : text) {
    std::uint16_t slot = slot_[static_cast<unsigned char>(c)];
    const std::uint64_t* mask = slot == kNoSlot ? nullptr : &masks_[slot * words_];
    std::uint64_t carry = 0, live = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      std::uint64_t takes = any_[w] | (mask != nullptr ? mask[w] : 0);
      std::uint64_t moved = state_[w] & takes;
      next_[w] = (moved << 1) | carry | (state_[w] & star_[w]);
      carry = moved >> 63;
      live |= next_[w];
    }
    state_.swap(next_);
    if (live == 0) return false;
    if ((state_[last_word] & last & star_[last_word]) != 0) return true;
  }
  return (state_[last_word] & last) != 0;
}

}  // namespace client::formula
