#include "base/shell_words.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using Args = std::vector<std::string>;

// Lists shown as a line, and the line split back to the same list.
TEST(ShellWords, ListsRoundTripThroughTheirLine) {
  struct Case {
    Args args;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-a", "two words", "it's", ""}, R"(-a 'two words' 'it'\''s' '')"},
      {{"/opt/studio/plugins.d/x-1.2_b", "KEY=v:1,2+3@host%20"}, "/opt/studio/plugins.d/x-1.2_b KEY=v:1,2+3@host%20"},
      {{"", ""}, "'' ''"},
      {{"'"}, R"(''\''')"},
      {{"\"quoted\""}, R"('"quoted"')"},
      {{R"(back\slash)", R"(\)"}, R"('back\slash' '\')"},
      {{"a*b", "$HOME", "~", "semi;colon"}, "'a*b' '$HOME' '~' 'semi;colon'"},
      {{"line\nbreak", "tab\there"}, "'line\nbreak' 'tab\there'"},
      // Blanks outside ASCII, and other characters outside ASCII.
      {{"no\u00a0break", "ideographic\u3000space", "caf\u00e9"},
       "'no\u00a0break' 'ideographic\u3000space' 'caf\u00e9'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_shell_words(c.args), c.line);
    auto split = split_shell_words(c.line);
    ASSERT_TRUE(split.ok()) << c.line << ": " << split.error().message;
    EXPECT_EQ(*split, c.args) << c.line;
  }
}

// Lines a person types, which are not all written the way they are shown.
TEST(ShellWords, SplitsTypedLines) {
  struct Case {
    std::string line;
    Args args;
  };
  const Case cases[] = {
      {" \t \u00a0\u2003 ", {}},
      {"  -a   -b\t-c\n", {"-a", "-b", "-c"}},
      {"a\u00a0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},  // Unicode blanks split
      {"a\u200bb", {"a\u200bb"}},                                     // a zero-width space does not
      {R"("a\b" 'a\b')", {"ab", R"(a\b)"}},        // a backslash escapes inside "..." only
      {R"("say \"hi\"" \\)", {R"(say "hi")", R"(\)"}},
      {R"(two\ words)", {"two words"}},
      {"a\\\nb", {"a\nb"}},
      {R"(pre"mid"'post' x)", {"premidpost", "x"}},
      {R"("" '' x"")", {"", "", "x"}},
      {R"(\')", {"'"}},
      {"\\\u00e9t\u00e9", {"\u00e9t\u00e9"}},  // a backslash before a character outside ASCII
  };
  for (const Case& c : cases) {
    auto split = split_shell_words(c.line);
    ASSERT_TRUE(split.ok()) << c.line << ": " << split.error().message;
    EXPECT_EQ(*split, c.args) << c.line;
  }
}

TEST(ShellWords, UnfinishedLinesAreRefused) {
  struct Case {
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {R"(-a "two words)", "a quote is not closed"},
      {"it's", "a quote is not closed"},
      {R"("ends \")", "a quote is not closed"},
      {R"(-a \)", "the line ends with a lone backslash"},
      {R"("open \)", "the line ends with a lone backslash"},
      {R"('a\' b\)", "the line ends with a lone backslash"},
  };
  for (const Case& c : cases) {
    auto split = split_shell_words(c.line);
    ASSERT_FALSE(split.ok()) << c.line;
    EXPECT_EQ(split.error().message, c.message) << c.line;
  }
}

}  // namespace
}  // namespace quillet
