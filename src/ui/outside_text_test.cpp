// What a window shows of a text from outside, and how a label shows one
// cut short: on one line, copied whole.
#include "ui/outside_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ui/harness.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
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
      // Each line of a text cut short shows its beginning; four lines at most.
      {"Roblox " + std::string(1 << 20, 'v') + "\nWexmoor: /usr/bin/wexmoor",
       "Roblox " + std::string(493, 'v') + "…\nWexmoor: /usr/bin/wexmoor"},
      {std::string(300, 'a') + repeat("\nline", 100000), std::string(300, 'a') + "\nline\nline\nline\n…"},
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
  // A word of 201 characters is one too long.
  EXPECT_TRUE(is_ordinary_text(std::string(200, 'p')));
  EXPECT_FALSE(is_ordinary_text(std::string(201, 'p')));

  EXPECT_EQ(editable_text(std::string(10000, 'e')), std::string(10000, 'e'));
  EXPECT_EQ(editable_text(std::string(10001, 'e')), std::string(500, 'e') + "…");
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

  set_outside_text(label, "<b>not markup</b>");
  EXPECT_EQ(label_text(label), "<b>not markup</b>");
  EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(label)));
  EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(label)), PANGO_ELLIPSIZE_NONE);
  EXPECT_FALSE(gtk_label_get_selectable(GTK_LABEL(label)));
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace quillet::ui
