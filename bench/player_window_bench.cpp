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
// memory. With the bus, a screen reader's stand-in on another thread asks
// the window for its accessible's children every 200 ms, from opening the
// page until the End key's row has the focus: the longest it waited for an
// answer ("reader").
//
// The profiles' names are short ("Benchmark game {n}"), or long: about 505
// characters of ordinary words, two of 199 characters, a shorter one and a
// number, which the rows show whole and wrapped up to 500 characters, and
// cut short on one line beyond.
//
// Goals, under either setting: the window with 1,000 profiles reaches its
// first frame within 1.5 times the time it takes with none, and with 1,000
// profiles, of either kind of name, no turn takes longer than 100 ms, nor
// does the reader wait longer.
//
//   player_window_bench [PROFILES[:long]...]   (default: 0, 1000, 1000:long,
//                                               then 10000; below 10,000
//                                               the best of three runs)
//   --no-bus, --bus                            under that setting only
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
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

enum class Names { Short, Long };

struct Scenario {
  size_t profiles = 0;
  Names names = Names::Short;
  int runs = 1;  // each step's best time is shown
};

// "1000" or "1000:long".
std::string argument_of(const Scenario& scenario) {
  return fmt::format("{}{}", scenario.profiles, scenario.names == Names::Long ? ":long" : "");
}

Scenario scenario_of(const std::string& argument) {
  Scenario scenario;
  scenario.profiles = std::strtoull(argument.c_str(), nullptr, 10);
  if (argument.ends_with(":long")) scenario.names = Names::Long;
  scenario.runs = scenario.profiles < 10000 ? 3 : 1;
  return scenario;
}

// A word of `length` lower-case letters, different for each `seed`: the
// letters of an ordinary word, without a break anywhere.
std::string word(size_t seed, size_t length) {
  static constexpr std::string_view kLetters = "etaoinshrdlucmfwypvbgkqjxz";
  std::string out;
  uint64_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    out += kLetters[(state >> 33) % 13 + ((state >> 20) % 4 == 0 ? 13 : 0)];
  }
  return out;
}

// About 505 characters, 494 to 514: two words of 199 characters, a
// shorter one and the place ID. A third of them are at most 500
// characters, which a row shows whole, wrapped; the others it cuts short.
std::string long_name(uint64_t place_id) {
  const size_t shorter = 86 + place_id % 21;
  return fmt::format("{} {} {} {}", word(place_id, 199), word(place_id + 7, 199), word(place_id + 13, shorter),
                     place_id);
}

// Profiles of every kind: named or not, with and without their own
// quality, frame cap and FastFlags.
Config config_for(const Scenario& scenario) {
  Config config = default_config();
  config.setup_done = true;
  for (size_t i = 0; i < scenario.profiles; ++i) {
    Profile profile;
    profile.place_id = 1000000 + i;
    if (scenario.names == Names::Long) profile.name = long_name(profile.place_id);
    else profile.name = i % 5 == 0 ? fmt::format("Place {}", profile.place_id) : fmt::format("Benchmark game {}", i);
    profile.quality = static_cast<uint8_t>(i % 11);
    profile.frame_cap = i % 2 ? 60 : 0;
    if (i % 3 == 1)
      for (const FlagPreset& preset : FLAG_PRESETS)
        if (preset.fast_value) profile.flags[std::string(preset.name)] = *preset.fast_value;
    config.profiles.push_back(std::move(profile));
  }
  return config;
}

// A screen reader's stand-in, when the process has an accessibility bus:
// on a thread of its own, over connections of its own, it asks this
// process's accessible root for its children every 200 ms, as a reader
// asks about what it is to say, and keeps the longest it waited for an
// answer. The main loop answers, so the wait is as long as the turn the
// question arrives in. Without a bus it does nothing.
class Reader {
 public:
  Reader() {
    if (std::getenv("GTK_A11Y")) return;  // the tests' in-process backend
    thread_ = std::thread([this] { run(); });
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Whether it is running; until it has found this process on the bus
  // (the window must have been shown), the main loop runs.
  bool ready(Clock::time_point start) {
    if (!thread_.joinable()) return false;
    iterate_until_done([&] { return found_ || failed_; }, start, "reader");
    return found_;
  }
  // Starts over; a question under way counts from now.
  void reset() {
    const std::lock_guard lock(mutex_);
    longest_ = {};
    if (asking_) asked_ = Clock::now();
  }
  double longest_ms() {
    const std::lock_guard lock(mutex_);
    const Clock::duration current = asking_ ? Clock::now() - asked_ : Clock::duration{};
    return std::chrono::duration<double, std::milli>(std::max(longest_, current)).count();
  }

 private:
  static GDBusConnection* connect(const char* address) {
    return g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  static GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                        const char* method, GVariant* arguments, const char* reply) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
  }

  // The bus name and path of this process's accessible root, once the
  // registry lists it (the registry is asked again every 50 ms); empty if
  // it does not within ten seconds, or when the reader is stopped.
  std::pair<std::string, std::string> find_self(GDBusConnection* a11y) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (GVariant* apps = call(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))")) {
        GVariantIter* iter = nullptr;
        g_variant_get(apps, "(a(so))", &iter);
        const char *name = nullptr, *path = nullptr;
        std::pair<std::string, std::string> found;
        while (found.first.empty() && g_variant_iter_loop(iter, "(&s&o)", &name, &path)) {
          GVariant* pid = call(a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
          guint32 value = 0;
          if (pid) g_variant_get(pid, "(u)", &value);
          if (pid) g_variant_unref(pid);
          if (value == static_cast<guint32>(::getpid())) found = {name, path};
        }
        g_variant_iter_free(iter);
        g_variant_unref(apps);
        if (!found.first.empty()) return found;
      }
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_; })) break;
    }
    return {};
  }

  void run() {
    gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* session = session_address ? connect(session_address) : nullptr;
    g_free(session_address);
    GVariant* address = session ? call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                       nullptr, "(s)")
                                : nullptr;
    GDBusConnection* a11y = nullptr;
    if (address) {
      const char* text = nullptr;
      g_variant_get(address, "(&s)", &text);
      a11y = connect(text);
      g_variant_unref(address);
    }
    const auto [name, path] = a11y ? find_self(a11y) : std::pair<std::string, std::string>{};
    found_ = !name.empty();
    failed_ = !found_;
    std::unique_lock lock(mutex_);
    while (found_ && !stopping_) {
      asking_ = true;
      asked_ = Clock::now();
      lock.unlock();
      GVariant* children = call(a11y, name.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetChildren",
                                nullptr, "(a(so))");
      if (children) g_variant_unref(children);
      lock.lock();
      asking_ = false;
      longest_ = std::max(longest_, Clock::now() - asked_);
      wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_; });
    }
    lock.unlock();
    if (a11y) g_object_unref(a11y);
    if (session) g_object_unref(session);
  }

  std::thread thread_;
  std::atomic<bool> found_ = false, failed_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;          // guarded by mutex_
  bool asking_ = false;            // guarded by mutex_
  Clock::time_point asked_{};      // guarded by mutex_
  Clock::duration longest_{};      // guarded by mutex_
};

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
  Reader reader;
  const bool reading = reader.ready(Clock::now());
  const double cpu_at_open = cpu_seconds();
  const auto opened = start = Clock::now();
  turns.reset();
  reader.reset();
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
    if (reading) report("reader", reader.longest_ms());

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
  std::printf("%-14s %10s %12s %8s %8s %8s %8s %8s %13s %9s %9s %12s %11s %9s\n", "profiles", "window (s)",
              "profiles (s)", "end (s)", "cpu (s)", "home (s)", "End (s)", "remove (s)", "turn profiles", "turn end",
              "turn home", "turn End key", "reader (ms)", "peak (MB)");
  bool met = true;
  double window_without = -1, window_with_1000 = -1;
  for (const Scenario& scenario : scenarios) {
    std::fflush(stdout);
    const Figures figures = run_best_of(self, {argument_of(scenario)}, scenario.runs);
    std::printf("%-14s %10s %12s %8s %8s %8s %8s %10s %13s %9s %9s %12s %11s %9.0f%s\n", argument_of(scenario).c_str(),
                cell(figures, "window", "{:.3f}").c_str(), cell(figures, "profiles", "{:.3f}").c_str(),
                cell(figures, "end", "{:.3f}").c_str(), cell(figures, "cpu", "{:.3f}").c_str(),
                cell(figures, "home", "{:.3f}").c_str(), cell(figures, "end-key", "{:.3f}").c_str(),
                cell(figures, "remove", "{:.3f}").c_str(), cell(figures, "profiles-turn", "{:.1f}").c_str(),
                cell(figures, "end-turn", "{:.1f}").c_str(), cell(figures, "home-turn", "{:.1f}").c_str(),
                cell(figures, "end-key-turn", "{:.1f}").c_str(), cell(figures, "reader", "{:.1f}").c_str(),
                static_cast<double>(figures.peak_kb) / 1024,
                figures.ok ? "" : "  (did not finish)");
    met &= figures.ok;
    if (scenario.profiles == 0) window_without = step(figures, "window");
    if (scenario.profiles != 1000) continue;
    const char* names = scenario.names == Names::Long ? "with long names" : "";
    if (scenario.names == Names::Short) window_with_1000 = step(figures, "window");
    for (const auto& [turn, what] : {std::pair{"profiles-turn", "opening the page"},
                                     std::pair{"end-turn", "scrolling to the end"},
                                     std::pair{"home-turn", "Home"}, std::pair{"end-key-turn", "End"}})
      met &= goal(step(figures, turn) <= 100, fmt::format("1,000 profiles{}{}, {}: longest turn {:.1f} ms (at most "
                                                          "100 ms)",
                                                          *names ? " " : "", names, what, step(figures, turn)));
    if (bus == Bus::Running)
      met &= goal(step(figures, "reader") >= 0 && step(figures, "reader") <= 100,
                  fmt::format("1,000 profiles{}{}: a screen reader waited {:.1f} ms at most (at most 100 ms)",
                              *names ? " " : "", names, step(figures, "reader")));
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
  if (argc == 3 && std::string(argv[1]) == "--child") return run_scenario(scenario_of(argv[2]));

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::vector<Bus> buses = bus_settings(arguments);
  if (arguments.empty()) arguments = {"0", "1000", "1000:long", "10000"};
  std::vector<Scenario> scenarios;
  for (const std::string& argument : arguments) scenarios.push_back(scenario_of(argument));

  return run_under_each_bus(buses, [&](Bus bus) { return run_all(argv[0], scenarios, bus); });
}
