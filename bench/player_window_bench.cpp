// What the player's main window costs with many per-game profiles, on a
// private Xvfb (the window tests' display settings: X11, the cairo
// renderer), without and with an accessibility bus. Each scenario runs in a
// child process of its own, with a test home whose config.json holds the
// profiles, and reports wall times to the first frame painted after each
// step:
//   - "window": show_main_window until the window's first frame (the Play
//     page is the one shown);
//   - "profiles": making the Profiles page the visible one, until a frame
//     shows the first profile's row;
//   - "end": scrolling the profiles to the end; then the CPU time from
//     opening the page until the window is idle ("cpu");
//   - "home" and "End": with the last row focused, the Home key and then
//     the End key, each until the row it reaches has the focus on screen;
//   - "remove": removing the first profile shown there with its button;
// the longest turn of the main loop in each of the page's steps but the last
// (work that kept the window from answering), and the child's peak resident
// memory. Goals, under either setting: the window with 1,000 profiles
// reaches its first frame within 1.5 times the time it takes with none, and
// no turn takes longer than 100 ms with 1,000 profiles.
//
//   player_window_bench [PROFILES...]   (default: 0 and 1000, then 10000;
//                                        below 10,000 the best of three runs)
//   --no-bus, --bus                     under that setting only
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "base/fast_flags.h"
#include "support/test_env.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "ui/windows.h"
#include "window_bench.h"

using namespace quillet;
using namespace quillet::testing::ui;
using namespace quillet::bench;

namespace {

struct Scenario {
  size_t profiles = 0;
  int runs = 1;  // each step's best time is shown
};

// Profiles of every kind: named or not, with and without their own
// quality, frame cap and FastFlags.
Config config_for(const Scenario& scenario) {
  Config config = default_config();
  config.setup_done = true;
  for (size_t i = 0; i < scenario.profiles; ++i) {
    Profile profile;
    profile.place_id = 1000000 + i;
    profile.name = i % 5 == 0 ? fmt::format("Place {}", profile.place_id) : fmt::format("Benchmark game {}", i);
    profile.quality = static_cast<uint8_t>(i % 11);
    profile.frame_cap = i % 2 ? 60 : 0;
    if (i % 3 == 1)
      for (const FlagPreset& preset : FLAG_PRESETS)
        if (preset.fast_value) profile.flags[std::string(preset.name)] = *preset.fast_value;
    config.profiles.push_back(std::move(profile));
  }
  return config;
}

GtkWidget* first_remove_button(GtkWidget* page) {
  return find(page, [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_widget_get_mapped(w) &&
           g_strcmp0(gtk_widget_get_tooltip_text(w), "Remove this profile") == 0;
  });
}

// The label "Place {id}" of a profile's row, once the list has made it.
GtkWidget* place_label(GtkWidget* page, uint64_t place_id) { return find_label(page, fmt::format("Place {}", place_id)); }

// Whether the keyboard focus is in the row of `place_id`, on screen.
bool focus_in_row_of(GtkWidget* window, GtkWidget* page, uint64_t place_id) {
  GtkWidget* label = place_label(page, place_id);
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (!label || !focus || !gtk_widget_get_mapped(label)) return false;
  // The row is the list's child that holds the label.
  GtkWidget* row = label;
  while (row && !GTK_IS_GRID_VIEW(gtk_widget_get_parent(row))) row = gtk_widget_get_parent(row);
  return row && (focus == row || gtk_widget_is_ancestor(focus, row));
}

// Gives the keyboard focus to the row of `place_id`: to the first widget of
// it that takes the focus.
bool focus_row_of(GtkWidget* page, uint64_t place_id) {
  for (GtkWidget* w = place_label(page, place_id); w && !GTK_IS_GRID_VIEW(w); w = gtk_widget_get_parent(w))
    if (gtk_widget_get_focusable(w) && gtk_widget_grab_focus(w)) return true;
  return false;
}

// One scenario in this process; prints "step value" lines.
int run_scenario(const Scenario& scenario) {
  gtk_init();
  adw_init();
  quillet::testing::ScopedEdition edition(Edition::Player);
  quillet::testing::ScopedHome home;
  quillet::testing::ScopedEnv no_tools("PATH", "/nonexistent");
  const Config config = config_for(scenario);
  if (!save_config(config)) return 1;
  TestApplication app;
  TurnWatch turns;

  auto start = Clock::now();
  quillet::ui::show_main_window(app);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  report("window", until_next_frame(window, start));

  GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
  GtkWidget* page = view_stack_page(window, "profiles");
  const double cpu_at_open = cpu_seconds();
  const auto opened = start = Clock::now();
  turns.reset();
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), "profiles");
  if (!config.profiles.empty()) {
    const uint64_t first = config.profiles.front().place_id;
    iterate_until_done(
        [&] {
          GtkWidget* label = place_label(page, first);
          return label && gtk_widget_get_mapped(label);
        },
        start, "first row");
  }
  report("profiles", until_next_frame(window, start));
  report_turn("profiles", turns);

  GtkWidget* scrolled = find_of_type(page, GTK_TYPE_SCROLLED_WINDOW);
  if (!scrolled) return 1;
  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  start = Clock::now();
  // The list may learn its full height only as it shows its rows: scroll
  // until the end stays the end.
  for (int frame = 0; frame < 100; ++frame) {
    const double end = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
    if (frame > 0 && gtk_adjustment_get_value(scroll) >= end) break;
    gtk_adjustment_set_value(scroll, end);
    until_next_frame(window, start);
  }
  report("end", std::chrono::duration<double>(Clock::now() - start).count());
  report_turn("end", turns);
  report("cpu", cpu_until_idle(cpu_at_open, opened));

  if (!config.profiles.empty()) {
    // Home and End, from the last row.
    const uint64_t first = config.profiles.front().place_id, last = config.profiles.back().place_id;
    turns.reset();
    start = Clock::now();
    if (!focus_row_of(page, last)) return 1;
    for (const auto& [key, place] : {std::pair{GDK_KEY_Home, first}, std::pair{GDK_KEY_End, last}}) {
      if (!type_key(GTK_WINDOW(window), key)) return 1;
      iterate_until_done([&] { return focus_in_row_of(window, page, place); }, start, "row reached by key");
      report(key == GDK_KEY_Home ? "home" : "end-key", until_next_frame(window, start));
      report_turn(key == GDK_KEY_Home ? "home" : "end-key", turns);
      start = Clock::now();
    }

    GtkWidget* remove = first_remove_button(page);
    if (!remove) return 1;
    start = Clock::now();
    click(remove);
    report("remove", until_next_frame(window, start));
  }
  return 0;
}

std::string cell(const Figures& figures, const char* name, const char* format) {
  const double value = step(figures, name);
  return value < 0 ? std::string("-") : fmt::format(fmt::runtime(format), value);
}

// Runs the scenarios under one accessibility setting, prints their table
// and checks the goals; answers whether every goal was met.
bool run_all(const char* self, const std::vector<Scenario>& scenarios, Bus bus) {
  std::printf("\n%s\n", bus_name(bus));
  std::printf("%-9s %10s %12s %8s %8s %8s %8s %8s %13s %9s %9s %12s %9s\n", "profiles", "window (s)", "profiles (s)",
              "end (s)", "cpu (s)", "home (s)", "End (s)", "remove (s)", "turn profiles", "turn end", "turn home",
              "turn End key", "peak (MB)");
  bool met = true;
  double window_without = -1, window_with_1000 = -1;
  for (const Scenario& scenario : scenarios) {
    std::fflush(stdout);
    const Figures figures = run_best_of(self, {std::to_string(scenario.profiles)}, scenario.runs);
    std::printf("%-9zu %10s %12s %8s %8s %8s %8s %10s %13s %9s %9s %12s %9.0f%s\n", scenario.profiles,
                cell(figures, "window", "{:.3f}").c_str(), cell(figures, "profiles", "{:.3f}").c_str(),
                cell(figures, "end", "{:.3f}").c_str(), cell(figures, "cpu", "{:.3f}").c_str(),
                cell(figures, "home", "{:.3f}").c_str(), cell(figures, "end-key", "{:.3f}").c_str(),
                cell(figures, "remove", "{:.3f}").c_str(), cell(figures, "profiles-turn", "{:.1f}").c_str(),
                cell(figures, "end-turn", "{:.1f}").c_str(), cell(figures, "home-turn", "{:.1f}").c_str(),
                cell(figures, "end-key-turn", "{:.1f}").c_str(), static_cast<double>(figures.peak_kb) / 1024,
                figures.ok ? "" : "  (did not finish)");
    met &= figures.ok;
    if (scenario.profiles == 0) window_without = step(figures, "window");
    if (scenario.profiles != 1000) continue;
    window_with_1000 = step(figures, "window");
    for (const auto& [turn, what] : {std::pair{"profiles-turn", "opening the page"},
                                     std::pair{"end-turn", "scrolling to the end"},
                                     std::pair{"home-turn", "Home"}, std::pair{"end-key-turn", "End"}})
      met &= goal(step(figures, turn) <= 100, fmt::format("1,000 profiles, {}: longest turn {:.1f} ms (at most 100 ms)",
                                                          what, step(figures, turn)));
  }
  if (window_without > 0 && window_with_1000 > 0) {
    const double ratio = window_with_1000 / window_without;
    met &= goal(ratio <= 1.5,
                fmt::format("first frame with 1,000 profiles: {:.2f}x the one with none (at most 1.5x)", ratio));
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_scenario({std::strtoull(argv[2], nullptr, 10)});

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::vector<Bus> buses = bus_settings(arguments);
  std::vector<Scenario> scenarios;
  for (const std::string& argument : arguments) {
    const size_t profiles = std::strtoull(argument.c_str(), nullptr, 10);
    scenarios.push_back({profiles, profiles < 10000 ? 3 : 1});
  }
  if (scenarios.empty()) scenarios = {{0, 3}, {1000, 3}, {10000, 1}};

  return run_under_each_bus(buses, [&](Bus bus) { return run_all(argv[0], scenarios, bus); });
}
