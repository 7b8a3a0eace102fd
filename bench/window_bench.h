#pragma once
// What the window benchmarks share: each scenario runs in a child process of
// the benchmark's own program ("--child" and the scenario's arguments),
// which prints one "step value" line per figure; the parent collects them
// with the child's peak resident memory. In the child, the steps end at the
// first frame painted after them.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/spawn.h"
#include "support/ui/display.h"
#include "ui/gtk.h"

namespace quillet::bench {

using Clock = std::chrono::steady_clock;

// A child that has not finished a step within this gives up.
inline constexpr auto kStepLimit = std::chrono::minutes(15);

// In the child: the CPU time (user and system) the process has used so far,
// in seconds.
inline double cpu_seconds() {
  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// In the child: the longest turn of the default main loop, from the moment
// its poll returns to the moment it prepares the next one. A source of the
// highest priority is prepared and checked first in every iteration, so its
// check marks the start of a turn's work and its prepare the end.
class TurnWatch {
 public:
  TurnWatch() {
    static GSourceFuncs funcs = {
        +[](GSource* source, gint* timeout) -> gboolean {
          reinterpret_cast<Source*>(source)->watch->prepared();
          *timeout = -1;
          return FALSE;
        },
        +[](GSource* source) -> gboolean {
          reinterpret_cast<Source*>(source)->watch->checked();
          return FALSE;
        },
        +[](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->watch = this;
    g_source_set_priority(source_, G_MININT / 2);
    g_source_attach(source_, nullptr);
  }
  TurnWatch(const TurnWatch&) = delete;
  TurnWatch& operator=(const TurnWatch&) = delete;
  ~TurnWatch() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  // Starts over; a turn under way counts from now.
  void reset() {
    longest_ = {};
    check_time_ = Clock::now();
  }
  // Counting the turn under way: the step that asks has just had its last
  // turn.
  double longest_ms() const {
    const Clock::duration current = in_turn_ ? Clock::now() - check_time_ : Clock::duration{};
    return std::chrono::duration<double, std::milli>(std::max(longest_, current)).count();
  }

 private:
  struct Source {
    GSource base;
    TurnWatch* watch;
  };
  void checked() {
    check_time_ = Clock::now();
    in_turn_ = true;
  }
  void prepared() {
    if (in_turn_) longest_ = std::max(longest_, Clock::now() - check_time_);
    in_turn_ = false;
  }

  GSource* source_;
  Clock::time_point check_time_;
  bool in_turn_ = false;
  Clock::duration longest_{};
};

// In the child: runs the main loop until `done` holds; a run past the limit
// ends the scenario, saying which `step` it was in. A main loop with nothing
// to do sleeps in its poll, so a timeout at the limit wakes it.
inline void iterate_until_done(const std::function<bool()>& done, Clock::time_point start, const char* step) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(start + kStepLimit - Clock::now());
  bool over = left.count() <= 0;
  GSource* limit = g_timeout_source_new(static_cast<guint>(std::max<long long>(left.count(), 0)));
  g_source_set_callback(
      limit,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over, nullptr);
  g_source_attach(limit, nullptr);
  while (!done()) {
    if (over || Clock::now() - start >= kStepLimit) {
      std::printf("no %s within %lld minutes\n", step, static_cast<long long>(kStepLimit.count()));
      std::fflush(stdout);
      std::_Exit(2);
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_destroy(limit);
  g_source_unref(limit);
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

// In the child: reports the longest turn of a step as "{step}-turn" and
// starts the watch over for the next one.
inline void report_turn(const std::string& step, TurnWatch& turns) {
  report((step + "-turn").c_str(), turns.longest_ms());
  turns.reset();
}

// In the child: runs the main loop until the window has nothing left to do
// (a quarter of a second in which the process used less than 5 ms of CPU
// time); the CPU seconds used from `cpu_start` until that quiet span began.
inline double cpu_until_idle(double cpu_start, Clock::time_point start) {
  for (;;) {
    const double before = cpu_seconds();
    bool over = false;
    const guint timeout = g_timeout_add(250, +[](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &over);
    iterate_until_done([&] { return over; }, start, "idle");
    (void)timeout;
    if (cpu_seconds() - before < 0.005) return before - cpu_start;
  }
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
  // Every step of the child ends within its limit and prints; a child that
  // prints nothing for longer than that is stuck inside a turn, and stopped.
  constexpr auto kSilenceLimit = kStepLimit + std::chrono::minutes(1);
  std::string text;
  char buffer[4096];
  for (;;) {
    struct pollfd ready = {out[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kSilenceLimit).count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      std::printf("  the child printed nothing for %lld minutes: stopped it\n",
                  static_cast<long long>(std::chrono::minutes(kSilenceLimit).count()));
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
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

// In the parent: an accessibility bus, as every GNOME session runs one, for
// the children started while the object lives: a private session bus
// (dbus-daemon) with at-spi-bus-launcher on it, which starts the
// accessibility bus and, when the first application asks, its registry.
// The children then use the toolkit's real accessibility backend instead of
// the tests' in-process one.
class AccessibilityBus {
 public:
  AccessibilityBus() {
    SpawnRequest daemon = command("dbus-daemon", {"--session", "--nofork", "--print-address"});
    daemon.in = Stdio::null();
    daemon.out = Stdio::pipe();
    daemon.err = Stdio::null();
    auto child = spawn(daemon);
    if (!child) return;
    daemon_ = child->pid;
    std::string address;
    char c;
    struct pollfd ready = {child->out_pipe.get(), POLLIN, 0};
    while (::poll(&ready, 1, 10000) > 0 && ::read(child->out_pipe.get(), &c, 1) == 1 && c != '\n') address += c;
    if (address.empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("GTK_A11Y");
    ::unsetenv("NO_AT_BRIDGE");
    SpawnRequest launcher = command("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    launcher.in = Stdio::null();
    launcher.out = Stdio::null();
    launcher.err = Stdio::null();
    auto started = spawn(launcher);
    if (!started) return;
    launcher_ = started->pid;
    // Until the launcher owns its name on the bus.
    for (int i = 0; i < 100 && !owned(); ++i) ::usleep(50000);
    started_ = owned();
  }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;
  ~AccessibilityBus() {
    for (pid_t pid : {launcher_, daemon_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    testing::ui::use_private_display_settings();
  }
  bool started() const { return started_; }

 private:
  static bool owned() {
    auto answer = run_captured(command("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                                     "string:org.a11y.Bus"}));
    return answer && answer->out.find("boolean true") != std::string::npos;
  }

  pid_t daemon_ = -1;
  pid_t launcher_ = -1;
  bool started_ = false;
};

// The accessibility settings a benchmark's scenarios run under.
enum class Bus { None, Running };

inline const char* bus_name(Bus bus) { return bus == Bus::None ? "no accessibility bus" : "accessibility bus"; }

// The settings a benchmark's command line asks for: "--no-bus" or "--bus"
// among the arguments (removed from them) runs only that one; otherwise
// both, without the bus first.
inline std::vector<Bus> bus_settings(std::vector<std::string>& arguments) {
  std::vector<Bus> settings;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it == "--no-bus" || *it == "--bus") {
      settings.push_back(*it == "--bus" ? Bus::Running : Bus::None);
      it = arguments.erase(it);
    } else {
      ++it;
    }
  }
  if (settings.empty()) settings = {Bus::None, Bus::Running};
  return settings;
}

// Starts a private display, then runs `run_all` under each of `buses`,
// starting an accessibility bus for those that want one; the exit status:
// 0 when every run met its goals, 1 when one did not or a server could not
// start.
inline int run_under_each_bus(const std::vector<Bus>& buses, const std::function<bool(Bus)>& run_all) {
  const PrivateDisplay display;
  if (!display.started()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  bool met = true;
  for (const Bus bus : buses) {
    if (bus == Bus::None) {
      met &= run_all(bus);
      continue;
    }
    const AccessibilityBus running;
    if (!running.started()) {
      std::fprintf(stderr, "could not start an accessibility bus\n");
      return 1;
    }
    met &= run_all(bus);
  }
  return met ? 0 : 1;
}

}  // namespace quillet::bench
