// What the player's main window costs with many per-game profiles, on a
// private Xvfb (the window tests' display settings: X11, the cairo renderer,
// no accessibility bus). Each scenario runs in a child process of its own,
// with a test home whose config.json holds the profiles, and reports wall
// times to the first frame painted after each step:
//   - "window": show_main_window until the window's first frame (the Play
//     page is the one shown);
//   - "profiles": making the Profiles page the visible one;
//   - "end": scrolling the profiles to the end;
//   - "remove": removing the first profile shown there with its button;
// and the child's peak resident memory. The window with 1,000 profiles must
// reach its first frame within 1.5 times the time it takes with none.
//
//   player_window_bench [PROFILES...]   (default: 0 and 1000, then 10000;
//                                        below 10,000 the best of three runs)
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

// One scenario in this process; prints "step seconds" lines.
int run_scenario(const Scenario& scenario) {
  gtk_init();
  adw_init();
  quillet::testing::ScopedEdition edition(Edition::Player);
  quillet::testing::ScopedHome home;
  quillet::testing::ScopedEnv no_tools("PATH", "/nonexistent");
  if (!save_config(config_for(scenario))) return 1;
  TestApplication app;

  auto start = Clock::now();
  quillet::ui::show_main_window(app);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  report("window", until_next_frame(window, start));

  GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
  start = Clock::now();
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), "profiles");
  report("profiles", until_next_frame(window, start));

  GtkWidget* page = view_stack_page(window, "profiles");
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

  if (scenario.profiles > 0) {
    GtkWidget* remove = first_remove_button(page);
    if (!remove) return 1;
    start = Clock::now();
    click(remove);
    report("remove", until_next_frame(window, start));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_scenario({std::strtoull(argv[2], nullptr, 10)});

  std::vector<Scenario> scenarios;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      const size_t profiles = std::strtoull(argv[i], nullptr, 10);
      scenarios.push_back({profiles, profiles < 10000 ? 3 : 1});
    }
  } else {
    scenarios = {{0, 3}, {1000, 3}, {10000, 1}};
  }

  const PrivateDisplay display;
  if (!display.started()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  std::printf("%-10s %10s %12s %10s %10s %10s\n", "profiles", "window (s)", "profiles (s)", "end (s)", "remove (s)",
              "peak (MB)");
  double window_without = -1, window_with_1000 = -1;
  for (const Scenario& scenario : scenarios) {
    std::fflush(stdout);
    const Figures figures = run_best_of(argv[0], {std::to_string(scenario.profiles)}, scenario.runs);
    std::printf("%-10zu %10.3f %12.3f %10.3f %10.3f %10.0f%s\n", scenario.profiles, step(figures, "window"),
                step(figures, "profiles"), step(figures, "end"), step(figures, "remove"),
                static_cast<double>(figures.peak_kb) / 1024, figures.ok ? "" : "  (did not finish)");
    if (scenario.profiles == 0) window_without = step(figures, "window");
    if (scenario.profiles == 1000) window_with_1000 = step(figures, "window");
  }
  if (window_without <= 0 || window_with_1000 <= 0) return 0;
  const double ratio = window_with_1000 / window_without;
  return goal(ratio <= 1.5, fmt::format("first frame with 1,000 profiles: {:.2f}x the one with none (at most 1.5x)",
                                        ratio))
             ? 0
             : 1;
}
