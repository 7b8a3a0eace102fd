// What the windows cost when the texts from outside are long or made of
// what the toolkit lays out badly, on a private Xvfb (the window tests'
// display settings: X11, the cairo renderer), without and with an
// accessibility bus. Each window runs in a child process of its own, in a
// test home where the same text is everywhere: config.json's Wexmoor path,
// Discord application ID, a FastFlag's name and value, two environment
// variables (one a player's launch refuses, naming it), the launch
// arguments, and a profile's name; the installed build's version;
// the names of two runners of Pommel; and Roblox's version answer, whose
// download fails naming it. The texts (the columns):
//   10,000      one word of 10,000 characters
//   1 MB        one word of 1 MB
//   tabs        500 tabs
//   tab runs    ten runs of 49 tabs, each before a letter
//   tab words   100 words of one letter and a tab
//   tabs 5,000  5,000 letters, each before a tab
//   breaks      10,800 characters: letters between "\r", "\r\n", U+2028
//               and U+2029
//   3 bytes     10,000 characters of three bytes (U+FFFD)
//   marks       one letter with 9,999 marks (U+0301)
//   lines       "WEXMOOR_" and 150 line breaks
//   all breaks  160 lines of one letter, ended by "\v", "\f", U+0085, "\r",
//               U+2028, U+2029, "\r\n" and "\n" in turn
//
// The steps, each done in a turn of the main loop as a user's click is:
//   player        "open" (the window, on its Play page), "settings",
//                 "profiles", the profile's row opened ("row"), a
//                 runner chosen ("runner"), the path emptied ("path"),
//                 "play" (the page), "launch" (Play, until the failure
//                 that names the variable shows)
//   studio        "open", "settings", "advanced" (until both lists show a
//                 row), "runner", "studio" (the page), "update" (Update,
//                 until the failed download's message shows), "launch"
//                 ("Open Roblox Studio", until the runner chosen, which
//                 cannot run, fails it)
//   setup,        "open" (the welcome page), then every page with Next,
//   setup-studio  with "runner" on the Wexmoor page and "download" (the
//                 Roblox page's, until it fails) on the Roblox page
//   launch        "open" (the window a link opens; its config.json's path
//                 is empty, so that the launch gets as far as the refused
//                 variable), "failure" (until its message shows)
// For each step, the longest turn of the main loop from its start until the
// window is idle again (work that kept the window from answering), the best
// of five runs. Before its steps, each child opens and closes the same
// window with ordinary texts, so that the costs of a process's first window
// (the toolkit's stylesheet, icons and fonts) are not counted as the long
// texts'. Goal, for every text and under either setting: no turn longer
// than 100 ms.
//
//   long_text_bench                 every window, without and with the bus
//   long_text_bench WINDOW...       those only: player, studio, setup,
//                                   setup-studio, launch
//   --no-bus, --bus                 under that setting only
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
#include "launch/worker.h"
#include "provision/installed.h"
#include "support/lib/roblox_services.h"
#include "support/test_env.h"
#include "support/ui/harness.h"
#include "support/ui/outside_texts.h"
#include "support/ui/pages.h"
#include "support/ui/setup_driver.h"
#include "support/ui/world.h"
#include "ui/boxed_list_expander.h"
#include "ui/outside_text.h"
#include "ui/windows.h"
#include "window_bench.h"

using namespace quillet;
using namespace quillet::testing::ui;
using namespace quillet::bench;

namespace {

const std::vector<std::string> kWindows = {"player", "studio", "setup", "setup-studio", "launch"};
// The texts of the long text sweep, named for the table's columns.
const std::vector<OutsideText> kTexts = {
    {"10,000", "x", 10000},
    {"1 MB", "x", size_t{1} << 20},
    {"tabs", "\t", 500},
    {"tab runs", std::string(49, '\t') + "x", 10},
    {"tab words", "x\t ", 100},
    {"tabs 5,000", "x\t", 5000},
    {"breaks", "a\rb\r\nc\u2028d\u2029", 1200},
    {"3 bytes", "\uFFFD", 10000},
    {"marks", "\u0301", 9999, "e"},
    {"lines", "\n", 150, "WEXMOOR_"},
    {"all breaks", "a\vb\fc\u0085d\re\u2028f\u2029g\r\nh\n", 20},
};
// Each step's best of this many runs: the machine may be busy with more.
constexpr int kRuns = 5;

// The home of one window's child: a launch world with the word everywhere.
struct LongHome {
  LongHome(const std::string& word, bool empty_path) {
    set_flatpak_info_path_for_testing(world.home / "no-flatpak-info");
    Config& config = world.config;
    config.wexmoor = empty_path ? "" : "/" + word;
    config.discord.app_id = word;
    config.flags[word] = word;
    config.extra_env[word] = word;
    // Placed, not assigned: GCC 12 misreads that assignment at -O3.
    config.extra_env.emplace("DYLD_" + word, "1");
    config.launch_args = {word};
    config.profiles = {Profile{.place_id = 1818, .name = word, .flags = {}}};
    world.save();
    if (!write_installed_build(Build{word, kWorldUpload})) std::abort();
    add_pommel_runner(world.home.home(), "runner", word, false);
    add_pommel_runner(world.home.home(), "runner", word, true);
    const nlohmann::json answer = {{"version", word}, {"clientVersionUpload", word}};
    roblox.server.route(is_studio() ? "/v2/client-version/MacStudio" : "/v2/client-version/MacPlayer",
                        quillet::testing::HttpReply::json(answer.dump()));
  }
  ~LongHome() { set_flatpak_info_path_for_testing({}); }

  LaunchWorld world;
  quillet::testing::ScopedEnv no_tools{"PATH", "/nonexistent"};
  quillet::testing::RobloxServices roblox{world.home.home()};
};

// Runs `action` in a turn of the main loop, as a click's handler runs, then
// the loop until `done` holds, a frame of `window()` has been painted and
// the process is idle; reports the longest turn from the action on.
void run_step(const std::string& name, TurnWatch& turns, const std::function<void()>& action,
              const std::function<bool()>& done, const std::function<GtkWidget*()>& window) {
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  bool acted = false;
  std::function<void()> call = [&] {
    if (action) action();
    acted = true;
  };
  turns.reset();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  iterate_until_done([&] { return acted && done(); }, start, name.c_str());
  until_next_frame(window(), start);
  cpu_until_idle(cpu_start, start);
  report_turn(name, turns);
}

// Whether `page` is on screen.
bool on_screen(GtkWidget* page) { return page && gtk_widget_get_mapped(page) && gtk_widget_get_height(page) > 0; }

GtkWidget* label_of_class(GtkWidget* root, const char* style) {
  return find(root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, style); });
}

// A main window's steps: `page` shows a page of its view stack.
struct MainSteps {
  TestApplication& app;
  TurnWatch& turns;

  GtkWidget* window() const { return GTK_WIDGET(windows_of(app).front()); }
  GtkWidget* page(const char* name) const { return view_stack_page(window(), name); }
  void open(const std::function<void()>& show) {
    run_step("open", turns, show, [&] { return !windows_of(app).empty() && gtk_widget_get_mapped(window()); },
             [&] { return window(); });
  }
  void show(const char* name, const std::function<bool()>& shown = {}) {
    run_step(
        name, turns,
        [&] {
          adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(find_of_type(window(), ADW_TYPE_VIEW_STACK)), name);
        },
        [&] { return on_screen(page(name)) && (!shown || shown()); }, [&] { return window(); });
  }
  // `action`, until the window shows one toast more.
  void until_toast(const char* name, const std::function<void()>& action) {
    const size_t before = toasts_below(window()).size();
    run_step(name, turns, action, [&] { return toasts_below(window()).size() > before; }, [&] { return window(); });
  }
};

int run_player(TestApplication& app, TurnWatch& turns) {
  MainSteps steps{app, turns};
  steps.open([&] { quillet::ui::show_main_window(app); });
  steps.show("settings");
  steps.show("profiles");
  GtkWidget* profile = find(steps.page("profiles"), quillet::ui::is_boxed_list_expander);
  run_step(
      "row", turns, [&] { quillet::ui::boxed_list_expander_set_expanded(profile, true, true); },
      [&] {
        GtkWidget* quality = find_row(profile, "Graphics quality");
        return quality && gtk_widget_get_mapped(quality);
      },
      [&] { return steps.window(); });
  steps.until_toast("runner", [&] { select(find_row(steps.page("settings"), "Wexmoor from Pommel"), 1); });
  steps.until_toast("path", [&] {
    apply_text(find_row(steps.page("settings"), "Wexmoor binary (blank: Quillet's own, then PATH)"), "");
  });
  steps.show("play");
  GtkWidget* play = find_button(steps.page("play"), "Play");
  GtkWidget* status = label_of_class(steps.page("play"), "dim-label");
  // Until the launch has ended, whichever way: it is refused for the
  // variable the home's settings name.
  run_step("launch", turns, [&] { click(play); }, [&] { return sensitive(play); }, [&] { return steps.window(); });
  if (!label_text(status).starts_with("the extra environment variable")) {
    std::printf("the launch ended otherwise: %s\n", quillet::ui::shown_text(label_text(status)).c_str());
    return 2;
  }
  return 0;
}

int run_studio(TestApplication& app, TurnWatch& turns, const std::string& word) {
  MainSteps steps{app, turns};
  steps.open([&] { quillet::ui::show_studio_window(app); });
  steps.show("settings");
  steps.show("advanced", [&] {
    // Both lists have made the rows in view.
    for (const char* group : {"FastFlags", "Environment"})
      if (!find(find_group(steps.page("advanced"), group), [&](GtkWidget* w) {
            return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && quillet::ui::outside_text_of(w) == word;
          }))
        return false;
    return true;
  });
  steps.until_toast("runner", [&] { select(find_row(steps.page("settings"), "Wexmoor from Pommel"), 1); });
  steps.show("studio");
  GtkWidget* update = find_button(steps.page("studio"), "Update");
  GtkWidget* status = label_of_class(steps.page("studio"), "dim-label");
  run_step(
      "update", turns, [&] { click(update); },
      [&] { return sensitive(update) && label_text(status).starts_with("could not"); },
      [&] { return steps.window(); });
  GtkWidget* open = find_button(steps.page("studio"), "Open Roblox Studio");
  run_step("launch", turns, [&] { click(open); }, [&] { return sensitive(open); }, [&] { return steps.window(); });
  if (!label_text(status).starts_with("could not run Wexmoor")) {
    std::printf("the launch ended otherwise: %s\n", quillet::ui::shown_text(label_text(status)).c_str());
    return 2;
  }
  return 0;
}

int run_setup(TestApplication& app, TurnWatch& turns) {
  SetupDriver s{nullptr};
  auto window = [&] { return s.root(); };
  auto shows = [&](const std::string& name) { return s.page() == name && on_screen(s.page_widget(name.c_str())); };
  run_step(
      "open", turns, [&] { quillet::ui::build_setup_assistant(app); },
      [&] {
        if (windows_of(app).empty()) return false;
        s.window = windows_of(app).front();
        return gtk_widget_get_mapped(s.root()) && shows("welcome");
      },
      window);
  const std::vector<std::string> pages =
      is_studio() ? std::vector<std::string>{"wexmoor", "roblox", "desktop"}
                  : std::vector<std::string>{"wexmoor", "roblox", "discord", "region", "advanced", "desktop"};
  for (const std::string& name : pages) {
    run_step(name, turns, [&] { click(s.next()); }, [&] { return shows(name); }, window);
    GtkWidget* page = s.page_widget(name.c_str());
    if (name == "wexmoor") {
      run_step(
          "runner", turns,
          [&] { adw_combo_row_set_selected(ADW_COMBO_ROW(find_row(page, "Wexmoor from Pommel")), 1); },
          [&] {
            return find(page, [](GtkWidget* w) { return GTK_IS_LABEL(w) && label_text(w).starts_with("Using "); });
          },
          window);
    }
    if (name == "roblox") {
      GtkWidget* download = find(page, [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "suggested-action");
      });
      // Below the page's text, which has the same style.
      GtkWidget* label = find_all(page, [](GtkWidget* w) {
                           return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "dim-label");
                         }).back();
      run_step(
          "download", turns, [&] { click(download); },
          [&] { return sensitive(download) && label_text(label).starts_with("could not"); }, window);
    }
  }
  return 0;
}

int run_launch(TestApplication& app, TurnWatch& turns) {
  auto window = [&] { return GTK_WIDGET(windows_of(app).front()); };
  run_step(
      "open", turns,
      [&] { quillet::ui::show_launch_window(app, "roblox-player:1+launchmode:play+placeId:1818", false); },
      [&] { return !windows_of(app).empty() && gtk_widget_get_mapped(window()); }, window);
  run_step(
      "failure", turns, nullptr,
      [&] { return label_text(label_of_class(window(), "title-3")) == "Roblox could not start"; }, window);
  return 0;
}

// Opens the window once in a home of ordinary texts and closes it, so that
// the costs of a process's first window (the toolkit's stylesheet, icons
// and fonts, the same with any text) are paid before the steps. The same
// application: a second one of the same name would not register while an
// accessibility bus runs.
void warm_up(const std::string& name, TestApplication& app) {
  LaunchWorld world;
  set_flatpak_info_path_for_testing(world.home / "no-flatpak-info");
  const quillet::testing::ScopedEnv no_tools("PATH", "/nonexistent");
  // A launch of the bench's own, which never ends: the window only.
  auto [sender, receiver] = make_channel<LaunchEvent>();
  if (name == "player") quillet::ui::show_main_window(app);
  else if (name == "studio") quillet::ui::show_studio_window(app);
  else if (name == "launch") quillet::ui::follow_launch_in_window(app, std::move(receiver), false);
  else quillet::ui::build_setup_assistant(app);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  iterate_until_done([&] { return gtk_widget_get_mapped(window); }, Clock::now(), "warm-up window");
  until_next_frame(window, Clock::now());
  gtk_window_destroy(GTK_WINDOW(window));
  iterate_until_done([&] { return windows_of(app).empty(); }, Clock::now(), "warm-up window's end");
  set_flatpak_info_path_for_testing({});
}

int run_window(const std::string& name, const OutsideText& text) {
  gtk_init();
  adw_init();
  const bool studio = name == "studio" || name == "setup-studio";
  quillet::testing::ScopedEdition edition(studio ? Edition::Studio : Edition::Player);
  TestApplication app;
  warm_up(name, app);
  const std::string word = text.text();
  LongHome home(word, name == "launch");
  TurnWatch turns;
  if (name == "player") return run_player(app, turns);
  if (name == "studio") return run_studio(app, turns, word);
  if (name == "launch") return run_launch(app, turns);
  return run_setup(app, turns);
}

// Runs every window's children under one accessibility setting, prints
// their table and checks the goals; answers whether every goal was met.
bool run_all(const char* self, const std::vector<std::string>& windows, Bus bus) {
  std::printf("\n%s\n", bus_name(bus));
  std::printf("%-13s %-10s", "window", "step");
  for (const OutsideText& text : kTexts) std::printf(" %10s", text.name);
  std::printf("   (the longest turn, ms)\n");
  struct Worst {
    double ms = 0;
    std::string where;
  };
  std::vector<Worst> worst(kTexts.size());
  bool met = true;
  for (const std::string& window : windows) {
    std::vector<Figures> figures;
    for (size_t i = 0; i < kTexts.size(); ++i)
      figures.push_back(run_best_of(self, {window, std::to_string(i)}, kRuns));
    // The steps in the order the fullest run reported them.
    const Figures& fullest = *std::max_element(figures.begin(), figures.end(), [](const Figures& a, const Figures& b) {
      return a.steps.size() < b.steps.size();
    });
    for (const auto& [name, value] : fullest.steps) {
      const std::string shown = name.substr(0, name.size() - std::string_view("-turn").size());
      std::printf("%-13s %-10s", window.c_str(), shown.c_str());
      for (size_t i = 0; i < kTexts.size(); ++i) {
        const double ms = step(figures[i], name);
        std::printf(" %10s", ms < 0 ? "-" : fmt::format("{:.1f}", ms).c_str());
        if (ms > worst[i].ms) worst[i] = {ms, window + " " + shown};
      }
      std::printf("\n");
    }
    for (size_t i = 0; i < kTexts.size(); ++i)
      if (!figures[i].ok) met &= goal(false, fmt::format("{}, {}: the run finished", window, kTexts[i].name));
    std::fflush(stdout);
  }
  for (size_t i = 0; i < kTexts.size(); ++i)
    met &= goal(worst[i].ms <= 100, fmt::format("{}: longest turn {:.1f} ms, {} (at most 100 ms)", kTexts[i].name,
                                                worst[i].ms, worst[i].where));
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child")
    return run_window(argv[2], kTexts.at(std::strtoull(argv[3], nullptr, 10)));

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::vector<Bus> buses = bus_settings(arguments);
  std::vector<std::string> windows;
  for (const std::string& window : kWindows)
    if (arguments.empty() || std::ranges::find(arguments, window) != arguments.end()) windows.push_back(window);
  for (const std::string& argument : arguments) {
    if (std::ranges::find(kWindows, argument) == kWindows.end()) {
      std::fprintf(stderr, "usage: long_text_bench [--bus|--no-bus] [player|studio|setup|setup-studio|launch]...\n");
      return 2;
    }
  }

  return run_under_each_bus(buses, [&](Bus bus) { return run_all(argv[0], windows, bus); });
}
