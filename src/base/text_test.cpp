/*
 * Unit tests for the text helpers: each test runs a table of inputs, or a few direct calls,
 * against exact expected strings, and prints the failing input next to the mismatch.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalBadSubpart) {
  struct Case {
    std::string in, out;
  };
  // Each row pairs raw bytes with the expected lossy decoding; a row whose output equals its input
  // counts as a valid text in the loop below.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},               // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // Validity is derived rather than listed per row: a text is expected to be valid exactly when
    // lossy decoding leaves it unchanged, so a new row needs only its two strings.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode(" \t\n x y \r"), "x y");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80" "live" "\xC2\xA0"), "live");  // U+3000, U+00A0
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");   // U+200B is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode(""), "");
  EXPECT_EQ(trim_unicode_end(" a b \n\xC2\xA0"), " a b");
  EXPECT_EQ(trim_unicode_end(" \n"), "");
  using Words = std::vector<std::string_view>;
  // A run of several white-space characters, the two-byte no-break space among them, separates
  // words only once, and runs at either end yield no empty words.
  EXPECT_EQ(split_unicode_whitespace("  a\tbc\xC2\xA0" "d  "), (Words{"a", "bc", "d"}));
  EXPECT_EQ(split_unicode_whitespace(" \n "), Words{});
}

TEST(Text, EscapeControlsWritesOutC0AndDelOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text, caf\xC3\xA9", "plain text, caf\xC3\xA9"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[31mred\x1b]0;title\x07", "\\x1b[31mred\\x1b]0;title\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
      {"\xC2\x9B bytes above DEL stay \xFF", "\xC2\x9B bytes above DEL stay \xFF"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(Text, ExcerptCutsWhereACharacterBegins) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  // The limit counts characters, not bytes: a multi-byte character is kept or dropped whole, and
  // the ellipsis appears only when something was cut, so the empty text with limit 0 stays empty.
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"", 0, ""},
      {"a", 0, "\u2026"},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},        // two bytes each
      {"a\U0001F600b", 2, "a\U0001F600\u2026"},             // four bytes
      {"ab\U0001F600", 2, "ab\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(excerpt(c.in, c.max), c.out) << c.in << " " << c.max;
}

TEST(Text, CountsScalarValues) {
  EXPECT_EQ(count_code_points("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  // More bytes than the limit, but not more characters: the last of three bytes.
  EXPECT_FALSE(has_more_code_points_than("ab\uFFFD", 3));
  // Four characters against a limit of three: reading as far as the fourth is enough to answer
  // true.
  EXPECT_TRUE(has_more_code_points_than("abc\uFFFD", 3));
  EXPECT_FALSE(has_more_code_points_than("", 0));
  EXPECT_TRUE(has_more_code_points_than("\U0001F600", 0));
}

}  // namespace
}  // namespace quillet
