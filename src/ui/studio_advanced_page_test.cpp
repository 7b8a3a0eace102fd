// The Studio window's Advanced page, typed into and clicked as a user would:
// FastFlags and variables through their entry rows, the real clipboard, the
// launch arguments line and the folders.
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
#include "ui/ui.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using nlohmann::json;
using testing::ScopedEdition;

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
  // The map rows of a group: every action row, as (title, subtitle).
  std::vector<std::pair<std::string, std::string>> map_rows(const char* group_title) {
    std::vector<std::pair<std::string, std::string>> out;
    for (GtkWidget* w : find_all(group(group_title), [](GtkWidget* w) { return ADW_IS_ACTION_ROW(w); }))
      out.emplace_back(text_of(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w))),
                       text_of(adw_action_row_get_subtitle(ADW_ACTION_ROW(w))));
    return out;
  }
  std::string entry_text(GtkWidget* entry) { return text_of(gtk_editable_get_text(GTK_EDITABLE(entry))); }
  std::vector<std::string> toasts() { return toasts_below(window_); }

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
  EXPECT_EQ(map_rows("Environment"),
            (std::vector<std::pair<std::string, std::string>>{{"DXVK_HUD", "full"}, {"MY VAR", "a=b"}, {"WEXMOOR_LOG", ""}}));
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

TEST_F(StudioAdvancedPage, RemovingARowRemovesOnlyThatEntry) {
  Config config = setup_done();
  config.flags = {{"FFlagA", true}, {"FFlagB", 2}, {"FFlagC", "c"}};
  config.extra_env = {{"ONE", "1"}, {"TWO", "2"}};
  open(config);
  for (auto [group_title, name] : {std::pair{"FastFlags", "FFlagB"}, std::pair{"Environment", "ONE"}}) {
    GtkWidget* map_row = row(group_title, name);
    ASSERT_NE(map_row, nullptr);
    GtkWidget* remove = find_of_type(map_row, GTK_TYPE_BUTTON);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(remove), "Remove");
    click(remove);
    EXPECT_EQ(row(group_title, name), nullptr);
  }
  const Config after = load_config();
  EXPECT_EQ(after.flags, (FlagMap{{"FFlagA", true}, {"FFlagC", "c"}}));
  EXPECT_EQ(after.extra_env, (EnvMap{{"TWO", "2"}}));
  EXPECT_EQ(map_rows("FastFlags"),
            (std::vector<std::pair<std::string, std::string>>{{"FFlagA", "true"}, {"FFlagC", "\"c\""}}));
  EXPECT_EQ(map_rows("Environment"), (std::vector<std::pair<std::string, std::string>>{{"TWO", "2"}}));
  // A flag added afterwards shows with the others.
  apply_text(row("FastFlags", "Add a flag: Name=Value"), "FFlagB=3");
  EXPECT_EQ(map_rows("FastFlags").size(), 3u);
}

// Adding, replacing, pasting and removing touch the rows of their own names
// only: every other row stays the very widget it was.
TEST_F(StudioAdvancedPage, AChangeTouchesOnlyTheRowsOfItsNames) {
  Config config = setup_done();
  config.flags = {{"FFlagA", 1}, {"FFlagC", 3}, {"FFlagE", 5}};
  config.extra_env = {{"ONE", "1"}, {"THREE", "3"}};
  open(config);
  std::map<std::string, GtkWidget*> before;
  for (const char* name : {"FFlagA", "FFlagC", "FFlagE"}) before[name] = row("FastFlags", name);
  for (const char* name : {"ONE", "THREE"}) before[name] = row("Environment", name);

  GtkWidget* add = row("FastFlags", "Add a flag: Name=Value");
  apply_text(add, "FFlagB=2");
  apply_text(add, "FFlagC=33");
  gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), R"({"FFlagD": true, "FFlagA": 11})");
  click(find_button(group("FastFlags"), "Paste JSON"));
  ASSERT_TRUE(iterate_until([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts().back(), "Added 2 flags");
  click(find_of_type(row("FastFlags", "FFlagE"), GTK_TYPE_BUTTON));
  apply_text(row("Environment", "Add a variable: NAME=value"), "TWO=2");

  EXPECT_EQ(map_rows("FastFlags"), (std::vector<std::pair<std::string, std::string>>{
                                       {"FFlagA", "11"}, {"FFlagB", "2"}, {"FFlagC", "33"}, {"FFlagD", "true"}}));
  EXPECT_EQ(map_rows("Environment"),
            (std::vector<std::pair<std::string, std::string>>{{"ONE", "1"}, {"THREE", "3"}, {"TWO", "2"}}));
  for (const char* name : {"FFlagA", "FFlagC"}) EXPECT_EQ(row("FastFlags", name), before[name]) << name;
  for (const char* name : {"ONE", "THREE"}) EXPECT_EQ(row("Environment", name), before[name]) << name;
}

// A large map fills in after the page shows, in key order, and takes flags
// added meanwhile, wherever they sort, exactly once.
TEST_F(StudioAdvancedPage, ALargeMapFillsInInKeyOrderWhileFlagsAreAdded) {
  Config config = setup_done();
  for (int i = 0; i < 300; ++i) config.flags[fmt::format("FFlag{:03}", i)] = i;
  open(config);
  GtkWidget* add = row("FastFlags", "Add a flag: Name=Value");
  for (const char* text : {"FFlag000a=1", "FFlag150a=1", "FFlagZ=1", "FFlag299=-1"}) apply_text(add, text);
  for (const char* name : {"FFlag000a", "FFlag150a", "FFlagZ"}) config.flags[name] = 1;
  config.flags["FFlag299"] = -1;

  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [name, value] : config.flags) expected.emplace_back(name, value.dump());
  // Any row made twice would show as one too many.
  EXPECT_TRUE(iterate_until([&] { return map_rows("FastFlags").size() >= expected.size(); }));
  EXPECT_EQ(map_rows("FastFlags"), expected);
  EXPECT_EQ(load_config().flags, config.flags);
}

// A long name or value stays on one line, cut with an ellipsis, in a row as
// tall as any other; the whole value is still there to select and copy.
TEST_F(StudioAdvancedPage, LongNamesAndValuesStayOnOneLine) {
  const std::string long_name = "FString" + std::string(3000, 'N');
  const std::string long_value(3000, 'v');
  Config config = setup_done();
  config.flags = {{"FFlagShort", 1}, {long_name, long_value}};
  config.extra_env = {{"LONG", long_value}, {"SHORT", "1"}};
  open(config);
  struct Pair {
    GtkWidget* plain;
    GtkWidget* long_one;
  };
  for (Pair pair : {Pair{row("FastFlags", "FFlagShort"), row("FastFlags", long_name)},
                    Pair{row("Environment", "SHORT"), row("Environment", "LONG")}}) {
    ASSERT_NE(pair.long_one, nullptr);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_height(pair.long_one) > 0; }));
    EXPECT_EQ(gtk_widget_get_height(pair.long_one), gtk_widget_get_height(pair.plain));
    EXPECT_EQ(gtk_widget_get_width(pair.long_one), gtk_widget_get_width(pair.plain));
  }
  GtkWidget* value = find_label(row("FastFlags", long_name), "\"" + long_value + "\"");
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(value)));
}

// "Paste JSON" reads the display's real clipboard.
TEST_F(StudioAdvancedPage, PasteJsonAddsTheFlagsOfAnObject) {
  Config config = setup_done();
  config.flags = {{"FFlagKept", 1}, {"FIntReplaced", 1}};
  open(config);
  GtkWidget* paste = find_button(group("FastFlags"), "Paste JSON");
  ASSERT_NE(paste, nullptr);
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  auto paste_text = [&](const char* text) {
    if (text) gdk_clipboard_set_text(clipboard, text);
    else gdk_clipboard_set_content(clipboard, nullptr);
    const size_t before = toasts().size();
    click(paste);
    EXPECT_TRUE(iterate_until([&] { return toasts().size() == before + 1; })) << (text ? text : "(empty)");
    return toasts().empty() ? std::string() : toasts().back();
  };

  EXPECT_EQ(paste_text(" {\"FIntReplaced\": 30, \"FFlagNew\": {\"nested\": [true]}}\n"), "Added 2 flags");
  const FlagMap expected = {{"FFlagKept", 1}, {"FFlagNew", {{"nested", {true}}}}, {"FIntReplaced", 30}};
  EXPECT_EQ(load_config().flags, expected);
  EXPECT_EQ(map_rows("FastFlags"), (std::vector<std::pair<std::string, std::string>>{
                                       {"FFlagKept", "1"}, {"FFlagNew", R"({"nested":[true]})"}, {"FIntReplaced", "30"}}));

  EXPECT_EQ(paste_text("[{\"FFlagA\": true}]"), "Clipboard: that is not a list of flags");
  EXPECT_EQ(load_config().flags, expected);

  // An empty object changes nothing but is saved all the same.
  std::filesystem::remove(config_path());
  EXPECT_EQ(paste_text("{}"), "Added 0 flags");
  EXPECT_EQ(load_config().flags, expected);

  const std::string reader_error = parse_json("").error().message;
  EXPECT_EQ(paste_text(nullptr), "Clipboard: that is not JSON: " + reader_error);
  EXPECT_EQ(load_config().flags, expected);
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

  // A save that fails says so; the window keeps the list for its next
  // launch, and the next save writes it.
  {
    ReadOnlyDir read_only(config_dir());
    if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    const std::string why = save_config(default_config()).error().message;
    apply_text(arguments, "-x");
    EXPECT_EQ(toasts().back(), "Could not save the settings: " + why);
    EXPECT_EQ(entry_text(arguments), "-x");
    EXPECT_EQ(load_config().launch_args, std::vector<std::string>{});
  }
  apply_text(row("Environment", "Add a variable: NAME=value"), "A=1");
  EXPECT_EQ(load_config().launch_args, std::vector<std::string>{"-x"});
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
