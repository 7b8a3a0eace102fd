// What a window shows of a text from outside, and how a label shows one
// cut short: on one line, copied whole.
#include "ui/outside_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "support/ui/harness.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;

// `piece` repeated, after `lead`. (Made in place: GCC 12 misreads a
// literal added before a string at -O3.)
std::string repeat(std::string_view piece, size_t times, std::string_view lead = {}) {
  std::string out(lead);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(OutsideText, OrdinaryTextsShowAsTheyAreAndOthersShowTheirBeginning) {
  const std::string word500 = std::string(499, 'w') + "é";  // 500 characters, 501 bytes
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"could not reach https://example.com/a: timed out", "could not reach https://example.com/a: timed out"},
      // As many characters as are shown, and words as long as are shown.
      {repeat("abcdefghi ", 50), repeat("abcdefghi ", 50)},
      {std::string(200, 'p') + " " + std::string(200, 'q'), std::string(200, 'p') + " " + std::string(200, 'q')},
      // One character more, or a word one longer: cut, though short.
      {repeat("abcdefghi ", 50) + "x", repeat("abcdefghi ", 50) + "…"},
      {"at " + std::string(201, 'p'), "at " + std::string(201, 'p')},
      {word500 + "x", word500 + "…"},
      // Characters, not bytes: the one past the limit has three.
      {repeat("abcdefghi ", 50) + "\uFFFD", repeat("abcdefghi ", 50) + "…"},
      // Each line of a text cut short shows its beginning; four lines at most.
      {"Roblox " + std::string(1 << 20, 'v') + "\nWexmoor: /usr/bin/wexmoor",
       "Roblox " + std::string(493, 'v') + "…\nWexmoor: /usr/bin/wexmoor"},
      {std::string(300, 'a') + repeat("\nline", 100000), std::string(300, 'a') + "\nline\nline\nline\n…"},
      {repeat("a\r", 5000), "a\na\na\na\n…"},
      // As many lines as a text cut short shows, and one more: cut, though
      // short. The breaks the toolkit draws as a box end a line either way.
      {"a\nb\r\nc\u2028d", "a\nb\r\nc\u2028d"},
      {"a\nb\nc\nd\n", "a\nb\nc\nd\n…"},
      {repeat("a\n", 250), "a\na\na\na\n…"},
      {"WEXMOOR_" + std::string(150, '\n') + "x", "WEXMOOR_\n\n\n\n…"},
      {"a\vb\fc\u0085d", "a\nb\nc\nd"},
      {"a\vb\fc\u0085d\ve", "a\nb\nc\nd\n…"},
      // Characters that begin as a line break does, but are none.
      {repeat("\u2027\u00A0", 300) + "\nsecond", repeat("\u2027\u00A0", 250) + "…\nsecond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(shown_text(c.text), c.shown);
  }
  // A label that shows fewer characters of a line: an ordinary text whole,
  // the lines of any other cut to that many, never to more than usual.
  EXPECT_EQ(shown_text(repeat("abcdefghi ", 50), 20), repeat("abcdefghi ", 50));
  EXPECT_EQ(shown_text(word500 + "x\n" + std::string(30, 'y'), 20),
            std::string(20, 'w') + "…\n" + std::string(20, 'y') + "…");
  EXPECT_EQ(shown_text(word500 + "x", 1000), word500 + "…");
  // Every one of Unicode's line breaks ends a line of a text cut short;
  // "\r\n" is one.
  for (const char* line_break : {"\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
    SCOPED_TRACE(escape_controls(line_break));
    EXPECT_EQ(shown_text(std::string(600, 'w') + line_break + "second"), std::string(500, 'w') + "…\nsecond");
  }
}

TEST(OutsideText, AnOrdinaryTextIsOneTheToolkitWrapsAtOnce) {
  const std::string family = "\U0001F468\U0001F3FB\u200D\U0001F469\U0001F3FB\u200D\U0001F467\U0001F3FB\u200D"
                             "\U0001F466\U0001F3FB";  // 11 characters, one cluster
  struct Case {
    std::string text;
    bool ordinary;
  } cases[] = {
      {std::string(200, 'p'), true},
      {std::string(201, 'p'), false},
      // The toolkit measures a wrapping label with a tab wrongly.
      {"my profile", true},
      {"my\tprofile", false},
      // Clusters of 12 characters and of 13.
      {"Family " + family + " game", true},
      {repeat("\u0301", 11, "e") + " acute", true},
      {repeat("\u0301", 12, "e") + " acute", false},
      {repeat("\u1100", 13), false},
      // Characters the toolkit may end a line between.
      {repeat("\u4E00", 200), true},
      {std::string("a nul\0 and \u00E9", 13), true},
      // Lines, by every line break, "\r\n" one of them.
      {"a\r\nb\r\nc\r\nd", true},
      {"a\rb\u2029c\u0085d\fe", false},
      {repeat("\v", 3), true},
      {repeat("\v", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ordinary_text(c.text), c.ordinary) << escape_controls(c.text);
}

TEST(OutsideText, AnEditFieldHoldsWhatTheToolkitLaysOutAtOnce) {
  const std::string marks = repeat("\u0301", 9999, "e");
  struct Case {
    std::string text, held;
  } cases[] = {
      {std::string(10000, 'e'), std::string(10000, 'e')},
      {std::string(10001, 'e'), std::string(500, 'e') + "…"},
      // Characters, not bytes: the one past the limit has three.
      {repeat("\uFFFD", 10000, "/"), repeat("\uFFFD", 499, "/") + "…"},
      // A letter with all its marks is one cluster.
      {repeat("\u0301", 11, "e"), repeat("\u0301", 11, "e")},
      {marks, repeat("\u0301", 499, "e") + "…"},
      {repeat("x\t", 2000), repeat("x\t", 2000)},
      {repeat("x\t", 2001), repeat("x\t", 250) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escape_controls(c.text.substr(0, 40)));
    EXPECT_EQ(editable_text(c.text), c.held);
  }
}

// The toolkit reads a text up to its first nul: wherever a text is shown,
// held for editing or copied, each nul is a sign, so that texts that differ
// only after one look different and nothing after it is lost.
TEST(OutsideText, ANulShowsAsASignAndWhatFollowsItStays) {
  using namespace std::string_literals;
  const std::string x600 = std::string(600, 'x');
  struct Case {
    std::string text, shown, editable;
  } cases[] = {
      {"FFlagX\0Y"s, "FFlagX\u2400Y", "FFlagX\u2400Y"},
      {"\0\0"s, "\u2400\u2400", "\u2400\u2400"},
      // Cut short for its tab: each line as it is cut, its nuls as signs.
      {"a\tb\0c\nd\0"s, "a\tb\u2400c\nd\u2400", "a\tb\u2400c\nd\u2400"},
      // A nul is a character like any other: the line is cut after 500.
      {x600 + "\0TAIL"s, std::string(500, 'x') + "…", x600 + "\u2400TAIL"},
      {std::string(499, 'x') + "\0\0\0 y\ty"s, std::string(499, 'x') + "\u2400…",
       std::string(499, 'x') + "\u2400\u2400\u2400 y\ty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escape_controls(c.text.substr(0, 40)));
    EXPECT_EQ(shown_text(c.text), c.shown);
    EXPECT_EQ(editable_text(c.text), c.editable);
  }

  // A label stands for the whole text, and a copy of all of one cut short
  // copies all of it, its nuls as signs.
  GtkWidget* window = gtk_window_new();
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_window_set_child(GTK_WINDOW(window), label);
  gtk_window_present(GTK_WINDOW(window));
  for (const std::string& whole : {"A\0B"s, x600 + "\0TAIL"s}) {
    set_outside_text(label, whole);
    EXPECT_EQ(label_text(label), shown_text(whole));
    EXPECT_EQ(outside_text_of(label), whole);
  }
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_width(label) > 0; }));
  EXPECT_EQ(copy_all_of(label), x600 + "\u2400TAIL");
  set_outside_text(label, "plain");
  EXPECT_EQ(outside_text_of(label), "plain");
  gtk_window_destroy(GTK_WINDOW(window));
}

// A label keeps what it was made as while it shows ordinary texts, shows a
// text cut short on one line, selectable, copied whole, and is what it was
// again for the next ordinary text.
TEST(OutsideText, ALabelShowsALongTextCutShortAndCopiesItWhole) {
  GtkWidget* window = gtk_window_new();
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_window_set_child(GTK_WINDOW(window), label);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  gtk_window_present(GTK_WINDOW(window));

  set_outside_text(label, "an ordinary message");
  EXPECT_EQ(label_text(label), "an ordinary message");
  EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(label)));
  EXPECT_FALSE(gtk_label_get_selectable(GTK_LABEL(label)));

  for (const size_t length : {size_t{10000}, size_t{1} << 20}) {
    // Made in place: GCC 12 misreads "/" + std::string(length, 'x') at -O3.
    std::string whole(length + 1, 'x');
    whole.front() = '/';
    set_outside_text(label, whole);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_width(label) > 0; }));
    EXPECT_EQ(shows_cut_short(label, whole), "") << length;
    EXPECT_EQ(outside_text_of(label), whole);
  }

  // A line break the toolkit would draw as a box shows as one it starts a
  // line at; the label stands for the text as it is.
  set_outside_text(label, "a\vb");
  EXPECT_EQ(label_text(label), "a\nb");
  EXPECT_EQ(outside_text_of(label), "a\vb");

  set_outside_text(label, "<b>not markup</b>");
  EXPECT_EQ(label_text(label), "<b>not markup</b>");
  EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(label)));
  EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(label)), PANGO_ELLIPSIZE_NONE);
  EXPECT_FALSE(gtk_label_get_selectable(GTK_LABEL(label)));
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace quillet::ui
