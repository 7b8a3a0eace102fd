#include "ui/preference_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/ui/harness.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;

// What the labels below `widget` show.
std::vector<std::string> shown_texts(GtkWidget* widget) {
  std::vector<std::string> out;
  for (GtkWidget* label : find_all(widget, [](GtkWidget* w) { return GTK_IS_LABEL(w); }))
    out.push_back(label_text(label));
  return out;
}

// Every builder shows its title and subtitle as they are, never read as
// markup, whoever passes them.
TEST(PreferenceRows, ShowTheirTextsAsTheyAre) {
  const std::string text = "Tom & <b>Jerry</b>";
  const std::string entries[] = {text};
  struct Case {
    const char* what;
    GtkWidget* widget;
    int times;  // labels showing the text
  };
  const Case cases[] = {
      {"group", group_new(text.c_str(), text.c_str()), 2},
      {"plain row", plain_row_new(text.c_str(), text), 2},
      {"switch row", switch_row_new(text.c_str(), text.c_str()), 2},
      {"spin row", spin_row_new_with_range(text.c_str(), text.c_str(), 0, 1, 1), 2},
      {"combo row", combo_row_new(text.c_str(), text.c_str(), entries, 0), 2},
      {"entry row", entry_row_new(text.c_str(), ""), 2},  // the title, and the same over the empty text
  };
  for (const Case& c : cases) {
    g_object_ref_sink(c.widget);
    const auto shown = shown_texts(c.widget);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), text), c.times) << c.what;
    g_object_unref(c.widget);
  }
}

}  // namespace
}  // namespace quillet::ui
