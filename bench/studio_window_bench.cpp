// What the Studio window costs with many or long FastFlags, on a private
// Xvfb (the window tests' display settings: X11, the cairo renderer, no
// accessibility bus). Each scenario runs in a child process of its own, with
// a test home whose config.json holds the flags, and reports wall times to
// the first frame painted after each step:
//   - "window": show_studio_window until the window's first frame (the
//     Studio page is the one shown);
//   - "advanced": making the Advanced page the visible one;
//   - "filled": from then until the FastFlags group shows every flag's row;
//   - "add": typing one more flag into "Add a flag: Name=Value";
//   - "remove": removing that flag with its row's button;
// and the child's peak resident memory. The window with 5,000 flags must
// reach its first frame within twice the time it takes with none.
//
//   studio_window_bench [FLAGS...]     (default: 0 and 5000, 100000, then one
//                                       10,000- and one 20,000-character value;
//                                       below 100,000 flags the best of three runs)
//   studio_window_bench --long LENGTH  (one flag whose value is that long)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
#include "support/test_env.h"
#include "support/ui/display.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "ui/windows.h"

using namespace quillet;
using namespace quillet::testing::ui;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kLimit = std::chrono::minutes(15);

struct Scenario {
  size_t flags = 0;       // FFlagBench0000000 and on, of every kind
  size_t long_value = 0;  // or one flag whose text value is this long
  int runs = 1;           // each step's best time is shown
};

Config config_for(const Scenario& scenario) {
  Config config = default_config();
  config.setup_done = true;
  for (size_t i = 0; i < scenario.flags; ++i) {
    const std::string name = fmt::format("FFlagBench{:07}", i);
    switch (i % 3) {
      case 0: config.flags[name] = true; break;
      case 1: config.flags[name] = static_cast<int64_t>(i); break;
      default: config.flags[name] = fmt::format("value {}", i); break;
    }
  }
  if (scenario.long_value) config.flags["FStringLong"] = std::string(scenario.long_value, 'x');
  return config;
}

// Runs the main loop until `widget`'s window has painted a frame after this
// call; the seconds since `start`. A run past the limit ends the scenario.
double until_next_frame(GtkWidget* widget, Clock::time_point start) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) std::abort();
  bool painted = false;
  const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }),
                                             &painted);
  gtk_widget_queue_draw(widget);
  while (!painted) {
    if (Clock::now() - start > kLimit) {
      std::printf("no frame within %lld minutes\n", static_cast<long long>(kLimit.count()));
      std::fflush(stdout);
      std::_Exit(2);
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_signal_handler_disconnect(clock, id);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One scenario in this process; prints "step seconds" lines.
int run_scenario(const Scenario& scenario) {
  gtk_init();
  adw_init();
  quillet::testing::ScopedEdition edition(Edition::Studio);
  quillet::testing::ScopedHome home;
  if (!save_config(config_for(scenario))) return 1;
  TestApplication app;

  auto start = Clock::now();
  quillet::ui::show_studio_window(app);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  std::printf("window %.3f\n", until_next_frame(window, start));

  GtkWidget* stack = find_of_type(window, ADW_TYPE_VIEW_STACK);
  start = Clock::now();
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), "advanced");
  std::printf("advanced %.3f\n", until_next_frame(window, start));

  GtkWidget* page = view_stack_page(window, "advanced");
  GtkWidget* flags = find_group(page, "FastFlags");
  // The rows stand in key order after the add row: the last flag's row is
  // the list's last.
  const Config config = config_for(scenario);
  GtkWidget* list = gtk_widget_get_parent(find_row(flags, "Add a flag: Name=Value"));
  auto last_title = [&] {
    GtkWidget* last = gtk_widget_get_last_child(list);
    return ADW_IS_ACTION_ROW(last) ? quillet::ui::text_of(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(last)))
                                   : std::string();
  };
  while (!config.flags.empty() && last_title() != config.flags.rbegin()->first) {
    if (Clock::now() - start > kLimit) return 2;
    g_main_context_iteration(nullptr, TRUE);
  }
  std::printf("filled %.3f\n", until_next_frame(window, start));

  start = Clock::now();
  apply_text(find_row(flags, "Add a flag: Name=Value"), "FFlagBenchAdded=1");
  std::printf("add %.3f\n", until_next_frame(window, start));

  GtkWidget* added = find_row(flags, "FFlagBenchAdded");
  if (!added) return 1;
  start = Clock::now();
  click(find_of_type(added, GTK_TYPE_BUTTON));
  std::printf("remove %.3f\n", until_next_frame(window, start));
  std::fflush(stdout);
  return 0;
}

struct Figures {
  std::vector<std::pair<std::string, double>> steps;
  long peak_kb = 0;
  bool ok = false;
};

// Runs one scenario in a child process and collects what it printed.
Figures run_child(const char* self, const Scenario& scenario) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const std::string flags = std::to_string(scenario.flags), length = std::to_string(scenario.long_value);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(self, self, "--child", flags.c_str(), length.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Figures figures;
  figures.peak_kb = usage.ru_maxrss;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    char* rest = nullptr;
    const double seconds = std::strtod(line.c_str() + blank + 1, &rest);
    if (rest && *rest == '\0') figures.steps.emplace_back(line.substr(0, blank), seconds);
    else std::printf("  %s\n", line.c_str());
  }
  return figures;
}

double step(const Figures& figures, const std::string& name) {
  for (const auto& [step_name, seconds] : figures.steps)
    if (step_name == name) return seconds;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child")
    return run_scenario({std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10)});

  std::vector<Scenario> scenarios;
  if (argc == 3 && std::string(argv[1]) == "--long") {
    scenarios.push_back({0, std::strtoull(argv[2], nullptr, 10)});
  } else if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      const size_t flags = std::strtoull(argv[i], nullptr, 10);
      scenarios.push_back({flags, 0, flags < 100000 ? 3 : 1});
    }
  } else {
    scenarios = {{0, 0, 3}, {5000, 0, 3}, {100000, 0, 1}, {0, 10000, 1}, {0, 20000, 1}};
  }

  use_private_display_settings();
  const pid_t xvfb = start_private_display();
  if (xvfb < 0) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  std::printf("%-26s %10s %12s %10s %10s %10s %10s\n", "flags", "window (s)", "advanced (s)", "filled (s)",
              "add (s)", "remove (s)", "peak (MB)");
  double window_without_flags = -1, window_with_5000 = -1;
  for (const Scenario& scenario : scenarios) {
    const std::string name = scenario.long_value ? fmt::format("one value of {} characters", scenario.long_value)
                                                 : fmt::format("{}", scenario.flags);
    std::fflush(stdout);
    Figures figures = run_child(argv[0], scenario);
    for (int run = 1; run < scenario.runs && figures.ok; ++run) {
      const Figures again = run_child(argv[0], scenario);
      figures.ok = again.ok;
      figures.peak_kb = std::max(figures.peak_kb, again.peak_kb);
      for (auto& [name, seconds] : figures.steps) seconds = std::min(seconds, step(again, name));
    }
    std::printf("%-26s %10.3f %12.3f %10.3f %10.3f %10.3f %10.0f%s\n", name.c_str(), step(figures, "window"),
                step(figures, "advanced"), step(figures, "filled"), step(figures, "add"), step(figures, "remove"),
                static_cast<double>(figures.peak_kb) / 1024, figures.ok ? "" : "  (did not finish)");
    if (!scenario.long_value && scenario.flags == 0) window_without_flags = step(figures, "window");
    if (!scenario.long_value && scenario.flags == 5000) window_with_5000 = step(figures, "window");
  }
  int status = 0;
  if (window_without_flags > 0 && window_with_5000 > 0) {
    const double ratio = window_with_5000 / window_without_flags;
    std::printf("first frame with 5,000 flags: %.2fx the one with none (goal: at most 2x)\n", ratio);
    if (ratio > 2) status = 1;
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  return status;
}
