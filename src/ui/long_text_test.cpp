// Every window with texts from outside that no window shows whole (one
// unbroken word of 10,000 characters, and of 1 MB; runs of tabs, which the
// toolkit cannot break; line breaks of every kind, and many short lines;
// characters of three bytes; a letter with thousands of marks) in
// config.json's fields, the installed build's version, the names of
// Pommel's runners and the errors that quote them. Each window is opened
// and each of its pages shown as a user would, and nothing in it shows
// more of the text than a text cut short shows, or wraps it
// (long_text_faults), or asks for more width or more height than the same
// window with ordinary texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
#include "provision/installed.h"
#include "support/lib/roblox_services.h"
#include "support/ui/harness.h"
#include "support/ui/outside_texts.h"
#include "support/ui/pages.h"
#include "support/ui/setup_driver.h"
#include "support/ui/setup_home.h"
#include "support/ui/world.h"
#include "ui/boxed_list_expander.h"
#include "ui/outside_text.h"
#include "ui/widgets.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::ScopedEdition;

// Short words, as many as leave a message that quotes them ordinary: it
// wraps onto many lines.
std::string ordinary_words() {
  std::string words;
  for (int i = 0; i < 70; ++i) words += "word ";
  return words;
}

// First the ordinary texts, which every window shows as they are, and
// whose sizes the others are held to: a window asks for as much width with
// either, and may be as tall as the longer makes it, since an ordinary
// text is shown whole. Then texts that no window shows whole, and one more
// that every window does.
const std::vector<OutsideText>& sweep_texts() {
  static const std::vector<OutsideText> texts = {
      {"an ordinary word", "x", 20},
      {"ordinary words", "x", 20, ordinary_words()},
      {"a word of 10,000 characters", "x", 10000},
      {"a word of 1 MB", "x", size_t{1} << 20},
      // Of ordinary length, but the toolkit cannot end a line inside a run
      // of tabs: a wrapping label would ask for the width of the run.
      {"500 tabs", "\t", 500},
      {"runs of 49 tabs between letters", std::string(49, '\t') + "x", 10},
      // Tabs between words, which the toolkit measures wrongly in a
      // wrapping label.
      {"tabs between words", "x\t ", 100},
      // More tabs than an edit field holds, which the toolkit places at a
      // cost that grows with the tabs before each.
      {"5,000 tabs between letters", "x\t", 5000},
      // Clusters as long as an ordinary text holds, wide ones (the
      // toolkit draws a space and the Hangul jamo after it as one).
      {"long clusters in an ordinary text", "\u1100\u1100\u1100\u1100\u1100\u1100\u1100\u1100\u1100\u1100\u1100 ", 16},
      // Every line break the toolkit starts a line at, between letters.
      {"line breaks", "a\rb\r\nc\u2028d\u2029", 1200},
      // A path ("/" first) one character longer than an edit field holds,
      // whose last character has three bytes.
      {"characters of three bytes", "\uFFFD", 10000},
      {"a letter with 9,999 marks", "\u0301", 9999, "e"},
      // Of ordinary length, but of many lines: a label would be as tall
      // as they are many.
      {"150 line breaks", "\n", 150, "WEXMOOR_"},
      {"short lines ended by every line break", "a\vb\fc\u0085d\re\u2028f\u2029g\r\nh\n", 20},
  };
  return texts;
}

using Faults = std::vector<std::string>;

// The ordinary texts at the start of sweep_texts().
constexpr ptrdiff_t kOrdinaryTexts = 2;

// The width and the height a window asks for at a place of its walk.
struct Size {
  int width, height;
};

// The places a window's walk stops at, checked against the same places of
// the same walk with the ordinary texts, which run first: what
// long_text_faults finds, and the width and the height the window asks for
// (the largest either ordinary text gives).
class Sweep {
 public:
  Sweep(const OutsideText& text, std::map<std::string, Size>& ordinary_sizes)
      : text_(text), sizes_(ordinary_sizes), ordinary_(&text - sweep_texts().data() < kOrdinaryTexts) {}

  void check(GtkWidget* window, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(long_text_faults(window, text_.unit), Faults{});
    const Size size{minimum_width(window), minimum_height(window)};
    if (ordinary_) {
      Size& largest = sizes_.try_emplace(where, size).first->second;
      largest = {std::max(largest.width, size.width), std::max(largest.height, size.height)};
    } else {
      ASSERT_TRUE(sizes_.contains(where)) << "the ordinary texts' walk did not stop here";
      EXPECT_LE(size.width, sizes_[where].width) << "the window asks for more width than with ordinary texts";
      EXPECT_LE(size.height, sizes_[where].height) << "the window asks for more height than with ordinary texts";
    }
  }

 private:
  const OutsideText& text_;
  std::map<std::string, Size>& sizes_;
  const bool ordinary_;
};

// The long text (the "word") in every text of config.json that a window
// shows, a profile's name included. The second variable is one a player's
// launch refuses, naming it.
void put_word_in(Config& config, const std::string& word) {
  config.wexmoor = "/" + word;
  config.discord.app_id = word;
  config.flags[word] = word;
  config.extra_env[word] = word;
  config.extra_env["DYLD_" + word] = "1";
  config.launch_args = {word};
  config.profiles = {Profile{.place_id = 1818, .name = word, .flags = {}}};
}

// The word as the installed build's version, of the build `upload`.
void name_installed_build(const std::string& word, const std::string& upload) {
  ASSERT_OK(write_installed_build(Build{word, upload}));
}

// Roblox's version answer names a build whose version and upload are the
// word: no server has it, and its download fails naming the address, which
// the upload names.
void answer_with_word(testing::RobloxServices& roblox, Edition edition, const std::string& word) {
  const nlohmann::json answer = {{"version", word}, {"clientVersionUpload", word}};
  roblox.server.route(edition == Edition::Studio ? "/v2/client-version/MacStudio" : "/v2/client-version/MacPlayer",
                      testing::HttpReply::json(answer.dump()));
}

// A runner of Pommel's own install and one of its Flatpak, both named the word.
void add_runners_named(const Path& home, const std::string& word) {
  add_pommel_runner(home, "runner", word, false);
  add_pommel_runner(home, "runner", word, true);
}

// Shows the page and waits until it is on screen.
void show_page(GtkWidget* stack, const char* name) {
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), name);
  GtkWidget* page = adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack), name);
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(page) && gtk_widget_get_height(page) > 0; }));
}

// The first label below `root` with the style class `style`.
GtkWidget* label_of_class(GtkWidget* root, const char* style) {
  return find(root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, style); });
}

// Whether a label below `root` on screen shows `whole` (cut short or not).
bool shows_whole(GtkWidget* root, const std::string& whole) {
  return find(root, [&](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && outside_text_of(w) == whole;
  });
}

// Opens the combo row's list, as a click would, and waits until its entries
// are on screen; then closes it again. What the open list shows, the walk
// `check` sees.
void open_combo_list(GtkWidget* row, const std::function<void()>& check) {
  adw_action_row_activate(ADW_ACTION_ROW(row));
  GtkWidget* popover = find_of_type(row, GTK_TYPE_POPOVER);
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(iterate_until([&] {
    return gtk_widget_get_mapped(popover) && find(popover, [](GtkWidget* w) {
             return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && gtk_widget_get_width(w) > 0;
           });
  }));
  check();
  gtk_popover_popdown(GTK_POPOVER(popover));
  ASSERT_TRUE(iterate_until([&] { return !gtk_widget_get_mapped(popover); }));
}

struct NoFlatpak {
  explicit NoFlatpak(const Path& home) { set_flatpak_info_path_for_testing(home / "no-flatpak-info"); }
  ~NoFlatpak() { set_flatpak_info_path_for_testing({}); }
};

// A main window's home, outside a Flatpak and with the desktop's tools: the
// word in config.json, as the installed build's version and as the names
// of Pommel's runners.
struct WordHome {
  explicit WordHome(const std::string& word) {
    put_word_in(world.config, word);
    world.save();
    name_installed_build(word, kWorldUpload);
    add_runners_named(world.home.home(), word);
  }

  LaunchWorld world;
  const NoFlatpak no_flatpak{world.home.home()};
  const DesktopTools tools;
};

// Each way a widget can show too much of a long text is found, in a window
// of its own, and a label that shows it cut short is not.
TEST(LongTexts, TheSweepFindsWhatShowsTooMuch) {
  const std::string word(10001, 'x');
  auto entry_holding = [](const std::string& text) {
    return [text] {
      GtkWidget* entry = gtk_entry_new();
      gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
      return entry;
    };
  };
  struct Case {
    const char* name;
    std::string unit;  // what the long text repeats
    std::function<GtkWidget*()> make;
    Faults faults;  // each line's beginning
  };
  const Case cases[] = {
      {"a label cut short", "x",
       [&] {
         GtkWidget* label = make_wrapping_label("");
         set_outside_text(label, word);
         return label;
       },
       {}},
      {"a label showing it whole", "x", [&] { return make_label(word); },
       {"the label GtkLabel shows 10001 characters", "the screen-reader name of GtkLabel shows 10001 characters"}},
      {"a wrapping label showing it cut short", "x", [&] { return make_wrapping_label(shown_text(word)); },
       {"the label GtkLabel wraps a text cut short"}},
      {"a label showing a line at each of the toolkit's line breaks", "\r",
       [] { return make_label("a\rb\r\nc\u2028d\u2029e\nf"); }, {"the label GtkLabel shows 6 lines"}},
      {"an edit field holding it whole", "x", entry_holding(word), {"the edit field GtkText holds 10001 characters"}},
      {"an edit field holding characters of three bytes", "\uFFFD",
       entry_holding("/" + OutsideText{"", "\uFFFD", 10000}.text()), {"the edit field GtkText holds 10001 characters"}},
      {"an edit field holding a letter with 9,999 marks", "\u0301",
       entry_holding(OutsideText{"", "\u0301", 9999, "e"}.text()),
       {"the edit field GtkText holds 10000 characters as one"}},
      {"an edit field holding tabs between letters", "x\t", entry_holding(OutsideText{"", "x\t", 5000}.text()),
       {"the edit field GtkText holds 5000 tabs"}},
      {"a button named and described by it", "x",
       [&] {
         GtkWidget* button = make_button("Copy");
         gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, word.c_str(),
                                        GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, word.c_str(), -1);
         return button;
       },
       {"the screen-reader name of GtkButton shows 10001 characters",
        "the screen-reader description of GtkButton shows 10001 characters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), c.make());
    gtk_window_present(GTK_WINDOW(window));
    const Faults faults = long_text_faults(window, c.unit);
    ASSERT_EQ(faults.size(), c.faults.size()) << fmt::format("{}", fmt::join(faults, "\n"));
    for (size_t i = 0; i < faults.size(); ++i) EXPECT_TRUE(faults[i].starts_with(c.faults[i])) << faults[i];
    gtk_window_destroy(GTK_WINDOW(window));
  }
}

// The player's window: Play, Settings and Profiles as they open, the
// profile's row opened, a runner chosen, and a launch that fails naming a
// variable of config.json.
TEST(LongTexts, ThePlayerWindowShowsThemCutShort) {
  std::map<std::string, Size> sizes;
  for (const OutsideText& text : sweep_texts()) {
    SCOPED_TRACE(text.name);
    const std::string word = text.text();
    const WordHome home(word);
    Sweep sweep(text, sizes);

    MainWindow w;
    GtkWidget* window = GTK_WIDGET(w.window());
    GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
    for (const char* page : {"play", "settings", "profiles"}) {
      SCOPED_TRACE(page);
      show_page(stack, page);
      sweep.check(window, page);
    }
    GtkWidget* profile = find(w.profiles(), is_boxed_list_expander);
    ASSERT_TRUE(profile);
    ASSERT_TRUE(click_with_pointer(boxed_list_expander_header(profile)));
    ASSERT_TRUE(iterate_until([&] {
      GtkWidget* quality = find_row(profile, "Graphics quality");
      return quality && gtk_widget_get_mapped(quality);
    }));
    sweep.check(window, "the profile's row opened");

    // A runner from the list, then Quillet's own Wexmoor, which a launch
    // can start.
    open_combo_list(row(w.settings(), "Wexmoor from Pommel"), [&] { sweep.check(window, "the runners' list"); });
    select(row(w.settings(), "Wexmoor from Pommel"), 1);
    apply_text(row(w.settings(), "Wexmoor binary (blank: Quillet's own, then PATH)"), "");
    sweep.check(window, "a runner chosen");

    show_page(stack, "play");
    GtkWidget* play = find_button(w.page("play"), "Play");
    GtkWidget* status = label_of_class(w.page("play"), "dim-label");
    click(play);
    ASSERT_TRUE(iterate_until([&] { return sensitive(play) && !label_text(status).empty(); }));
    EXPECT_TRUE(label_text(status).starts_with("the extra environment variable DYLD_")) << label_text(status);
    sweep.check(window, "the launch failed");
  }
}

// The Studio window: Studio, Settings and Advanced as they open, a paste of
// flags that fails naming one, a runner chosen, and an update whose
// download fails naming the address made of Roblox's answer.
TEST(LongTexts, TheStudioWindowShowsThemCutShort) {
  ScopedEdition edition(Edition::Studio);
  std::map<std::string, Size> sizes;
  for (const OutsideText& text : sweep_texts()) {
    SCOPED_TRACE(text.name);
    const std::string word = text.text();
    const WordHome home(word);
    Sweep sweep(text, sizes);
    testing::RobloxServices roblox(home.world.home.home());
    answer_with_word(roblox, Edition::Studio, word);

    TestApplication app;
    show_studio_window(app);
    GtkWidget* window = GTK_WIDGET(windows_of(app).front());
    GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
    for (const char* page : {"studio", "settings", "advanced"}) {
      SCOPED_TRACE(page);
      show_page(stack, page);
      if (page == std::string_view("advanced")) {
        // The lists make their rows once shown.
        GtkWidget* advanced = view_stack_page(window, "advanced");
        for (const char* group : {"FastFlags", "Environment"})
          ASSERT_TRUE(iterate_until([&] { return shows_whole(find_group(advanced, group), word); })) << group;
      }
      sweep.check(window, page);
    }

    // A paste of flags whose message names one of them, on the Advanced
    // page, the window's first toast (the next waits while it shows).
    gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()),
                           ("{" + nlohmann::json(word).dump() + ": " + std::string(126, '[') +
                            std::string(126, ']') + "}")
                               .c_str());
    click(find_button(view_stack_page(window, "advanced"), "Paste JSON"));
    ASSERT_TRUE(iterate_until([&] {
      // The overlay's own widget for the toast it shows.
      GtkWidget* toast =
          find(window, [](GtkWidget* w) { return g_strcmp0(G_OBJECT_TYPE_NAME(w), "AdwToastWidget") == 0; });
      return toast && gtk_widget_get_mapped(toast);
    }));
    EXPECT_TRUE(toasts_below(window).back().starts_with("Clipboard: the value of ")) << toasts_below(window).back();
    sweep.check(window, "a paste refused");

    // A runner from the list.
    GtkWidget* runners = row(view_stack_page(window, "settings"), "Wexmoor from Pommel");
    show_page(stack, "settings");
    open_combo_list(runners, [&] { sweep.check(window, "the runners' list"); });
    select(runners, 2);
    sweep.check(window, "a runner chosen");

    show_page(stack, "studio");
    GtkWidget* studio = view_stack_page(window, "studio");
    GtkWidget* update = find_button(studio, "Update");
    GtkWidget* status = label_of_class(studio, "dim-label");
    click(update);
    ASSERT_TRUE(iterate_until([&] { return sensitive(update); }));
    EXPECT_TRUE(label_text(status).starts_with("could not download Roblox Studio (http")) << label_text(status);
    sweep.check(window, "the update failed");
  }
}

// The edition's setup assistant, page by page with Next: a runner chosen on
// the Wexmoor page, and a download of Roblox that fails naming the address
// made of Roblox's answer.
void sweep_setup_assistant(Edition kind) {
  ScopedEdition edition(kind);
  std::map<std::string, Size> sizes;
  for (const OutsideText& text : sweep_texts()) {
    SCOPED_TRACE(text.name);
    const std::string word = text.text();
    Sweep sweep(text, sizes);
    SetupHome home;
    Config config = default_config();
    put_word_in(config, word);
    ASSERT_OK(save_config(config));
    testing::write_text(client_executable_path("version-long"), "client");
    name_installed_build(word, "version-long");
    home.add_runner("runner", word);
    home.add_runner("runner", word, true);
    testing::RobloxServices roblox(home.home.home());
    answer_with_word(roblox, kind, word);

    TestApplication app;
    build_setup_assistant(app);
    SetupDriver s{windows_of(app).front()};
    ASSERT_TRUE(s.walk([&](const std::string& name, GtkWidget* page) {
      SCOPED_TRACE(name);
      sweep.check(s.root(), name);
      if (name == "wexmoor") {
        GtkWidget* runners = find_row(page, "Wexmoor from Pommel");
        open_combo_list(runners, [&] { sweep.check(s.root(), "the runners' list"); });
        adw_combo_row_set_selected(ADW_COMBO_ROW(runners), 1);
        sweep.check(s.root(), "a runner chosen");
      }
      if (name == "roblox") {
        GtkWidget* download = find(page, [](GtkWidget* w) {
          return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "suggested-action");
        });
        // Below the page's text, which has the same style.
        GtkWidget* label = find_all(page, [](GtkWidget* w) {
                             return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "dim-label");
                           }).back();
        click(download);
        ASSERT_TRUE(iterate_until([&] { return sensitive(download); }));
        EXPECT_TRUE(label_text(label).starts_with("could not download ")) << label_text(label);
        sweep.check(s.root(), "the download failed");
      }
    }));
  }
}

TEST(LongTexts, ThePlayersSetupAssistantShowsThemCutShort) { sweep_setup_assistant(Edition::Player); }

TEST(LongTexts, StudiosSetupAssistantShowsThemCutShort) { sweep_setup_assistant(Edition::Studio); }

// The launch window that a link opens, when the launch fails naming a
// variable of config.json.
TEST(LongTexts, TheLaunchWindowShowsTheFailureCutShort) {
  std::map<std::string, Size> sizes;
  for (const OutsideText& text : sweep_texts()) {
    SCOPED_TRACE(text.name);
    const std::string word = text.text();
    Sweep sweep(text, sizes);
    LaunchWorld world;
    put_word_in(world.config, word);
    world.config.wexmoor.clear();  // Quillet's own, which a launch can start
    world.save();
    name_installed_build(word, kWorldUpload);

    TestApplication app;
    show_launch_window(app, "roblox-player:1+launchmode:play+placeId:1818", false);
    GtkWidget* window = GTK_WIDGET(windows_of(app).front());
    GtkWidget* title = label_of_class(window, "title-3");
    ASSERT_TRUE(iterate_until([&] { return label_text(title) == "Roblox could not start"; }));
    EXPECT_TRUE(label_text(label_of_class(window, "dim-label")).starts_with("the extra environment variable DYLD_"));
    sweep.check(window, "the launch failed");
  }
}

}  // namespace
}  // namespace quillet::ui
