#include "ui/compat.h"

#include <gtest/gtest.h>

#include "support/ui/harness.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;

// The newer rows notify only on a real change; the pages rely on it, so that
// setting a control to the value it shows writes nothing.
TEST(CompatRows, NotifyOnlyWhenTheValueChanges) {
  GtkWidget* switch_row = g_object_ref_sink(switch_row_new("VSync", "Caps frames to the monitor"));
  int switch_notes = 0;
  on_notify(switch_row, "active", [&] { ++switch_notes; });
  // A new row is off, so setting it off is no change and must not notify.
  switch_row_set_active(switch_row, false);
  EXPECT_EQ(switch_notes, 0);
  switch_row_set_active(switch_row, true);
  // Setting the property directly to the value it already holds stays quiet too, so only
  // set_active(true) counted.
  g_object_set(switch_row, "active", TRUE, nullptr);
  EXPECT_EQ(switch_notes, 1);
  EXPECT_TRUE(switch_row_get_active(switch_row));
  // Clicking the switch itself toggles the row's property.
  GtkWidget* toggle = find_of_type(switch_row, GTK_TYPE_SWITCH);
  ASSERT_NE(toggle, nullptr);
  // Toggling the inner switch is a real change: the count goes from 1 to 2 and the row's "active"
  // follows it to false.
  gtk_switch_set_active(GTK_SWITCH(toggle), FALSE);
  EXPECT_EQ(switch_notes, 2);
  gboolean active = TRUE;
  g_object_get(switch_row, "active", &active, nullptr);
  EXPECT_FALSE(active);

  GtkWidget* spin_row = g_object_ref_sink(spin_row_new_with_range("Frame cap", nullptr, 0, 9999, 1));
  int spin_notes = 0;
  on_notify(spin_row, "value", [&] { ++spin_notes; });
  // The row already holds 0, the range's minimum, so this is not a change.
  spin_row_set_value(spin_row, 0);
  EXPECT_EQ(spin_notes, 0);
  spin_row_set_value(spin_row, 144);
  spin_row_set_value(spin_row, 144);
  EXPECT_EQ(spin_notes, 1);
  // 20000 is above the maximum of 9999, so the stored value is clamped to 9999.
  spin_row_set_value(spin_row, 20000);  // clamped to the range
  EXPECT_EQ(spin_row_get_value(spin_row), 9999);
  g_object_unref(switch_row);
  g_object_unref(spin_row);
}

// What a screen reader is told of the row's control: its title once (not
// its own label and the title's label run together), described by the
// subtitle.
TEST(CompatRows, TheirControlIsHeardByTheTitleOnce) {
  struct Case {
    GtkWidget* row;
    GType control;
  };
  const Case cases[] = {
      {switch_row_new("VSync", "Caps frames to the monitor"), GTK_TYPE_SWITCH},
      {spin_row_new_with_range("Frame cap", "Caps frames to the monitor", 0, 9999, 1), GTK_TYPE_SPIN_BUTTON},
  };
  for (const Case& c : cases) {
    g_object_ref_sink(c.row);
    const std::string title = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(c.row));
    SCOPED_TRACE(title);
    GtkWidget* control = find_of_type(c.row, c.control);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(heard_name(control).text, title);
    // Returns null when the control is described by that label, else a message, which is printed
    // and then freed with g_free.
    char* described = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                                         find_label(c.row, "Caps frames to the monitor"), nullptr);
    EXPECT_EQ(described, nullptr) << described;
    g_free(described);
    g_object_unref(c.row);
  }
}

TEST(CompatToolbarView, TopBarsStayAboveTheContent) {
  GtkWidget* view = g_object_ref_sink(toolbar_view_new());
  GtkWidget* content = gtk_label_new("content");
  toolbar_view_set_content(view, content);
  GtkWidget* first = gtk_label_new("first"), *second = gtk_label_new("second");
  toolbar_view_add_top_bar(view, first);
  toolbar_view_add_top_bar(view, second);
  // Top bars come first in the order they were added, and the content stays last although it was
  // set before them.
  EXPECT_EQ(gtk_widget_get_first_child(view), first);
  EXPECT_EQ(gtk_widget_get_next_sibling(first), second);
  EXPECT_EQ(gtk_widget_get_last_child(view), content);
  g_object_unref(view);
}

TEST(CompatBanner, ShowsItsTitleWhenRevealed) {
  GtkWidget* banner = g_object_ref_sink(banner_new("NVIDIA only: the driver is missing"));
  // A new banner starts hidden.
  EXPECT_FALSE(banner_get_revealed(banner));
  banner_set_revealed(banner, true);
  EXPECT_TRUE(banner_get_revealed(banner));
  EXPECT_EQ(banner_get_title(banner), "NVIDIA only: the driver is missing");
  g_object_unref(banner);
}

TEST(CompatRows, ASelectableSubtitle) {
  GtkWidget* row = g_object_ref_sink(adw_action_row_new());
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), "/home/user/.config/quillet/config.json");
  // Made selectable after the subtitle is set; the label is then found by its text.
  action_row_set_subtitle_selectable(row, true);
  GtkWidget* subtitle = find_label(row, "/home/user/.config/quillet/config.json");
  ASSERT_NE(subtitle, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(subtitle)));
  g_object_unref(row);
}

}  // namespace
}  // namespace quillet::ui
