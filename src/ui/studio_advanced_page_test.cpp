// The Studio window's Advanced page, typed into, clicked and keyed through as
// a user would: FastFlags and variables through their entry rows and lists,
// the real clipboard, the launch arguments line and the folders.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "base/config.h"
#include "base/json_reader.h"
#include "base/paths.h"
#include "support/lib/session_bus.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/map_list.h"
#include "ui/outside_text.h"
#include "ui/ui.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using nlohmann::json;
using testing::ScopedEdition;
using Rows = std::vector<std::pair<std::string, std::string>>;

// A label of a list row: its title or its subtitle.
GtkWidget* row_label(GtkWidget* row, const char* style) {
  return find(row, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, style); });
}

// A row's button, by its tooltip.
GtkWidget* row_button(GtkWidget* row, const char* tooltip) {
  return find(row, [&](GtkWidget* w) {
    if (!GTK_IS_BUTTON(w)) return false;
    const char* text = gtk_widget_get_tooltip_text(w);
    return text && text == std::string_view(tooltip);
  });
}

// A Studio window on a home with the given settings, showing its Advanced page
// (the user has switched to it).
class StudioAdvancedPage : public ::testing::Test {
 protected:
  void open(const Config& config) {
    ASSERT_OK(save_config(config));
    show_studio_window(app_);
    window_ = GTK_WIDGET(windows_of(app_).front());
    page_ = view_stack_page(window_, "advanced");
    ASSERT_NE(page_, nullptr);
    adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(find_of_type(window_, ADW_TYPE_VIEW_STACK)), "advanced");
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(page_); }));
  }
  static Config setup_done() {
    Config config = default_config();
    config.setup_done = true;
    return config;
  }

  GtkWidget* group(const char* title) { return find_group(page_, title); }
  GtkWidget* row(const char* group_title, std::string_view title) { return find_row(group(group_title), title); }
  GtkWidget* list_view(const char* group_title) { return find_of_type(group(group_title), GTK_TYPE_GRID_VIEW); }
  // The rows a group's list has made (those in view and a few around them).
  std::vector<GtkWidget*> list_rows(const char* group_title) {
    return find_all(list_view(group_title),
                    [](GtkWidget* w) { return GTK_IS_BOX(w) && gtk_widget_has_css_class(w, "header"); });
  }
  // The list's row titled `name`; null when the list has made none.
  GtkWidget* map_row(const char* group_title, std::string_view name) {
    for (GtkWidget* r : list_rows(group_title))
      if (label_text(row_label(r, "title")) == name) return r;
    return nullptr;
  }
  // Those rows as (title, subtitle) as they show them, in the list's order.
  Rows map_rows(const char* group_title) {
    Rows out;
    for (const std::string& name : list_names(group_title))
      if (GtkWidget* r = map_row(group_title, shown_text(name)))
        out.emplace_back(label_text(row_label(r, "title")), label_text(row_label(r, "subtitle")));
    return out;
  }
  // The names the list holds, in order, whether it has made their rows or not.
  std::vector<std::string> list_names(const char* group_title) {
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(GTK_GRID_VIEW(list_view(group_title))));
    std::vector<std::string> names;
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
      gpointer item = g_list_model_get_item(model, i);
      names.push_back(map_list_item_name(item));
      g_object_unref(item);
    }
    return names;
  }
  static std::vector<std::string> names_of(const FlagMap& flags) {
    std::vector<std::string> names;
    for (const auto& entry : flags) names.push_back(entry.first);
    return names;
  }
  std::string entry_text(GtkWidget* entry) { return text_of(gtk_editable_get_text(GTK_EDITABLE(entry))); }
  std::vector<std::string> toasts() { return toasts_below(window_); }
  // Clicks "Paste JSON" with `text` on the clipboard (none: an empty
  // clipboard) and waits for its toast.
  std::string paste(const char* text) {
    GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    if (text) gdk_clipboard_set_text(clipboard, text);
    else gdk_clipboard_set_content(clipboard, nullptr);
    const size_t before = toasts().size();
    click(find_button(group("FastFlags"), "Paste JSON"));
    EXPECT_TRUE(iterate_until([&] { return toasts().size() > before; })) << (text ? text : "(empty)");
    return toasts().size() > before ? toasts().back() : std::string();
  }

  ScopedEdition edition_{Edition::Studio};
  testing::ScopedHome home_;
  TestApplication app_;
  GtkWidget* window_ = nullptr;
  GtkWidget* page_ = nullptr;
};

// Every rule of a flag typed as Name=Value, through the entry row: what is
// stored, what the flag's row shows, or the refusal.
TEST_F(StudioAdvancedPage, FlagsTypedAsNameValue) {
  open(setup_done());
  GtkWidget* add = row("FastFlags", "Add a flag: Name=Value");
  ASSERT_NE(add, nullptr);
  struct Case {
    std::string text;
    std::string name;  // empty: refused
    json value;
    std::string shown;
  };
  const Case cases[] = {
      {"FFlagX=1", "FFlagX", 1, "1"},
      {"FFlagX=01", "FFlagX", 1, "1"},
      {"FFlagX=1.0", "FFlagX", "1.0", "\"1.0\""},
      {"FFlagX=TRUE", "FFlagX", true, "true"},
      {"FFlagX=fAlSe", "FFlagX", false, "false"},
      {"FFlagX=\"true\"", "FFlagX", "true", "\"true\""},
      {"FFlagX=", "FFlagX", "", "\"\""},
      {"FFlagX=-42", "FFlagX", -42, "-42"},
      {"FFlagX=+7", "FFlagX", 7, "7"},
      {"FFlagX=-9223372036854775808", "FFlagX", INT64_MIN, "-9223372036854775808"},
      {"FFlagX=9223372036854775808", "FFlagX", "9223372036854775808", "\"9223372036854775808\""},
      {"FFlagX=-", "FFlagX", "-", "\"-\""},
      {"FFlagX=null", "FFlagX", "null", "\"null\""},
      {"FFlagX=\"a\\\"b\"", "FFlagX", "a\\\"b", "\"a\\\"b\""},  // escapes are kept as they stand
      {"FFlagX = <b>&amp;", "FFlagX", "<b>&amp;", "\"<b>&amp;\""},
      {"a:b=c", "a", "b=c", "\"b=c\""},
      {"  \"DFIntTaskSchedulerTargetFps\": 240,  ", "DFIntTaskSchedulerTargetFps", 240, "240"},
      {"\"FStringGreeting\": \"hello, world\",,", "FStringGreeting", "hello, world", "\"hello, world\""},
      {"\"FFlagQuoted\" : \"x\" , ", "FFlagQuoted", "x", "\"x\""},
      {"Name With Blank=1", "", {}, ""},
      {"Name\u00a0Blank=1", "", {}, ""},
      {"=1", "", {}, ""},
      {":1", "", {}, ""},
      {"\"\"=1", "", {}, ""},
      {"no separator", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Config before = load_config();
    const size_t toasts_before = toasts().size();
    apply_text(add, c.text);
    if (c.name.empty()) {
      EXPECT_EQ(toasts().size(), toasts_before + 1);
      EXPECT_EQ(toasts().back(), "Write it as Name=Value");
      EXPECT_EQ(entry_text(add), c.text);  // left for correcting
      EXPECT_EQ(load_config(), before);
      continue;
    }
    EXPECT_EQ(toasts().size(), toasts_before);
    EXPECT_EQ(entry_text(add), "");
    const Config after = load_config();
    ASSERT_EQ(after.flags.count(c.name), 1u);
    EXPECT_EQ(after.flags.at(c.name), c.value);
    EXPECT_EQ(after.flags.at(c.name).dump(), c.value.dump());  // a string "1" is not the number 1
    // One row per flag, showing the stored value.
    size_t rows = 0;
    for (const auto& [title, subtitle] : map_rows("FastFlags")) {
      if (title != c.name) continue;
      ++rows;
      EXPECT_EQ(subtitle, c.shown);
    }
    EXPECT_EQ(rows, 1u);
  }
  // The rows come in name order, below the entry.
  std::vector<std::string> names;
  for (const auto& [title, subtitle] : map_rows("FastFlags")) names.push_back(title);
  EXPECT_EQ(names, (std::vector<std::string>{"DFIntTaskSchedulerTargetFps", "FFlagQuoted", "FFlagX",
                                             "FStringGreeting", "a"}));
}

TEST_F(StudioAdvancedPage, VariablesKeepTheirValueAsTyped) {
  open(setup_done());
  GtkWidget* add = row("Environment", "Add a variable: NAME=value");
  ASSERT_NE(add, nullptr);
  apply_text(add, "  DXVK_HUD\t=  fps, frametimes  ");
  apply_text(add, "MY VAR=a=b");
  apply_text(add, "WEXMOOR_LOG=");
  apply_text(add, "DXVK_HUD=full");  // replaces, one row
  EXPECT_EQ(entry_text(add), "");
  EXPECT_TRUE(toasts().empty());
  const EnvMap expected = {{"DXVK_HUD", "full"}, {"MY VAR", "a=b"}, {"WEXMOOR_LOG", ""}};
  EXPECT_EQ(load_config().extra_env, expected);
  EXPECT_EQ(map_rows("Environment"), (Rows{{"DXVK_HUD", "full"}, {"MY VAR", "a=b"}, {"WEXMOOR_LOG", ""}}));
  apply_text(add, "  X  =  blanks both ends  ");
  EXPECT_EQ(load_config().extra_env.at("X"), "  blanks both ends  ");

  for (const char* refused : {"NO_VALUE", "  =x", ""}) {
    apply_text(add, refused);
    EXPECT_EQ(toasts().back(), "Write it as NAME=value") << refused;
    EXPECT_EQ(entry_text(add), refused);
  }
  EXPECT_EQ(toasts().size(), 3u);
  EXPECT_EQ(load_config().extra_env.size(), 4u);
}

// Removing takes out that entry only, and adding, replacing and pasting
// show in the list at once.
TEST_F(StudioAdvancedPage, RowsShowTheRecordThroughEveryChange) {
  Config config = setup_done();
  config.flags = {{"FFlagA", true}, {"FFlagB", 2}, {"FFlagC", "c"}};
  config.extra_env = {{"ONE", "1"}, {"TWO", "2"}};
  open(config);
  for (auto [group_title, name] : {std::pair{"FastFlags", "FFlagB"}, std::pair{"Environment", "ONE"}}) {
    GtkWidget* shown = map_row(group_title, name);
    ASSERT_NE(shown, nullptr);
    GtkWidget* remove = row_button(shown, "Remove");
    ASSERT_NE(remove, nullptr);
    click(remove);
    EXPECT_EQ(map_row(group_title, name), nullptr);
  }
  EXPECT_EQ(load_config().flags, (FlagMap{{"FFlagA", true}, {"FFlagC", "c"}}));
  EXPECT_EQ(load_config().extra_env, (EnvMap{{"TWO", "2"}}));
  EXPECT_EQ(map_rows("FastFlags"), (Rows{{"FFlagA", "true"}, {"FFlagC", "\"c\""}}));
  EXPECT_EQ(map_rows("Environment"), (Rows{{"TWO", "2"}}));

  GtkWidget* add = row("FastFlags", "Add a flag: Name=Value");
  apply_text(add, "FFlagB=3");
  apply_text(add, "FFlagC=33");
  EXPECT_EQ(paste(R"({"FFlagD": true, "FFlagA": 11})"), "Added 2 flags");
  apply_text(row("Environment", "Add a variable: NAME=value"), "THREE=3");
  EXPECT_EQ(map_rows("FastFlags"), (Rows{{"FFlagA", "11"}, {"FFlagB", "3"}, {"FFlagC", "33"}, {"FFlagD", "true"}}));
  EXPECT_EQ(map_rows("Environment"), (Rows{{"THREE", "3"}, {"TWO", "2"}}));
  EXPECT_EQ(list_names("FastFlags"), names_of(load_config().flags));
}

// With many flags the list makes rows only for those in view and around
// them. The keys move the focus through the list, which follows it; a change
// keeps the focused row where it is, and a large one reaches the list in
// key order.
TEST_F(StudioAdvancedPage, ALargeMapMakesTheRowsInViewOnly) {
  Config config = setup_done();
  for (int i = 0; i < 5000; ++i) config.flags[fmt::format("FFlag{:04}", i)] = i;
  open(config);
  ASSERT_TRUE(iterate_until([&] { return list_names("FastFlags").size() == config.flags.size(); }));
  EXPECT_EQ(list_names("FastFlags"), names_of(config.flags));
  EXPECT_LT(list_rows("FastFlags").size(), 500u);

  GtkWindow* window = GTK_WINDOW(window_);
  auto focused_name = [&] {
    GtkWidget* focus = gtk_window_get_focus(window);
    GtkWidget* header = focus ? find(focus, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "header"); })
                              : nullptr;
    return header ? label_text(row_label(header, "title"))
                  : std::string(focus ? G_OBJECT_TYPE_NAME(focus) : "nothing");
  };
  // Shown: inside the list's scrolled window, not only made.
  auto on_screen = [&](const std::string& name) {
    GtkWidget* r = map_row("FastFlags", name);
    GtkWidget* scrolled = find_of_type(group("FastFlags"), GTK_TYPE_SCROLLED_WINDOW);
    graphene_rect_t bounds;
    return r && gtk_widget_compute_bounds(r, scrolled, &bounds) && bounds.origin.y >= 0 &&
           bounds.origin.y + bounds.size.height <= gtk_widget_get_height(scrolled) + 1;
  };
  ASSERT_TRUE(gtk_widget_grab_focus(gtk_widget_get_parent(map_row("FastFlags", "FFlag0000"))));
  ASSERT_EQ(focused_name(), "FFlag0000");
  struct Move {
    guint key;
    std::string to;
  };
  for (const Move& m : {Move{GDK_KEY_Down, "FFlag0001"}, Move{GDK_KEY_Down, "FFlag0002"}, Move{GDK_KEY_End, "FFlag4999"},
                        Move{GDK_KEY_Up, "FFlag4998"}}) {
    ASSERT_TRUE(type_key(window, m.key));
    EXPECT_TRUE(iterate_until([&] { return focused_name() == m.to && on_screen(m.to); })) << m.to;
  }
  EXPECT_LT(list_rows("FastFlags").size(), 500u);

  // A flag added far above keeps the focused row, in view.
  apply_text(row("FastFlags", "Add a flag: Name=Value"), "FFlag0000a=1");
  EXPECT_EQ(focused_name(), "FFlag4998");
  EXPECT_TRUE(iterate_until([&] { return on_screen("FFlag4998"); }));

  // 2,000 pasted flags among them, in key order, each once.
  std::string pasted = "{";
  for (int i = 0; i < 2000; ++i) pasted += fmt::format("{}\"FFlag{:04}b\": {}", i ? ", " : "", i * 2, i);
  pasted += "}";
  EXPECT_EQ(paste(pasted.c_str()), "Added 2000 flags");
  const FlagMap stored = load_config().flags;
  EXPECT_EQ(stored.size(), 7001u);
  EXPECT_TRUE(iterate_until([&] { return list_names("FastFlags").size() == stored.size(); }));
  EXPECT_EQ(list_names("FastFlags"), names_of(stored));
}

// A list first shown takes all its names at once: the first rows in view
// come with the whole list behind them, so End goes to the true last name
// at once, however large the map.
TEST_F(StudioAdvancedPage, EndReachesTheTrueEndOfALargeList) {
  Config config = setup_done();
  for (int i = 0; i < 50000; ++i) config.flags[fmt::format("FFlag{:05}", i)] = i;
  open(config);
  ASSERT_TRUE(iterate_until([&] {
    GtkWidget* first = map_row("FastFlags", "FFlag00000");
    return first && gtk_widget_get_mapped(first);
  }));
  EXPECT_EQ(list_names("FastFlags").size(), config.flags.size());
  GtkWindow* window = GTK_WINDOW(window_);
  ASSERT_TRUE(gtk_widget_grab_focus(map_row("FastFlags", "FFlag00000")));
  ASSERT_TRUE(type_key(window, GDK_KEY_End));
  GtkWidget* focus = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    focus = gtk_window_get_focus(window);
    return focus && gtk_widget_has_css_class(focus, "header") && label_text(row_label(focus, "title")) != "FFlag00000";
  }));
  EXPECT_EQ(label_text(row_label(focus, "title")), "FFlag49999");
}

// The keyboard alone: the arrow keys walk the rows, each read by its name,
// Tab reaches a row's buttons, and Return and Space act on them. A removed
// row leaves the focus on the row that takes its place, so the next key goes
// on from there; the last one leaves it on the add row.
TEST_F(StudioAdvancedPage, TheKeyboardWalksTheRowsAndActsOnTheirButtons) {
  Config config = setup_done();
  config.flags = {{"FFlagA", 1}, {"FFlagB", 2}, {"FFlagC", 3}, {"FFlagD", "d"}, {"FFlagE", 5}};
  config.extra_env = {{"ONLY", "1"}};
  open(config);
  // Laid out, as the user sees it.
  ASSERT_TRUE(iterate_until([&] {
    GtkWidget* last = map_row("FastFlags", "FFlagE");
    return last && gtk_widget_get_height(last) > 0;
  }));
  GtkWindow* window = GTK_WINDOW(window_);
  auto focus = [&] { return gtk_window_get_focus(window); };
  auto is_row = [&](GtkWidget* w) {
    return GTK_IS_BOX(w) && gtk_widget_has_css_class(w, "header") && gtk_widget_get_ancestor(w, GTK_TYPE_GRID_VIEW);
  };
  // The name of the row that holds the focus (the row itself, or a control
  // in it), or what else has it.
  auto focused_name = [&] {
    GtkWidget* header = nullptr;
    for (GtkWidget* w = focus(); w && !header; w = gtk_widget_get_parent(w))
      if (is_row(w)) header = w;
    return header ? label_text(row_label(header, "title")) : std::string(focus() ? G_OBJECT_TYPE_NAME(focus()) : "nothing");
  };
  auto key_to_row = [&](guint key, const std::string& name) {
    if (!type_key(window, key)) return false;
    return iterate_until([&] { return focused_name() == name; });
  };
  // Tabs forward until `target` has the focus, within a row's few controls.
  auto tab_to = [&](GtkWidget* target) {
    for (int i = 0; i < 4 && focus() != target; ++i) {
      GtkWidget* before = focus();
      if (!type_key(window, GDK_KEY_Tab) || !iterate_until([&] { return focus() != before; })) return false;
    }
    return focus() == target;
  };
  auto button_of = [&](const char* name, const char* tooltip) { return row_button(map_row("FastFlags", name), tooltip); };
  auto stored_names = [] { return names_of(load_config().flags); };
  using Names = std::vector<std::string>;

  // From the add row into the list: the row itself takes the focus, read
  // by its title.
  gtk_widget_grab_focus(row("FastFlags", "Add a flag: Name=Value"));
  ASSERT_TRUE(key_to_row(GDK_KEY_Tab, "FFlagA")) << focused_name();
  ASSERT_TRUE(is_row(focus()));
  char* heard = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(focus()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                                   row_label(focus(), "title"), nullptr);
  EXPECT_EQ(heard, nullptr) << heard;
  g_free(heard);
  ASSERT_TRUE(key_to_row(GDK_KEY_Down, "FFlagB"));
  ASSERT_TRUE(key_to_row(GDK_KEY_Down, "FFlagC"));
  ASSERT_TRUE(key_to_row(GDK_KEY_Up, "FFlagB"));

  // Return on a remove button, then Space on the next row's.
  ASSERT_TRUE(tab_to(button_of("FFlagB", "Remove")));
  ASSERT_TRUE(type_key(window, GDK_KEY_Return));
  ASSERT_TRUE(iterate_until([&] { return stored_names() == Names{"FFlagA", "FFlagC", "FFlagD", "FFlagE"}; }));
  ASSERT_TRUE(iterate_until([&] { return focused_name() == "FFlagC"; })) << focused_name();
  ASSERT_TRUE(tab_to(button_of("FFlagC", "Remove")));
  EXPECT_EQ(accessible_label_is(focus(), "Remove FFlagC"), "");
  ASSERT_TRUE(type_key(window, GDK_KEY_space));
  ASSERT_TRUE(iterate_until([&] { return stored_names() == Names{"FFlagA", "FFlagD", "FFlagE"}; }));
  ASSERT_TRUE(iterate_until([&] { return focused_name() == "FFlagD"; })) << focused_name();

  // Both keys on a copy button copy the whole value.
  ASSERT_TRUE(tab_to(button_of("FFlagD", "Copy Value")));
  EXPECT_EQ(accessible_label_is(focus(), "Copy the value of FFlagD"), "");
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  for (guint key : {GDK_KEY_Return, GDK_KEY_space}) {
    gdk_clipboard_set_text(clipboard, "before");
    const size_t before = toasts().size();
    ASSERT_TRUE(type_key(window, key));
    ASSERT_TRUE(iterate_until([&] { return toasts().size() > before; })) << key;
    EXPECT_EQ(toasts().back(), "Copied to clipboard");
    EXPECT_EQ(clipboard_text(), "\"d\"");
    EXPECT_EQ(focus(), button_of("FFlagD", "Copy Value"));
  }

  // Left and Right move among the row's controls (its value can be
  // selected) and the row, never to another row.
  GtkWidget* header_d = gtk_widget_get_parent(gtk_widget_get_parent(button_of("FFlagD", "Copy Value")));
  ASSERT_TRUE(is_row(header_d));
  for (const auto& [key, to] : {std::pair{GDK_KEY_Right, button_of("FFlagD", "Remove")},
                                std::pair{GDK_KEY_Left, button_of("FFlagD", "Copy Value")},
                                std::pair{GDK_KEY_Left, row_label(header_d, "subtitle")},
                                std::pair{GDK_KEY_Left, header_d}}) {
    ASSERT_TRUE(type_key(window, key));
    ASSERT_TRUE(iterate_until([&] { return focus() == to; })) << focused_name();
  }

  // Removing the last row leaves the focus on the row now last.
  ASSERT_TRUE(key_to_row(GDK_KEY_Down, "FFlagE"));
  ASSERT_TRUE(tab_to(button_of("FFlagE", "Remove")));
  ASSERT_TRUE(type_key(window, GDK_KEY_Return));
  ASSERT_TRUE(iterate_until([&] { return stored_names() == Names{"FFlagA", "FFlagD"}; }));
  ASSERT_TRUE(iterate_until([&] { return focused_name() == "FFlagD"; })) << focused_name();
  ASSERT_TRUE(key_to_row(GDK_KEY_Up, "FFlagA"));
  EXPECT_EQ(list_names("FastFlags"), (Names{"FFlagA", "FFlagD"}));

  // Removing a list's only row leaves the focus on its add row.
  GtkWidget* add_variable = row("Environment", "Add a variable: NAME=value");
  gtk_widget_grab_focus(gtk_widget_get_parent(map_row("Environment", "ONLY")));
  ASSERT_TRUE(tab_to(row_button(map_row("Environment", "ONLY"), "Remove")));
  ASSERT_TRUE(type_key(window, GDK_KEY_Return));
  ASSERT_TRUE(iterate_until([&] { return load_config().extra_env.empty(); }));
  ASSERT_TRUE(iterate_until([&] { return focus() && gtk_widget_is_ancestor(focus(), add_variable); }))
      << focused_name();
}

// A long name or value (from a hand-edited file: one word of 10,000
// characters) shows as its beginning, on one line, in a row as tall as any
// other; the whole of it is copied with the row's copy button or by copying
// all its label shows, and the buttons are named after the shown name.
TEST_F(StudioAdvancedPage, LongNamesAndValuesShowTheirBeginningAndCopyWhole) {
  const std::string long_name = "FString" + std::string(10000, 'N');
  const std::string long_value = std::string(490, 'v') + "é" + std::string(9509, 'w');
  Config config = setup_done();
  config.flags = {{"FFlagShort", 1}, {long_name, long_value}};
  config.extra_env = {{long_name, long_value}, {"SHORT", "1"}};
  open(config);
  struct Case {
    const char* group;
    std::string short_name, value;
  };
  for (const Case& c :
       {Case{"FastFlags", "FFlagShort", "\"" + long_value + "\""}, Case{"Environment", "SHORT", long_value}}) {
    SCOPED_TRACE(c.group);
    GtkWidget* plain = map_row(c.group, c.short_name);
    const std::string shown_name = shown_text(long_name);
    GtkWidget* long_one = map_row(c.group, shown_name);
    ASSERT_NE(long_one, nullptr);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_height(long_one) > 0; }));
    EXPECT_EQ(gtk_widget_get_height(long_one), gtk_widget_get_height(plain));
    EXPECT_EQ(gtk_widget_get_width(long_one), gtk_widget_get_width(plain));
    EXPECT_EQ(shows_cut_short(row_label(long_one, "title"), long_name), "");
    // 500 characters, one of them two bytes long, then the ellipsis.
    GtkWidget* subtitle = row_label(long_one, "subtitle");
    const std::string_view whole = c.value;
    EXPECT_EQ(label_text(subtitle), std::string(whole.substr(0, 501)) + "…");
    EXPECT_EQ(shows_cut_short(subtitle, c.value), "");
    EXPECT_EQ(accessible_label_is(row_button(long_one, "Remove"), "Remove " + shown_name), "");
    EXPECT_EQ(accessible_label_is(row_button(long_one, "Copy Value"), "Copy the value of " + shown_name), "");

    const size_t before = toasts().size();
    click(row_button(long_one, "Copy Value"));
    EXPECT_EQ(clipboard_text(), c.value);
    ASSERT_EQ(toasts().size(), before + 1);
    EXPECT_EQ(toasts().back(), "Copied to clipboard");

    // A short name shown again in that row shows whole, as an ordinary row.
    GtkWidget* short_title = row_label(plain, "title");
    EXPECT_EQ(label_text(short_title), c.short_name);
    EXPECT_FALSE(gtk_label_get_selectable(GTK_LABEL(short_title)));
  }
}

// Names from a hand-edited file may hold a nul, and differ only after it:
// each row shows its own name and value, a nul as "␀", is heard by it, and
// its buttons copy and remove its own entry.
TEST_F(StudioAdvancedPage, NamesThatDifferOnlyAfterANulEachActOnTheirOwnEntry) {
  using namespace std::string_literals;
  Config config = setup_done();
  config.flags = {{"A", 1}, {"A\0B"s, 2}, {"A\0C"s, "c\0d"s}};
  config.extra_env = {{"A", "1"}, {"A\0B"s, "2"}, {"A\0C"s, "c\0d"s}};
  open(config);
  using Names = std::vector<std::string>;
  auto stored_names = [](const char* group_title) {
    const Config stored = load_config();
    if (group_title == std::string_view("FastFlags")) return names_of(stored.flags);
    Names names;
    for (const auto& entry : stored.extra_env) names.push_back(entry.first);
    return names;
  };
  struct Case {
    const char* group;
    Rows rows;           // as shown
    std::string copied;  // the value of "A\0C", copied
  };
  const Case cases[] = {
      {"FastFlags", {{"A", "1"}, {"A\u2400B", "2"}, {"A\u2400C", "\"c\u2400d\""}}, "\"c\u2400d\""},
      {"Environment", {{"A", "1"}, {"A\u2400B", "2"}, {"A\u2400C", "c\u2400d"}}, "c\u2400d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    auto click_button = [&](const std::string& name, const char* tooltip) {
      GtkWidget* shown = map_row(c.group, name);
      ASSERT_NE(shown, nullptr) << name;
      click(row_button(shown, tooltip));
    };
    EXPECT_EQ(list_names(c.group), (Names{"A", "A\0B"s, "A\0C"s}));
    ASSERT_EQ(map_rows(c.group), c.rows);
    for (const auto& [name, value] : c.rows) {
      EXPECT_EQ(accessible_label_is(row_button(map_row(c.group, name), "Remove"), "Remove " + name), "");
      EXPECT_EQ(accessible_label_is(row_button(map_row(c.group, name), "Copy Value"), "Copy the value of " + name), "");
    }
    click_button("A\u2400C", "Copy Value");
    EXPECT_EQ(clipboard_text(), c.copied);

    click_button("A\u2400B", "Remove");
    EXPECT_EQ(stored_names(c.group), (Names{"A", "A\0C"s}));
    EXPECT_EQ(map_rows(c.group), (Rows{c.rows[0], c.rows[2]}));
    click_button("A", "Remove");
    EXPECT_EQ(stored_names(c.group), (Names{"A\0C"s}));
    EXPECT_EQ(map_rows(c.group), (Rows{c.rows[2]}));
    click_button("A\u2400C", "Remove");
    EXPECT_EQ(stored_names(c.group), Names{});
  }
}

// "Paste JSON" reads the display's real clipboard.
TEST_F(StudioAdvancedPage, PasteJsonAddsTheFlagsOfAnObject) {
  Config config = setup_done();
  config.flags = {{"FFlagKept", 1}, {"FIntReplaced", 1}};
  open(config);

  EXPECT_EQ(paste(" {\"FIntReplaced\": 30, \"FFlagNew\": {\"nested\": [true]}}\n"), "Added 2 flags");
  const FlagMap expected = {{"FFlagKept", 1}, {"FFlagNew", {{"nested", {true}}}}, {"FIntReplaced", 30}};
  EXPECT_EQ(load_config().flags, expected);
  EXPECT_EQ(map_rows("FastFlags"),
            (Rows{{"FFlagKept", "1"}, {"FFlagNew", R"({"nested":[true]})"}, {"FIntReplaced", "30"}}));

  EXPECT_EQ(paste("[{\"FFlagA\": true}]"), "Clipboard: that is not a list of flags");
  EXPECT_EQ(load_config().flags, expected);

  // An empty object changes nothing but is saved all the same.
  std::filesystem::remove(config_path());
  EXPECT_EQ(paste("{}"), "Added 0 flags");
  EXPECT_EQ(load_config().flags, expected);

  const std::string reader_error = parse_json("").error().message;
  EXPECT_EQ(paste(nullptr), "Clipboard: that is not JSON: " + reader_error);
  EXPECT_EQ(load_config().flags, expected);
}

// A pasted value sits two levels deeper in the file than in the paste (in
// the file's object, in its flags): one nested too deeply for the file's
// reader is refused, and the deepest one it reads is stored and read back.
TEST_F(StudioAdvancedPage, APastedValueTooDeepForTheFileIsRefused) {
  open(setup_done());
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string before = testing::read_text(config_path());
  EXPECT_EQ(paste(("{\"FDeep\": " + nested(126) + "}").c_str()),
            "Clipboard: the value of FDeep is nested too deeply to be saved");
  EXPECT_EQ(testing::read_text(config_path()), before);
  EXPECT_TRUE(map_rows("FastFlags").empty());

  EXPECT_EQ(paste(("{\"FDeep\": " + nested(125) + "}").c_str()), "Added 1 flags");
  const LoadedConfig stored = read_config();
  ASSERT_FALSE(stored.unreadable) << stored.unreadable->message;
  EXPECT_EQ(stored.config.flags.at("FDeep"), json::parse(nested(125)));
  // The next change saves what the file reads back.
  apply_text(row("FastFlags", "Add a flag: Name=Value"), "FFlagNext=1");
  EXPECT_FALSE(read_config().unreadable);
  EXPECT_EQ(read_config().config.flags.size(), 2u);
}

// A save that fails changes nothing: the window says why, the lists show
// what the file holds, an entry keeps what was typed, and no toast reports a
// result. Once the folder can be written again, the next change saves only
// itself.
TEST_F(StudioAdvancedPage, ASaveThatFailsChangesNothing) {
  Config config = setup_done();
  config.flags = {{"FFlagKept", 1}};
  config.extra_env = {{"KEPT", "1"}};
  open(config);
  const std::string file = testing::read_text(config_path());
  std::string why;
  {
    ReadOnlyDir read_only(config_dir());
    if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    why = "Could not save the settings: " + save_config(default_config()).error().message;
    struct Typed {
      const char* group;
      const char* add;
      const char* text;
    };
    for (const Typed& t : {Typed{"FastFlags", "Add a flag: Name=Value", "FFlagLost=1"},
                           Typed{"Environment", "Add a variable: NAME=value", "LOST=1"}}) {
      GtkWidget* add = row(t.group, t.add);
      apply_text(add, t.text);
      EXPECT_EQ(toasts().back(), why) << t.text;
      EXPECT_EQ(entry_text(add), t.text);
    }
    for (auto [group_title, name] : {std::pair{"FastFlags", "FFlagKept"}, std::pair{"Environment", "KEPT"}}) {
      click(row_button(map_row(group_title, name), "Remove"));
      EXPECT_EQ(toasts().back(), why) << name;
    }
    EXPECT_EQ(paste(R"({"FFlagPasted": true})"), why);
    EXPECT_EQ(toasts().size(), 5u);  // none says "Added"
    EXPECT_EQ(map_rows("FastFlags"), (Rows{{"FFlagKept", "1"}}));
    EXPECT_EQ(map_rows("Environment"), (Rows{{"KEPT", "1"}}));
    EXPECT_EQ(testing::read_text(config_path()), file);
  }
  apply_text(row("FastFlags", "Add a flag: Name=Value"), "FFlagSaved=1");
  const Config stored = load_config();
  EXPECT_EQ(stored.flags, (FlagMap{{"FFlagKept", 1}, {"FFlagSaved", 1}}));
  EXPECT_EQ(stored.extra_env, config.extra_env);
  EXPECT_EQ(map_rows("FastFlags"), (Rows{{"FFlagKept", "1"}, {"FFlagSaved", "1"}}));
}

// Closing the window right after "Paste JSON": the application ends only
// once the clipboard has been read and the flags are saved.
TEST(StudioAdvancedPaste, TheReadOutlivesTheLastWindow) {
  ScopedEdition edition(Edition::Studio);
  LaunchWorld world;
  testing::SessionBus bus;
  std::optional<FlagMap> at_shutdown;
  Script script;
  script.when("the Studio window", [] { return !toplevels().empty(); }, [&] {
    on<void(GApplication*)>(g_application_get_default(), "shutdown",
                            [&](GApplication*) { at_shutdown = load_config().flags; });
    GtkWindow* window = toplevels().front();
    gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), R"({"FFlagPasted": true})");
    click(find_button(find_group(view_stack_page(GTK_WIDGET(window), "advanced"), "FastFlags"), "Paste JSON"));
    gtk_window_close(window);
  });
  EXPECT_EQ(script.run([] { return run_studio_app({}); }), 0);
  EXPECT_EQ(at_shutdown, (FlagMap{{"FFlagPasted", true}}));
}

TEST_F(StudioAdvancedPage, LaunchArgumentsShowTheStoredListAndSplitTheLine) {
  Config config = setup_done();
  config.launch_args = {"-a", "two words", "it's", ""};
  open(config);
  GtkWidget* arguments = row("Launch arguments", "Arguments");
  ASSERT_NE(arguments, nullptr);
  const std::string shown = R"(-a 'two words' 'it'\''s' '')";
  EXPECT_EQ(entry_text(arguments), shown);

  // The line as shown stores the same list again.
  std::filesystem::remove(config_path());
  apply_text(arguments, shown);
  EXPECT_EQ(load_config().launch_args, config.launch_args);
  EXPECT_EQ(toasts().back(), "Saved; it takes effect on the next launch");

  apply_text(arguments, R"(--path "C:\\Users\\x" \ lead 'a\b')");
  EXPECT_EQ(load_config().launch_args, (std::vector<std::string>{"--path", R"(C:\Users\x)", " lead", R"(a\b)"}));
  EXPECT_EQ(entry_text(arguments), R"(--path "C:\\Users\\x" \ lead 'a\b')");  // as typed

  // Refused lines keep the list stored before and the text typed.
  const std::vector<std::string> kept = load_config().launch_args;
  struct Refused {
    const char* text;
    const char* toast;
  };
  for (Refused r : {Refused{R"(-a "two words)", "a quote is not closed"},
                    Refused{R"(-a \)", "the line ends with a lone backslash"}}) {
    apply_text(arguments, r.text);
    EXPECT_EQ(toasts().back(), r.toast);
    EXPECT_EQ(entry_text(arguments), r.text);
    EXPECT_EQ(load_config().launch_args, kept);
  }

  apply_text(arguments, " \t\u00a0 ");
  EXPECT_EQ(load_config().launch_args, std::vector<std::string>{});
  EXPECT_EQ(toasts().back(), "Saved; it takes effect on the next launch");

  // A list that cannot be saved is not kept: the window says why and the
  // entry shows the stored list again, which the next save keeps.
  {
    ReadOnlyDir read_only(config_dir());
    if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    const std::string why = save_config(default_config()).error().message;
    apply_text(arguments, "-x");
    EXPECT_EQ(toasts().back(), "Could not save the settings: " + why);
    EXPECT_EQ(entry_text(arguments), "");
    EXPECT_EQ(load_config().launch_args, std::vector<std::string>{});
  }
  apply_text(row("Environment", "Add a variable: NAME=value"), "A=1");
  EXPECT_EQ(load_config().launch_args, std::vector<std::string>{});
}

// A stored argument with a nul shows it as "␀", and the line applied as
// it shows stores the arguments as they were.
TEST_F(StudioAdvancedPage, TheLineAppliedAsItShowsKeepsAnArgumentWithANul) {
  using namespace std::string_literals;
  Config config = setup_done();
  config.launch_args = {"-a\0b"s, "two words"};
  open(config);
  GtkWidget* arguments = row("Launch arguments", "Arguments");
  EXPECT_EQ(entry_text(arguments), "'-a\u2400b' 'two words'");
  std::filesystem::remove(config_path());
  g_signal_emit_by_name(arguments, "apply");
  EXPECT_EQ(toasts().back(), "Saved; it takes effect on the next launch");
  EXPECT_EQ(load_config().launch_args, config.launch_args);
}

// The folders' paths are shown as they are (no markup) and can be selected.
TEST_F(StudioAdvancedPage, FoldersShowTheirPaths) {
  const Path odd = home_ / "a <b>&amp; dir";
  testing::ScopedEnv data("XDG_DATA_HOME", odd.string());
  open(setup_done());
  struct Folder {
    const char* title;
    Path path;
  };
  for (const Folder& f : {Folder{"Prefix", prefix_dir()}, Folder{"Plugins", studio_plugins_dir()},
                          Folder{"Logs", logs_dir()}, Folder{"Settings", config_path()}}) {
    GtkWidget* folder = row("Folders", f.title);
    ASSERT_NE(folder, nullptr) << f.title;
    GtkWidget* subtitle = find_label(folder, f.path.string());
    ASSERT_NE(subtitle, nullptr) << f.path;
    EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(subtitle))) << f.title;
  }
  EXPECT_NE(prefix_dir().string().find("<b>&amp;"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(prefix_dir()));  // shown, not made
}

}  // namespace
}  // namespace quillet::ui
