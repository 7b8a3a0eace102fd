// What a screen reader is told each control of the windows is called
// (heard_name): every window and page opened as a user would, and every
// control it shows named exactly once, a settings row's control by the
// row's title. GTK runs a control's own label and the labels of the widgets
// it is labelled by together, so a control that has both is heard by both,
// and one that has neither by a type's name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/config.h"
#include "base/edition.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/setup_driver.h"
#include "support/ui/setup_home.h"
#include "support/ui/world.h"
#include "ui/boxed_list_expander.h"
#include "ui/preference_rows.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::ScopedEdition;

std::string role_of(GtkWidget* widget) {
  GEnumClass* roles = G_ENUM_CLASS(g_type_class_ref(GTK_TYPE_ACCESSIBLE_ROLE));
  const GEnumValue* value = g_enum_get_value(roles, gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)));
  std::string out = value ? value->value_nick : "?";
  g_type_class_unref(roles);
  return out;
}

// What a user operates, which a screen reader presents by its name; and of
// those, what a settings row is for, which the row's title names: a switch,
// a spin button, the combo row and the entry row themselves. Buttons in a
// row have names of their own.
struct ControlRole {
  GtkAccessibleRole role;
  bool named_by_row;
};
constexpr ControlRole kControlRoles[] = {
    {GTK_ACCESSIBLE_ROLE_BUTTON, false},
    {GTK_ACCESSIBLE_ROLE_CHECKBOX, false},
    {GTK_ACCESSIBLE_ROLE_COMBO_BOX, true},
    {GTK_ACCESSIBLE_ROLE_LINK, false},
    {GTK_ACCESSIBLE_ROLE_RADIO, false},
    {GTK_ACCESSIBLE_ROLE_SEARCH_BOX, false},
    {GTK_ACCESSIBLE_ROLE_SLIDER, false},
    {GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, true},
    {GTK_ACCESSIBLE_ROLE_SWITCH, true},
    {GTK_ACCESSIBLE_ROLE_TEXT_BOX, true},
};

// The control role of `widget`; null when it is not a control.
const ControlRole* control_role(GtkWidget* widget) {
  const GtkAccessibleRole role = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
  for (const ControlRole& control : kControlRoles)
    if (control.role == role) return &control;
  return nullptr;
}

// The preferences row `widget` is in (or is); null when none.
GtkWidget* row_of(GtkWidget* widget) {
  for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
    if (ADW_IS_PREFERENCES_ROW(w)) return w;
  return nullptr;
}

// What a screen reader is told of the controls on screen below `root` (it
// is not told of the pages a stack does not show): for each, its role and
// the name it is heard by ("switch 'VSync'"), and a line for each that is
// not named exactly once, or, in a settings row, not by the row's title,
// saying where it is, what it is heard as and what is wrong.
struct Heard {
  std::vector<std::string> controls;
  std::vector<std::string> faults;
};

Heard heard_below(GtkWidget* root) {
  Heard out;
  for (GtkWidget* control : find_all(root, [](GtkWidget* w) { return control_role(w) && gtk_widget_get_mapped(w); })) {
    const HeardName heard = heard_name(control);
    out.controls.push_back(fmt::format("{} '{}'", role_of(control), heard.text));
    GtkWidget* row = row_of(control);
    const char* title = row ? adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)) : nullptr;
    std::string wrong;
    if (heard.own_label && heard.labelled_by) wrong = "named twice, by its own label and by other widgets";
    else if (!heard.own_label && !heard.labelled_by) wrong = "nameless";
    else if (title && control_role(control)->named_by_row && heard.text != title) wrong = "not named by its row's title";
    if (wrong.empty()) continue;
    out.faults.push_back(fmt::format("the {} {}{} is heard as '{}': {}", role_of(control), G_OBJECT_TYPE_NAME(control),
                                     title ? fmt::format(" in the row '{}'", title) : "", heard.text, wrong));
  }
  return out;
}

// Shows the apply button of every entry row below `root`, as typing in it
// does, so that the sweep sees it.
void offer_to_apply(GtkWidget* root) {
  auto shown_entry = [](GtkWidget* w) { return ADW_IS_ENTRY_ROW(w) && gtk_widget_get_mapped(w); };
  for (GtkWidget* entry : find_all(root, shown_entry)) {
    GtkWidget* apply = find(entry, [](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Apply") == 0;
    });
    ASSERT_NE(apply, nullptr);
    // The row offers it for a change made while it has the focus.
    gtk_widget_grab_focus(entry);
    gtk_editable_set_text(GTK_EDITABLE(entry), (entry_row_text(entry) + "1").c_str());
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(apply); }))
        << adw_preferences_row_get_title(ADW_PREFERENCES_ROW(entry));
  }
}

// Shows the page and waits until it is on screen.
void show_page(GtkWidget* stack, const char* name) {
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), name);
  GtkWidget* page = adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack), name);
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(page) && gtk_widget_get_height(page) > 0; }));
}

using Faults = std::vector<std::string>;
using ::testing::IsSupersetOf;

// How the sweep reads names: as GTK 4.8 tells them on the accessibility
// bus, each case seen there.
TEST(ControlNames, HeardAsTheToolkitTellsThem) {
  // `widget` labelled by `first` (and `second`), all in one box.
  auto labelled = [](GtkWidget* widget, GtkWidget* first, GtkWidget* second = nullptr) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    for (GtkWidget* part : {first, second, widget})
      if (part) gtk_box_append(GTK_BOX(box), part);
    if (second)
      gtk_accessible_update_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY, first, second,
                                     nullptr, -1);
    else
      gtk_accessible_update_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY, first, nullptr, -1);
    return widget;
  };
  // A switch labelled by a switch that a label names.
  auto by_a_named_switch = [] {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget *label = gtk_label_new("Inner"), *inner = gtk_switch_new(), *outer = gtk_switch_new();
    for (GtkWidget* part : {label, inner, outer}) gtk_box_append(GTK_BOX(box), part);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(inner), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(outer), GTK_ACCESSIBLE_RELATION_LABELLED_BY, inner, nullptr, -1);
    return outer;
  };
  auto named = [](GtkWidget* widget, const char* label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
    return widget;
  };
  auto titled_row = [](GtkWidget* control) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "VSync");
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), control);
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), control);
    return control;
  };
  struct Case {
    const char* name;
    GtkWidget* control;
    std::string heard;
  };
  const Case cases[] = {
      {"its own label", named(gtk_switch_new(), "Gray sky"), "Gray sky"},
      {"a row's activatable widget, by the row's title", titled_row(gtk_switch_new()), "VSync"},
      {"both", named(titled_row(gtk_switch_new()), "VSync"), "VSync VSync"},
      {"its own label, then two labels",
       named(labelled(gtk_switch_new(), gtk_label_new("A"), gtk_label_new("B")), "Own"), "Own A B"},
      {"an empty label of its own, then a label", named(labelled(gtk_switch_new(), gtk_label_new("T")), ""), " T"},
      {"a label without text", labelled(gtk_switch_new(), gtk_label_new("")), "GtkLabel"},
      {"a switch that a label names", by_a_named_switch(), "GtkSwitch"},
      {"a box", labelled(gtk_switch_new(), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0)), "GtkSwitch"},
      {"nothing", gtk_switch_new(), "GtkSwitch"},
      {"an icon button", gtk_button_new_from_icon_name("edit-copy-symbolic"), "GtkImage"},
      {"an icon button with a label", named(gtk_button_new_from_icon_name("edit-copy-symbolic"), "Copy"), "Copy"},
      {"a button with a text", gtk_button_new_with_label("Edit"), "Edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* top = c.control;
    while (gtk_widget_get_parent(top)) top = gtk_widget_get_parent(top);
    g_object_ref_sink(top);
    EXPECT_EQ(heard_name(c.control).text, c.heard);
    g_object_unref(top);
  }
  // A row with nothing to name it has no name.
  GtkWidget* list = g_object_ref_sink(gtk_list_box_new());
  gtk_list_box_append(GTK_LIST_BOX(list), gtk_switch_new());
  EXPECT_EQ(heard_name(GTK_WIDGET(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0))).text, "");
  g_object_unref(list);
}

// The sweep tells a control named twice and one named by nothing, and
// passes one named once.
TEST(ControlNames, TheSweepFindsControlsNamedTwiceOrNever) {
  GtkWidget* window = gtk_window_new();
  GtkWidget* list = gtk_list_box_new();
  for (const char* title : {"Once", "Twice", "Never"}) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    GtkWidget* toggle = gtk_switch_new();
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), toggle);
    if (title != std::string_view("Never")) adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), toggle);
    if (title == std::string_view("Twice"))
      gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
    gtk_list_box_append(GTK_LIST_BOX(list), row);
  }
  gtk_window_set_child(GTK_WINDOW(window), list);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(list); }));
  EXPECT_EQ(heard_below(window).faults,
            (Faults{"the switch GtkSwitch in the row 'Twice' is heard as 'Twice Twice': named twice, by its own label "
                    "and by other widgets",
                    "the switch GtkSwitch in the row 'Never' is heard as 'GtkSwitch': nameless"}));
  gtk_window_destroy(GTK_WINDOW(window));
}

// The player's window: Play, Settings and Profiles, with a profile's row
// opened, and every entry row offering to apply. Among what each page is
// heard as, its rows' switches and spin buttons, the FastFlags group's
// included.
TEST(ControlNames, ThePlayerWindowNamesEachControlOnce) {
  LaunchWorld world;
  world.config.profiles = {Profile{.place_id = 1818, .name = "Obby", .flags = {}}};
  world.save();
  const DesktopTools tools;
  MainWindow w;
  GtkWidget* window = GTK_WIDGET(w.window());
  GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
  struct Page {
    const char* name;
    std::vector<std::string> among;
  };
  const Page pages[] = {
      {"play", {"button 'Play'"}},
      {"settings",
       {"spin-button 'Frame cap'", "combo-box 'Graphics quality'", "switch 'VSync'", "button 'Fast preset'",
        "switch 'Gray sky'", "spin-button 'Anti-aliasing samples'", "switch 'Anti-aliasing samples'",
        "text-box 'Own application ID (optional)'", "button 'Apply'", "switch 'Show on Discord'",
        "combo-box 'Position'", "switch 'Update Roblox automatically'"}},
      {"profiles",
       {"text-box 'Game link or place ID'", "button 'Remove the profile of Obby'", "combo-box 'Graphics quality'",
        "spin-button 'Frame cap'", "combo-box 'FastFlags'"}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    show_page(stack, page.name);
    if (page.name == std::string_view("profiles")) {
      GtkWidget* profile = find(w.profiles(), is_boxed_list_expander);
      ASSERT_TRUE(profile);
      boxed_list_expander_set_expanded(profile, true, false);
      ASSERT_TRUE(iterate_until([&] {
        GtkWidget* frame_cap = find_row(profile, "Frame cap");
        return frame_cap && gtk_widget_get_mapped(frame_cap);
      }));
    }
    offer_to_apply(w.page(page.name));
    const Heard heard = heard_below(window);
    EXPECT_EQ(heard.faults, Faults{});
    EXPECT_THAT(heard.controls, IsSupersetOf(page.among));
  }
}

// The Studio window: Studio, Settings and Advanced.
TEST(ControlNames, TheStudioWindowNamesEachControlOnce) {
  ScopedEdition edition(Edition::Studio);
  LaunchWorld world;
  world.config.flags["FFlagDebugGraphicsPreferVulkan"] = true;
  world.config.extra_env["DXVK_HUD"] = "1";
  world.save();
  TestApplication app;
  show_studio_window(app);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
  struct Page {
    const char* name;
    std::vector<std::string> among;
  };
  const Page pages[] = {
      {"studio", {"button 'Open Roblox Studio'"}},
      {"settings",
       {"switch 'Control as Command'", "switch 'VSync'", "combo-box 'Presentation'", "button 'Apply'",
        "button 'Choose a Wexmoor binary'"}},
      {"advanced",
       {"text-box 'Add a flag: Name=Value'", "button 'Remove FFlagDebugGraphicsPreferVulkan'",
        "button 'Copy the value of DXVK_HUD'", "text-box 'Arguments'"}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    show_page(stack, page.name);
    if (page.name == std::string_view("advanced")) {
      // The lists make their rows once shown.
      GtkWidget* advanced = view_stack_page(window, "advanced");
      ASSERT_TRUE(iterate_until([&] { return find_label(advanced, "DXVK_HUD") != nullptr; }));
    }
    offer_to_apply(view_stack_page(window, page.name));
    const Heard heard = heard_below(window);
    EXPECT_EQ(heard.faults, Faults{});
    EXPECT_THAT(heard.controls, IsSupersetOf(page.among));
  }
}

// Both editions' setup assistants, page by page with Next.
TEST(ControlNames, TheSetupAssistantNamesEachControlOnce) {
  const std::map<std::string, std::vector<std::string>> among = {
      {"discord", {"switch 'Show on Discord'"}},
      {"region", {"switch 'Show the server's region'", "combo-box 'Position'"}},
      {"advanced", {"switch 'Desktop's title bar'", "button 'Edit'"}},
      {"desktop", {"button 'Finish'"}},
  };
  for (const Edition kind : {Edition::Player, Edition::Studio}) {
    ScopedEdition edition(kind);
    SCOPED_TRACE(is_studio() ? "Studio" : "player");
    SetupHome home;
    TestApplication app;
    build_setup_assistant(app);
    SetupDriver s{windows_of(app).front()};
    ASSERT_TRUE(s.walk([&](const std::string& name, GtkWidget* page) {
      SCOPED_TRACE(name);
      offer_to_apply(page);
      const Heard heard = heard_below(s.root());
      EXPECT_EQ(heard.faults, Faults{});
      if (among.contains(name)) {
        EXPECT_THAT(heard.controls, IsSupersetOf(among.at(name)));
      }
    }));
  }
}

}  // namespace
}  // namespace quillet::ui
