/*
 * Runs one launch from preparation to client exit and reports it over the LaunchEvent channel.
 * run_launch_flow prepares the plan while forwarding progress, sends the plan's notices and starts
 * the client. It then gives a copy of the sender to a detached watcher that scans the launch log
 * for the window text, and follows the client on its own thread until it exits. The watcher
 * rereads the log from a little before the length it last saw, so text split across two polls is
 * still found. The test hook swaps the watch limit through an atomic that each watcher reads when
 * it starts.
 */
#include "launch/worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/edition.h"
#include "base/text.h"
#include "launch/prepare.h"
#include "launch/start.h"
#include "session/presence.h"

namespace quillet {
namespace {

constexpr std::string_view kWindowShownText = "resizing main framebuffer";
// A line written in two pieces may split the text across two polls.
constexpr size_t kOverlap = 64;
constexpr std::chrono::milliseconds kWatchInterval{50};

// Zero means no override. The value is atomic because a test may set it while launch threads read
// it.
std::atomic<std::chrono::milliseconds::rep> watch_limit_override{0};

std::chrono::milliseconds window_watch_limit() {
  auto ms = watch_limit_override.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : kWindowWatchLimit;
}

// The log's bytes from `from` to its end, or nothing when it cannot be read.
std::optional<std::string> read_log_from(const Path& path, size_t from, size_t& length) {
  // O_NONBLOCK keeps open from waiting when the path is something other than a regular file, such
  // as a pipe. The S_ISREG check then turns it away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The length comes from fstat before any read, so bytes appended afterwards may also be
  // returned. The caller compares this length, not the count of bytes read, with what it has
  // already seen.
  length = static_cast<size_t>(st.st_size);
  std::string bytes;
  char buffer[65536];
  // Reads with pread at explicit offsets until a zero read marks the end. EINTR retries the same
  // offset, and any other error gives nothing.
  for (off_t offset = static_cast<off_t>(from);;) {
    ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

}  // namespace

void set_window_watch_limit_for_testing(std::chrono::milliseconds limit) {
  watch_limit_override = limit.count();
}

void run_launch_flow(Sender<LaunchEvent> sender, Config config, std::optional<std::string> link) {
  Result<LaunchPlan> plan = [&] {
    Sender<LaunchEvent> progress_sender = sender;
    return prepare_launch(config, link, [&](std::string_view text, std::optional<double> fraction) {
      progress_sender.send(Progress{std::string(text), fraction});
    });
  }();
  if (!plan) {
    sender.send(launch_event::Failed{plan.error().message});
    return;
  }
  // Notices go out only after preparation has succeeded and before the start, so a failed start is
  // still preceded by them.
  for (const Notice& notice : plan->notices) sender.send(notice);

  auto launched = start_roblox(config, *plan, link);
  if (!launched) {
    sender.send(launch_event::Failed{launched.error().message});
    return;
  }
  sender.send(launch_event::Launched{plan->profile});
  // The watcher owns its own sender, so the channel stays open until both it and this thread are
  // done.
  run_detached([watcher = sender, log = launched->log_path] { watch_for_game_window(watcher, log, window_watch_limit()); });

  (void)follow_client(config, launched->child.pid);
  sender.send(launch_event::Exited{});
}

Receiver<LaunchEvent> spawn_launch_worker(Config config, std::optional<std::string> link) {
  auto [sender, receiver] = make_channel<LaunchEvent>();
  // The settings, the link and the sender are moved into the thread, which owns them for the
  // launch's whole life.
  run_detached([sender = std::move(sender), config = std::move(config), link = std::move(link)]() mutable {
    run_launch_flow(std::move(sender), std::move(config), std::move(link));
  });
  return std::move(receiver);
}

bool watch_for_game_window(Sender<LaunchEvent> sender, Path log_path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t seen = 0;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    // Starts kOverlap bytes before the last seen length. With seen = 1000, the read starts at 936,
    // so a line begun at 990 and completed later is matched whole.
    const size_t from = seen >= kOverlap ? seen - kOverlap : 0;
    size_t length = 0;
    // A length that is not past seen, or an unreadable log, counts as nothing new. The same range
    // is read again on the next poll.
    if (auto tail = read_log_from(log_path, from, length); tail && length > seen) {
      // lossy_utf8 lets output with partial or invalid byte sequences still be searched.
      found = lossy_utf8(*tail).find(kWindowShownText) != std::string::npos;
      seen = length;
    }
    if (!found) std::this_thread::sleep_for(kWatchInterval);
  }
  // Sent on success and on timeout alike, so each watcher sends exactly one WindowShown.
  sender.send(launch_event::WindowShown{});
  return found;
}

std::optional<ExitStatus> follow_client(const Config& config, pid_t pid) {
  // Studio is only waited for, and a failed wait gives no status.
  if (is_studio()) {
    auto status = wait_for(pid);
    if (!status) return std::nullopt;
    return *status;
  }
  ChildState state{pid, std::nullopt};
  // poll_launched_child answers the loop's question of whether the client still runs. The status
  // it records in state is what follow_client returns.
  run_presence_loop(config.discord, config.region_badge, [&] { return poll_launched_child(state); });
  return state.status;
}

bool poll_launched_child(ChildState& state) {
  // Once the status is collected, the pid is never waited on again, and every later call answers
  // that the client has finished.
  if (state.status) return false;
  auto ended = try_wait(state.pid);
  if (!ended) return true;
  // An empty answer from try_wait means the client has not exited yet.
  if (!ended->has_value()) return true;
  state.status = **ended;
  return false;
}

}  // namespace quillet
