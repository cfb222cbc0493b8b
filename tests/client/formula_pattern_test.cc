// Wildcard patterns (@Matches): a table of patterns and texts, the escape
// rules, patterns longer than one 64-bit word of states, a comparison with
// a plain backtracking matcher over many small patterns and texts, and the
// cost that the budget is charged.
#include "client/formula/pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace client::formula {
namespace {

bool Match(const std::string& pattern, const std::string& text) {
  Pattern p;
  EXPECT_TRUE(p.Compile(pattern)) << pattern;
  return p.Matches(text);
}

TEST(Pattern, MatchesTheWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"lib*", "libc6", true},
      {"lib*", "lib", true},
      {"lib*", "glibc", false},
      {"*lib*", "glibc", true},
      {"*.so", "libx.so", true},
      {"*.so", "libx.so.1", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"?", "", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "ABC", false},  // letter case counts
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"a**c", "ac", true},
      {"*a", "aaaa", true},
      {"a*a*a", "aa", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"\\?", "x", false},
      {"a\\\\b", "a\\b", true},
      {"*\\**", "x*y", true},
      {"*\\**", "xy", false},
      {"\xe9*", "\xe9t\xe9", true},  // bytes above 127 are bytes like any other
      {"a\nb", "a\nb", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

TEST(Pattern, OnlyStarQuestionMarkAndBackslashMayBeEscaped) {
  EXPECT_EQ(PatternError("a\\*b\\?c\\\\"), "");
  EXPECT_EQ(PatternError("a\\nb"), "unknown escape '\\n' in a pattern (write \\*, \\? or \\\\)");
  // Any byte after the backslash is shown printable, as the lexer shows it.
  EXPECT_EQ(PatternError(std::string("\\\0", 2)),
            "unknown escape '\\\\x00' in a pattern (write \\*, \\? or \\\\)");
  EXPECT_EQ(PatternError("a\\"), "a pattern cannot end in a single backslash (write \\\\)");
  EXPECT_EQ(PatternError("\\\\\\"), "a pattern cannot end in a single backslash (write \\\\)");
  Pattern p;
  EXPECT_FALSE(p.Compile("x\\y"));
  EXPECT_FALSE(p.Compile("\\"));
}

// More than 64 positions: the states span several words, and a match must
// carry across their edges.
TEST(Pattern, LongPatternsSpanSeveralWords) {
  std::string a100(100, 'a');
  EXPECT_TRUE(Match(std::string(40, '?') + "*" + std::string(40, '?') + "b", a100 + "b"));
  EXPECT_FALSE(Match(std::string(60, '?') + "*" + std::string(60, '?') + "b", a100 + "b"));
  EXPECT_FALSE(Match(std::string(150, '?'), a100));
  EXPECT_TRUE(Match(std::string(100, '?'), a100));
  EXPECT_TRUE(Match("*" + std::string(70, 'a') + "*b", a100 + "b"));
  EXPECT_FALSE(Match("*" + std::string(70, 'a') + "*b", a100 + "c"));
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += static_cast<char>('a' + i % 26);
  EXPECT_TRUE(Match(mixed, mixed));
  EXPECT_FALSE(Match(mixed, mixed.substr(1)));
  EXPECT_TRUE(Match(mixed.substr(0, 64) + "*" + mixed.substr(190), mixed));
}

// The textbook matcher that tries every split at each star.
bool Backtracking(const char* p, const char* t) {
  if (*p == '\0') return *t == '\0';
  if (*p == '*') return Backtracking(p + 1, t) || (*t != '\0' && Backtracking(p, t + 1));
  if (*t == '\0') return false;
  if (*p == '\\') return p[1] == *t && Backtracking(p + 2, t + 1);
  return (*p == '?' || *p == *t) && Backtracking(p + 1, t + 1);
}

TEST(Pattern, AgreesWithABacktrackingMatcher) {
  std::mt19937 random(19);
  const char pattern_bytes[] = {'a', 'b', '*', '?', '\\'};
  const char escaped[] = {'*', '?', '\\', 'a'};
  for (int round = 0; round < 20000; ++round) {
    std::string pattern, text;
    int n = static_cast<int>(random() % 9);
    for (int i = 0; i < n; ++i) {
      char c = pattern_bytes[random() % 5];
      pattern += c;
      if (c == '\\') pattern += escaped[random() % 3];  // valid escapes only
    }
    int m = static_cast<int>(random() % 9);
    for (int i = 0; i < m; ++i) text += "ab*?\\"[random() % 5];
    ASSERT_EQ(Match(pattern, text), Backtracking(pattern.c_str(), text.c_str()))
        << pattern << " / " << text;
  }
}

// The charge grows with the text times the pattern in 64-byte steps, never
// with the number of stars: the pattern that makes a backtracking matcher
// try every split costs what any pattern of its length costs.
TEST(Pattern, CostIsTheTextTimesThePatternInWords) {
  EXPECT_EQ(MatchCost(1, 100, 10).steps, 101u);
  EXPECT_EQ(MatchCost(2, 100, 63).steps, 102u);
  EXPECT_EQ(MatchCost(1, 100, 64).steps, 202u);
  EXPECT_EQ(MatchCost(1, 1000, 640).steps, 1001u * 11);
  EXPECT_EQ(MatchCost(1, 0, 1000).table_words, (256u + 3) * 16);

  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*a";
  stars += "b";
  EXPECT_FALSE(Match(stars, std::string(5000, 'a')));
  EXPECT_TRUE(Match(stars, std::string(5000, 'a') + "b"));
}

}  // namespace
}  // namespace client::formula
