// String helpers.
#include "engine/core/string_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::string;

struct CutCase {
  string s;
  int n;
  string want;
};

TEST(StringHelpersTest, Left) {
  const std::vector<CutCase> cases = {
      {"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abc", 2, "ab"},   {"abc", 1, "a"},
      {"abc", 0, ""},    {"abc", -1, ""},   {"abc", INT32_MIN, ""}, {"", 3, ""},
      {"abc", INT32_MAX, "abc"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(Left(c.s, c.n), c.want) << c.s << " " << c.n;
}

TEST(StringHelpersTest, Right) {
  const std::vector<CutCase> cases = {
      {"abc", 3, "abc"}, {"abc", 2, "bc"}, {"abc", 1, "c"},  {"abc", 4, ""},
      {"abc", 0, ""},    {"abc", -1, ""},  {"abc", INT32_MIN, ""}, {"", 0, ""},
      {"", 1, ""},       {"crate.3ds", 4, ".3ds"}, {"a.x", 2, ".x"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(Right(c.s, c.n), c.want) << c.s << " " << c.n;
}

TEST(StringHelpersTest, Mid) {
  struct Case {
    string s;
    int pos, n;
    string want;
  };
  const std::vector<Case> cases = {
      {"abcdef", 2, 3, "bcd"}, {"abcdef", 0, 2, "ab"},  {"abcdef", -7, 2, "ab"},
      {"abcdef", 3, 0, "cdef"}, {"abcdef", 3, -1, "cdef"}, {"abcdef", 5, 10, "ef"},
      {"abc", 4, 1, ""},        {"abc", 9, 2, ""},        {"abc", 9, 0, ""},
      {"abc", 3, 1, "c"},       {"abc", INT32_MAX, 1, ""}, {"", 1, 1, ""},
      {"abc", 1, INT32_MIN, "abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Mid(c.s, c.pos, c.n), c.want) << c.s << " " << c.pos << " " << c.n;
}

TEST(StringHelpersTest, Replace) {
  struct Case {
    string s, find, rep, want;
  };
  const std::vector<Case> cases = {
      {"hello world", "o", "0", "hell0 w0rld"},
      {"abc", "b", "", "ac"},
      {"abab", "ab", "", ""},
      {"abc", "x", "y", "abc"},
      {"abc", "abcd", "y", "abc"},
      {"", "a", "b", ""},
      {"abc", "abc", "", ""},
      // Text that a replacement creates is searched again.
      {"aaa", "aa", "a", "a"},
      {"aaaaaaaa", "aa", "a", "a"},
      {"xaab", "ab", "b", "xb"},
      // Same length, rewriting that ends: each search restarts at the front.
      {"aab", "ab", "ba", "baa"},
      {"abab", "ab", "ba", "bbaa"},
      {"babab", "ab", "ba", "bbbaa"},
      // Longer rep that does not recreate find.
      {"a-a", "a", "bb", "bb-bb"},
      {"path\\to\\file", "\\", "/", "path/to/file"},
      // An empty find leaves the text unchanged.
      {"abc", "", "x", "abc"},
      {"", "", "x", ""},
      // rep contains find: the repeated search would never end; one pass.
      {"aa", "a", "aa", "aaaa"},
      {"aXbXc", "X", "XX", "aXXbXXc"},
      {"xay", "a", "bab", "xbaby"},
      {"ab", "ab", "ab", "ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Replace(c.s, c.find, c.rep), c.want) << c.s << " / " << c.find << " / " << c.rep;
}

TEST(StringHelpersTest, ReplaceThatKeepsRecreatingFindEnds) {
  // "ab" -> "bbaa" on "aab": b^k aab a^m becomes b^(k+2) aab a^(m+2) after two
  // replacements, so the repeated search never ends although rep holds no "ab".
  // The call must end, with the single pass (a call that never ends is
  // caught by the test run's timeout).
  EXPECT_EQ(Replace("aab", "ab", "bbaa"), "abbaa");
}

TEST(StringHelpersTest, ReplaceLongRewritingThatEndsIsExact) {
  // Moving every "b" in front of every "a" one swap at a time: 400 x 400
  // replacements, all of the repeated search.
  string s(400, 'a');
  s += string(400, 'b');
  EXPECT_EQ(Replace(s, "ab", "ba"), string(400, 'b') + string(400, 'a'));
}

TEST(StringHelpersTest, Instr) {
  struct Case {
    string s, sub;
    int start, want;
  };
  const std::vector<Case> cases = {
      {"abcabc", "c", 0, 3}, {"abcabc", "c", 3, 6}, {"abcabc", "c", 2, 3}, {"abcabc", "x", 0, 0},
      {"abcabc", "bc", 0, 2}, {"abcabc", "bc", 2, 5}, {"abcabc", "c", 6, 0}, {"abc", "", 0, 1},
      {"abc", "", 2, 3},       {"abc", "", 3, 4},      {"abc", "", 4, 0},     {"abc", "a", 100, 0},
      {"abc", "a", -1, 0},     {"", "", 0, 1},         {"", "a", 0, 0},
      {"tex.png", ".png", 0, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Instr(c.s, c.sub, c.start), c.want) << c.s << " / " << c.sub << " / " << c.start;
}

TEST(StringHelpersTest, Trim) {
  struct Case {
    string s, want;
  };
  const std::vector<Case> cases = {
      {"  a b\t", "a b"}, {" \t \t", ""},   {"", ""},         {"abc", "abc"},
      {"\nabc ", "\nabc"}, {"abc\r\n", "abc\r\n"}, {"\t x \t", "x"}, {" ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.s), c.want) << "[" << c.s << "]";
}

TEST(StringHelpersTest, ChrAscLenCopyString) {
  EXPECT_EQ(Chr(65), "A");
  EXPECT_EQ(Chr(0).size(), 1u);
  EXPECT_EQ(Chr(0)[0], '\0');
  EXPECT_EQ(Chr(0xE9), string(1, '\xE9'));

  struct AscCase {
    string s;
    int want;
  };
  const std::vector<AscCase> asc = {
      {"A", 65}, {"abc", 97}, {"\xE9", -23}, {"\x80", -128}, {"\x7F", 127}, {"", 0}, {string(1, '\0'), 0},
  };
  for (const AscCase& c : asc) EXPECT_EQ(Asc(c.s), c.want) << c.s;

  EXPECT_EQ(Len(""), 0);
  EXPECT_EQ(Len("abc"), 3);
  EXPECT_EQ(Len(string("a\0b", 3)), 3);

  EXPECT_EQ(CopyString("abc"), "abc");
  EXPECT_EQ(CopyString(string("a\0b", 3)), string("a\0b", 3));
}

TEST(StringHelpersTest, Field) {
  struct Case {
    string s, sep;
    int n;
    string want;
  };
  const std::vector<Case> cases = {
      {"a,b,c", ",", 1, "a"},   {"a,b,c", ",", 2, "b"},   {"a,b,c", ",", 3, "c"},
      {"a,b,c", ",", 4, ""},    {"a,b,c", ",", 0, ""},    {"a,b,c", ",", -1, ""},
      {"a,,b", ",", 1, "a"},    {"a,,b", ",", 2, ""},     {"a,,b", ",", 3, "b"},
      // A separator at either end is absorbed.
      {",a,b,", ",", 1, "a"},   {",a,b,", ",", 2, "b"},   {",a,b,", ",", 3, ""},
      {"a::bb::c", "::", 2, "bb"}, {"a::bb::c", "::", 3, "c"}, {"::a::", "::", 1, "a"},
      {"abc", ",", 1, "abc"},   {"abc", ",", 2, ""},      {"", ",", 1, ""},
      {",", ",", 1, ""},
      // An empty separator: the pieces are the single characters.
      {"abc", "", 1, "a"},      {"abc", "", 2, "b"},      {"abc", "", 3, "c"},
      {"abc", "", 4, ""},       {"", "", 1, ""},
      // Overlapping separators give empty pieces, never a bad cut.
      {"xaaay", "aa", 1, "x"},  {"xaaay", "aa", 2, ""},
      {"a b c", " ", INT32_MAX, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Field(c.s, c.sep, c.n), c.want) << c.s << " / " << c.sep << " / " << c.n;
}

}  // namespace
