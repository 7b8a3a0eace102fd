#pragma once
// The launch worker: one detached thread per launch that prepares, starts and
// follows the client and reports to the window that started it over a
// channel of LaunchEvent. The window-shown watcher runs on a thread of its own
// with its own sending end, so the channel closes once both have ended.
//
// Order on the channel: Progress*, then Failed (preparation failed); or
// Progress*, Notice*, Failed (start failed); or Progress*, Notice*, Launched,
// later Exited, and one WindowShown at some point after Launched (before or
// after Exited).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/job.h"
#include "base/config.h"
#include "base/file_io.h"
#include "launch/machine.h"
#include "platform/spawn.h"

namespace quillet {

namespace launch_event {
using Progress = quillet::Progress;
using Notice = quillet::Notice;
struct Launched {
  std::optional<std::string> profile;  // the applied per-game profile
  bool operator==(const Launched&) const = default;
};
struct WindowShown {
  bool operator==(const WindowShown&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
struct Exited {
  bool operator==(const Exited&) const = default;
};
}  // namespace launch_event

using LaunchEvent = std::variant<launch_event::Progress, launch_event::Notice, launch_event::Launched,
                                 launch_event::WindowShown, launch_event::Failed, launch_event::Exited>;

// The body of the worker thread: the whole life of one launch. Sends that
// fail because the window is gone are ignored; a running game is still
// followed until the client exits.
void run_launch_flow(Sender<LaunchEvent> sender, Config config, std::optional<std::string> link);

// Starts run_launch_flow on a detached thread (run_detached) with the
// settings copy, the link and the sending end; the window keeps the receiver.
Receiver<LaunchEvent> spawn_launch_worker(Config config, std::optional<std::string> link);

// How long the watcher of a launch waits for the game's window at most.
inline constexpr std::chrono::milliseconds kWindowWatchLimit{20000};
// Tests shorten the launch's watch; zero restores kWindowWatchLimit.
void set_window_watch_limit_for_testing(std::chrono::milliseconds limit);

// The body of the watcher thread: reads the launch log every 50 ms until it
// shows "resizing main framebuffer" or `limit` has passed, then sends one
// WindowShown either way. Answers whether the text was seen.
bool watch_for_game_window(Sender<LaunchEvent> sender, Path log_path,
                           std::chrono::milliseconds limit = kWindowWatchLimit);

// The started client and, once collected, its end.
struct ChildState {
  pid_t pid = -1;
  std::optional<ExitStatus> status;
};

// Follows a started client until it has exited: the player's game session
// runs on this thread meanwhile; Studio is just waited for. The client's end,
// when it could be learned.
std::optional<ExitStatus> follow_client(const Config& config, pid_t pid);

// Whether the client still runs, asked without waiting. A failed question
// counts as still running.
bool poll_launched_child(ChildState& state);

}  // namespace quillet
