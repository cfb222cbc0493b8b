// Wildcard patterns of @Matches: `*` stands for any run of bytes (none
// included), `?` for any one byte, and a backslash makes the `*`, `?` or
// backslash after it stand for itself; every other byte stands for itself,
// letter case included. A backslash before any other byte, or at the end,
// makes the pattern invalid. Exports PatternError(), PatternCost and
// Pattern. Tested by tests/client/formula_pattern_test.cc.
//
// Matching runs the pattern as a set of states, one bit per position, over
// the text once: each text byte costs one step per 64 positions of the
// pattern, whatever the pattern holds, so no pattern can take longer than
// that (no backtracking).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace client::formula {

// What is wrong with `pattern` ("unknown escape ..."), or "" when it is a
// valid pattern.
std::string PatternError(std::string_view pattern);

// The work of matching, known from the sizes alone before anything is
// built: the steps for texts of `text_bytes` bytes in all (each text one
// step more), and the words of the pattern's tables.
struct PatternCost {
  std::uint64_t steps = 0;
  std::uint64_t table_words = 0;
};
// For `texts` texts of `text_bytes` bytes in all, matched against a
// pattern of `pattern_bytes` bytes.
PatternCost MatchCost(std::size_t texts, std::uint64_t text_bytes, std::size_t pattern_bytes);

class Pattern {
 public:
  // Reads `pattern`; false when it is invalid (PatternError says why).
  bool Compile(std::string_view pattern);

  // Whether the whole of `text` matches. REQUIRES: Compile() succeeded.
  bool Matches(std::string_view text);

 private:
  static constexpr std::uint16_t kNoSlot = 0xFFFF;

  bool MatchesOneWord(std::string_view text) const;
  bool MatchesWords(std::string_view text);

  std::size_t states_ = 1;  // positions matched: 0 .. number of bytes and `?`
  std::size_t words_ = 1;   // 64-bit words per state set
  bool plain_ = false;      // no `*` and no `?`: the text must equal literal_
  std::string literal_;
  // Bit i: the i-th byte or `?` of the pattern takes any byte (`?`), may
  // be passed over any number of bytes first (a `*` before it, or at the
  // end for the last state), or is the byte of that slot. A pattern of one
  // word (up to 63 positions) uses the `1` members instead: no allocation.
  std::uint64_t any1_ = 0, star1_ = 0;
  std::array<std::uint64_t, 256> table1_{};  // byte -> positions that take it
  std::vector<std::uint64_t> any_, star_, masks_;
  std::array<std::uint16_t, 256> slot_{};  // byte -> index into masks_ / words_
  std::vector<std::uint64_t> state_, next_;
};

}  // namespace client::formula
