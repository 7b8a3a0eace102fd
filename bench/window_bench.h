#pragma once
// What the window benchmarks share: each scenario runs in a child process of
// the benchmark's own program ("--child" and the scenario's arguments),
// which prints one "step value" line per figure; the parent collects them
// with the child's peak resident memory. In the child, the steps end at the
// first frame painted after them.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/ui/display.h"
#include "ui/gtk.h"

namespace quillet::bench {

using Clock = std::chrono::steady_clock;

// A child that has not finished a step within this gives up.
inline constexpr auto kStepLimit = std::chrono::minutes(15);

// In the child: runs the main loop until `done` holds; a run past the limit
// ends the scenario, saying which `step` it was in.
inline void iterate_until_done(const std::function<bool()>& done, Clock::time_point start, const char* step) {
  while (!done()) {
    if (Clock::now() - start > kStepLimit) {
      std::printf("no %s within %lld minutes\n", step, static_cast<long long>(kStepLimit.count()));
      std::fflush(stdout);
      std::_Exit(2);
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

// In the child: runs the main loop until `widget`'s window has painted a
// frame after this call; the seconds since `start`.
inline double until_next_frame(GtkWidget* widget, Clock::time_point start) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) std::abort();
  bool painted = false;
  const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }),
                                             &painted);
  gtk_widget_queue_draw(widget);
  iterate_until_done([&] { return painted; }, start, "frame");
  g_signal_handler_disconnect(clock, id);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// In the child: prints one figure.
inline void report(const char* step, double value) {
  std::printf("%s %.3f\n", step, value);
  std::fflush(stdout);
}

// What one scenario's child reported.
struct Figures {
  std::vector<std::pair<std::string, double>> steps;
  long peak_kb = 0;
  bool ok = false;
};

// A step's figure; -1 when the run did not get there.
inline double step(const Figures& figures, const std::string& name) {
  for (const auto& [step_name, value] : figures.steps)
    if (step_name == name) return value;
  return -1;
}

// Runs `self --child arguments...` and collects what it printed; lines that
// are not figures are passed on, indented.
inline Figures run_child(const char* self, const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  std::vector<char*> argv{const_cast<char*>(self), const_cast<char*>("--child")};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execv(self, argv.data());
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
    char* rest = nullptr;
    const double value = blank == std::string::npos ? 0 : std::strtod(line.c_str() + blank + 1, &rest);
    if (rest && *rest == '\0') figures.steps.emplace_back(line.substr(0, blank), value);
    else std::printf("  %s\n", line.c_str());
  }
  return figures;
}

// Runs the child `runs` times: each step's best figure, the highest peak.
inline Figures run_best_of(const char* self, const std::vector<std::string>& arguments, int runs) {
  Figures figures = run_child(self, arguments);
  for (int run = 1; run < runs && figures.ok; ++run) {
    const Figures again = run_child(self, arguments);
    figures.ok = again.ok;
    figures.peak_kb = std::max(figures.peak_kb, again.peak_kb);
    for (auto& [name, value] : figures.steps) value = std::min(value, step(again, name));
  }
  return figures;
}

// Checks a goal, says how it went, and answers whether it was met.
inline bool goal(bool met, const std::string& text) {
  std::printf("%-6s %s\n", met ? "met" : "MISSED", text.c_str());
  return met;
}

// In the parent: a private Xvfb with the window tests' display settings
// (X11, the cairo renderer, no accessibility bus), for the children.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    testing::ui::use_private_display_settings();
    pid_ = testing::ui::start_private_display();
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  ~PrivateDisplay() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ >= 0; }

 private:
  pid_t pid_;
};

}  // namespace quillet::bench
