// What the Studio window costs with many or long FastFlags, and with a large
// paste, on a private Xvfb (the window tests' display settings: X11, the
// cairo renderer), without and with an accessibility bus. Each scenario runs
// in a child process of its own, with a test home whose config.json holds
// the flags, and reports wall times to the first frame painted after each
// step:
//   - "window": show_studio_window until the window's first frame (the
//     Studio page is the one shown);
//   - "open": making the Advanced page the visible one until a frame shows
//     the first flag's row, then scrolling the FastFlags list to its end
//     until a frame shows the last flag's row ("rows" and "end"), and the
//     CPU time from there until the window is idle ("cpu");
//   - "keys": with the last row focused, Home and then End, each until the
//     row it reaches has the focus on screen;
//   - "paste": for a paste scenario, "Paste JSON" with the flags on the
//     clipboard until the toast says they were added and a frame shows it;
//   - "add": typing one more flag into "Add a flag: Name=Value" until the
//     file holds it and a frame shows its row;
// for each step but the first, the longest turn of the main loop (the time
// from the end of one poll to the start of the next: work that kept the
// window from answering); and the child's peak resident memory.
//
// Goals, under either setting: with 5,000 flags the window's first frame
// within twice the time it takes with none; with 100,000 flags the first
// rows and the last one within a second each, at most a second of CPU time
// from opening until idle, and the peak memory within three times the
// window's with none; no turn longer than 100 ms while the page opens and
// scrolls to its end or takes Home and End with 100,000 flags, while it
// opens with 1,000 values of 10,000 characters, or while a paste of 20,000
// flags is read and stored.
//
//   studio_window_bench               every scenario, without and with the bus
//   studio_window_bench NAME...       those scenarios only: none, 5000,
//                                     100000, long, paste
//   --no-bus, --bus                   under that setting only
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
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
  std::string name;
  size_t flags = 0;         // FFlagBench0000000 and on, of every kind
  size_t value_length = 0;  // when set, every flag a text value this long
  size_t pasted = 0;        // when set, a paste of this many flags into a window with none
  int runs = 1;             // each step's best time is shown
};

Config config_for(const Scenario& scenario) {
  Config config = default_config();
  config.setup_done = true;
  for (size_t i = 0; i < scenario.flags; ++i) {
    const std::string name = fmt::format("FFlagBench{:07}", i);
    if (scenario.value_length) {
      config.flags[name] = std::string(scenario.value_length, static_cast<char>('a' + i % 26));
      continue;
    }
    switch (i % 3) {
      case 0: config.flags[name] = true; break;
      case 1: config.flags[name] = static_cast<int64_t>(i); break;
      default: config.flags[name] = fmt::format("value {}", i); break;
    }
  }
  return config;
}

// About 25 bytes a flag, as a JSON file's lines are. The names sort before
// the one the scenario adds last.
std::string paste_text(size_t count) {
  std::string text = "{\n";
  for (size_t i = 0; i < count; ++i) text += fmt::format("  \"FFlagBenchP{:06}\": {},\n", i, i);
  text += "  \"FFlagBenchPLast\": true\n}";
  return text;
}

// Whether a row titled `title` is on screen below `root`.
bool shown(GtkWidget* root, const std::string& title) {
  GtkWidget* label = find_label(root, title);
  return label && gtk_widget_get_mapped(label);
}

// Scrolls every scrolled window below `root` to its end.
void scroll_to_end(GtkWidget* root) {
  for (GtkWidget* w : find_all(root, [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); })) {
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w));
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
  }
}

// The row below `root` that shows `title`, as the keys reach it (the row
// takes the focus itself); null when none is made.
GtkWidget* row_showing(GtkWidget* root, const std::string& title) {
  GtkWidget* label = find_label(root, title);
  while (label && !gtk_widget_has_css_class(label, "header")) label = gtk_widget_get_parent(label);
  return label;
}

// Whether the focus is on the row showing `title`, on screen.
bool focused_on(GtkWidget* window, GtkWidget* root, const std::string& title) {
  GtkWidget* row = row_showing(root, title);
  return row && shown(root, title) && gtk_window_get_focus(GTK_WINDOW(window)) == row;
}

// One scenario in this process; prints "step value" lines.
int run_scenario(const Scenario& scenario) {
  gtk_init();
  adw_init();
  quillet::testing::ScopedEdition edition(Edition::Studio);
  quillet::testing::ScopedHome home;
  const Config config = config_for(scenario);
  if (!save_config(config)) return 1;
  TestApplication app;
  TurnWatch turns;

  auto start = Clock::now();
  quillet::ui::show_studio_window(app);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  report("window", until_next_frame(window, start));

  GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
  GtkWidget* page = view_stack_page(window, "advanced");
  GtkWidget* flags = find_group(page, "FastFlags");
  turns.reset();
  const double cpu_at_open = cpu_seconds();
  const auto opened = start = Clock::now();
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), "advanced");
  if (!config.flags.empty()) {
    const std::string& first = config.flags.begin()->first;
    const std::string& last = config.flags.rbegin()->first;
    iterate_until_done([&] { return shown(flags, first); }, start, "first row");
    report("rows", until_next_frame(window, start));
    start = Clock::now();
    iterate_until_done(
        [&] {
          scroll_to_end(flags);
          return shown(flags, last);
        },
        start, "last row");
    report("end", until_next_frame(window, start));
    report_turn("open", turns);
    report("cpu", cpu_until_idle(cpu_at_open, opened));

    // The keys from the last row to the first and back, with the list filled.
    turns.reset();
    start = Clock::now();
    if (!gtk_widget_grab_focus(row_showing(flags, last))) return 1;
    for (const auto& [key, to] : {std::pair{GDK_KEY_Home, first}, std::pair{GDK_KEY_End, last}}) {
      if (!type_key(GTK_WINDOW(window), key)) return 1;
      iterate_until_done([&] { return focused_on(window, flags, to); }, start, "row reached by key");
    }
    report("keys", until_next_frame(window, start));
    report_turn("keys", turns);
  } else {
    report("rows", until_next_frame(window, start));
    report_turn("open", turns);
    report("cpu", cpu_until_idle(cpu_at_open, opened));
  }

  if (scenario.pasted) {
    gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), paste_text(scenario.pasted).c_str());
    const std::string added = fmt::format("Added {} flags", scenario.pasted + 1);
    turns.reset();
    start = Clock::now();
    click(find_button(flags, "Paste JSON"));
    iterate_until_done(
        [&] {
          const auto toasts = toasts_below(window);
          return !toasts.empty() && toasts.back() == added;
        },
        start, "paste");
    report("paste", until_next_frame(window, start));
    report_turn("paste", turns);
  }

  turns.reset();
  start = Clock::now();
  apply_text(find_row(flags, "Add a flag: Name=Value"), "FFlagBenchZAdded=1");
  iterate_until_done(
      [&] {
        scroll_to_end(flags);
        return shown(flags, "FFlagBenchZAdded");
      },
      start, "added row");
  if (!load_config().flags.contains("FFlagBenchZAdded")) return 1;
  report("add", until_next_frame(window, start));
  report_turn("add", turns);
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
  std::printf("%-22s %10s %8s %8s %8s %8s %9s %8s %9s %9s %10s %9s %9s\n", "scenario", "window (s)", "rows (s)",
              "end (s)", "cpu (s)", "keys (s)", "paste (s)", "add (s)", "turn open", "turn keys", "turn paste",
              "turn add", "peak (MB)");
  std::vector<std::pair<Scenario, Figures>> results;
  for (const Scenario& scenario : scenarios) {
    const Figures figures = run_best_of(
        self, {std::to_string(scenario.flags), std::to_string(scenario.value_length), std::to_string(scenario.pasted)},
        scenario.runs);
    std::printf("%-22s %10s %8s %8s %8s %8s %9s %8s %9s %9s %10s %9s %9.0f%s\n", scenario.name.c_str(),
                cell(figures, "window", "{:.3f}").c_str(), cell(figures, "rows", "{:.3f}").c_str(),
                cell(figures, "end", "{:.3f}").c_str(), cell(figures, "cpu", "{:.3f}").c_str(),
                cell(figures, "keys", "{:.3f}").c_str(), cell(figures, "paste", "{:.3f}").c_str(),
                cell(figures, "add", "{:.3f}").c_str(), cell(figures, "open-turn", "{:.1f}").c_str(),
                cell(figures, "keys-turn", "{:.1f}").c_str(), cell(figures, "paste-turn", "{:.1f}").c_str(),
                cell(figures, "add-turn", "{:.1f}").c_str(), static_cast<double>(figures.peak_kb) / 1024,
                figures.ok ? "" : "  (did not finish)");
    std::fflush(stdout);
    results.emplace_back(scenario, figures);
  }

  auto find = [&](const std::function<bool(const Scenario&)>& match) -> const Figures* {
    for (const auto& [scenario, figures] : results)
      if (match(scenario)) return figures.ok ? &figures : nullptr;
    return nullptr;
  };
  const Figures* none = find([](const Scenario& s) { return s.flags == 0 && !s.pasted; });
  const Figures* many = find([](const Scenario& s) { return s.flags == 5000 && !s.value_length; });
  const Figures* most = find([](const Scenario& s) { return s.flags == 100000 && !s.value_length; });
  const Figures* long_values = find([](const Scenario& s) { return s.value_length > 0; });
  const Figures* paste = find([](const Scenario& s) { return s.pasted > 0; });
  bool met = true;
  for (const auto& [scenario, figures] : results) met &= goal(figures.ok, scenario.name + ": the run finished");
  if (none && many) {
    const double ratio = step(*many, "window") / step(*none, "window");
    met &= goal(ratio <= 2, fmt::format("first frame with 5,000 flags: {:.2f}x the one with none (at most 2x)", ratio));
  }
  if (most) {
    met &= goal(step(*most, "rows") <= 1,
                fmt::format("100,000 flags: first rows after {:.3f} s (at most 1 s)", step(*most, "rows")));
    met &= goal(step(*most, "end") <= 1,
                fmt::format("100,000 flags: the last row {:.3f} s after scrolling to the end (at most 1 s)",
                            step(*most, "end")));
    met &= goal(step(*most, "cpu") <= 1,
                fmt::format("100,000 flags: {:.3f} s of CPU time from opening the page until the window is idle "
                            "(at most 1 s)",
                            step(*most, "cpu")));
    if (none) {
      const double ratio = static_cast<double>(most->peak_kb) / static_cast<double>(none->peak_kb);
      met &= goal(ratio <= 3, fmt::format("100,000 flags: peak memory {:.2f}x the window's with none (at most 3x)",
                                          ratio));
    }
  }
  struct TurnGoal {
    const Figures* figures;
    const char* turn;
    const char* what;
  };
  for (const TurnGoal& g : {TurnGoal{most, "open-turn", "opening the page with 100,000 flags and scrolling to its end"},
                            TurnGoal{most, "keys-turn", "Home and End in 100,000 flags"},
                            TurnGoal{long_values, "open-turn", "opening the page with 1,000 values of 10,000 characters"},
                            TurnGoal{paste, "paste-turn", "a paste of 20,000 flags"}}) {
    if (!g.figures) continue;
    met &= goal(step(*g.figures, g.turn) <= 100,
                fmt::format("{}: longest turn {:.1f} ms (at most 100 ms)", g.what, step(*g.figures, g.turn)));
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") {
    Scenario scenario;
    scenario.flags = std::strtoull(argv[2], nullptr, 10);
    scenario.value_length = std::strtoull(argv[3], nullptr, 10);
    scenario.pasted = std::strtoull(argv[4], nullptr, 10);
    return run_scenario(scenario);
  }

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::vector<Bus> buses = bus_settings(arguments);
  const std::vector<std::pair<std::string, Scenario>> all = {
      {"none", {"none", 0, 0, 0, 3}},
      {"5000", {"5000 flags", 5000, 0, 0, 3}},
      {"100000", {"100000 flags", 100000, 0, 0, 1}},
      {"long", {"1000 values of 10000", 1000, 10000, 0, 1}},
      {"paste", {"paste of 20000 flags", 0, 0, 20000, 1}}};
  std::vector<Scenario> scenarios;
  for (const auto& [name, scenario] : all)
    if (arguments.empty() || std::ranges::find(arguments, name) != arguments.end()) scenarios.push_back(scenario);
  if (scenarios.empty()) {
    std::fprintf(stderr, "usage: studio_window_bench [--bus|--no-bus] [none|5000|100000|long|paste]...\n");
    return 2;
  }

  return run_under_each_bus(buses, [&](Bus bus) { return run_all(argv[0], scenarios, bus); });
}
