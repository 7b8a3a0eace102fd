/*
 * Starts the Roblox client under the Wexmoor runtime, with its output captured in a fresh log.
 * start_roblox builds the arguments with roblox_arguments and the environment with
 * roblox_environment, then prunes the log directory with rotate_launch_logs. It then creates the
 * new log exclusively and spawns /bin/sh, which execs Wexmoor. EnvList holds the environment as
 * ordered NAME=value entries while it is edited. Outside the Studio edition a running client is
 * stopped first; game-mode registration follows only a successful spawn.
 */
#include "launch/start.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "base/edition.h"
#include "base/paths.h"
#include "base/text.h"
#include "launch/gamemode.h"
#include "launch/machine.h"
#include "launch/tables.h"
#include "provision/processes.h"
#include "session/region_badge.h"

namespace quillet {
namespace {

// The shell turns off core dumps and then becomes Wexmoor ("$0"), passing the
// remaining arguments on untouched.
constexpr const char* kShellLine = "ulimit -c 0; exec \"$0\" \"$@\"";

// Takes the part before the first '='; an entry without '=' counts as a name as a whole.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// An environment as a list that keeps its order; setting a name replaces its
// value where it stands, or appends it.
class EnvList {
 public:
  explicit EnvList(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  bool has(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const std::string& e) { return env_name(e) == name; });
  }
  // Only the first entry with this name is replaced; later duplicates stay as they are.
  void set(std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (std::string& e : entries_) {
      if (env_name(e) == name) {
        e = std::move(entry);
        return;
      }
    }
    entries_.push_back(std::move(entry));
  }
  template <typename Pred>
  void remove_if(Pred pred) {
    // The predicate sees only the name, never the value.
    std::erase_if(entries_, [&](const std::string& e) { return pred(env_name(e)); });
  }
  std::vector<std::string> take() { return std::move(entries_); }

 private:
  std::vector<std::string> entries_;
};

// The Studio target's text as an absolute path: unchanged when it is one,
// else joined to the working directory (unchanged when that is unknown).
std::string absolute_target(const std::string& text) {
  if (text.starts_with('/')) return text;
  std::error_code ec;
  Path cwd = std::filesystem::current_path(ec);
  if (ec) return text;
  return display(cwd / text);
}

std::optional<Path> next_dir_entry_path(std::filesystem::directory_iterator& it) {
  static const std::filesystem::directory_iterator end;
  if (it == end) return std::nullopt;
  Path path = it->path();
  std::error_code ec;
  // The step happens before the return, so the current path is still handed out when the step
  // fails; a failure ends the listing.
  it.increment(ec);
  if (ec) it = end;
  return path;
}

uint64_t seconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch gives 0 rather than wrapping.
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

struct NewLog {
  Path path;
  UniqueFd fd;
};

// Creates this launch's log in `dir`: "roblox-{seconds}.log", or, when an
// earlier launch of the same second has that name, "roblox-{seconds}-{n}.log"
// with the first free n. The file is created exclusively, so no other launch's
// log (nor anything planted in its place) is ever opened or truncated.
Result<NewLog> create_launch_log(const Path& dir) {
  const uint64_t seconds = seconds_since_epoch();
  // At most 1000 names are tried per second; when all of them exist the result is EEXIST.
  for (int n = 0; n < 1000; ++n) {
    Path path = dir / (n == 0 ? fmt::format("roblox-{}.log", seconds)
                              : fmt::format("roblox-{}-{}.log", seconds, n));
    UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (fd.valid()) return NewLog{std::move(path), std::move(fd)};
    // Any error other than EEXIST is final; only a name that is already taken moves on to the next
    // n.
    if (errno != EEXIST) return system_error(errno);
  }
  return system_error(EEXIST);
}

}  // namespace

std::vector<std::string> roblox_arguments(const Config& config, const LaunchPlan& plan,
                                          const std::optional<std::string>& link) {
  const std::string app = app_bundle_path(plan.build.upload).string();
  if (!is_studio()) {
    std::vector<std::string> args = {app};
    // An empty link adds nothing, so the client starts without a protocol string.
    if (link && !link->empty()) {
      args.push_back("-protocolString");
      args.push_back(*link);
    }
    return args;
  }
  // In Studio, config.launch_args are added for every target except an auth link, which passes
  // only its text after the app.
  const LaunchTarget target = classify_launch_target(link);
  const auto& extra = config.launch_args;
  std::vector<std::string> args;
  switch (target.kind) {
    case LaunchTarget::Kind::None:
      args = {app};
      args.insert(args.end(), extra.begin(), extra.end());
      break;
    case LaunchTarget::Kind::AuthLink:
      args = {app, target.text};
      break;
    case LaunchTarget::Kind::StudioLink:
      // A Studio link opens a new instance and ends with the protocol flags, after the extra
      // arguments.
      args = {"--new-instance", app};
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {"-protocolString", target.text, "-protocolHandlerLaunch"});
      break;
    case LaunchTarget::Kind::Other:
      args = {app};
      args.insert(args.end(), extra.begin(), extra.end());
      // Any other target is taken as a path and made absolute against this process's working
      // directory.
      args.push_back(absolute_target(target.text));
      break;
  }
  return args;
}

std::vector<std::string> roblox_environment(const Config& config,
                                            const std::vector<std::string>& inherited) {
  const bool studio = is_studio();
  EnvList env(inherited);
  // Checked on the inherited list before any filtering, so SDL_VIDEO_DRIVER follows the caller's
  // session.
  const bool wayland = env.has("WAYLAND_DISPLAY");
  if (!studio) {
    // Outside Studio, reserved names and every inherited WEXMOOR_ variable are dropped; names that
    // are not valid UTF-8 are compared after lossy conversion.
    env.remove_if([](std::string_view raw) {
      std::string name = lossy_utf8(raw);
      return is_reserved_env(name) || name.starts_with("WEXMOOR_");
    });
  }
  env.set("WEXMOOR_PREFIX", prefix_dir().string());
  env.set("WEXMOOR_PREFIX_SETUP", "download");
  // With vsync on, these two variables keep whatever the inherited environment had in Studio;
  // outside Studio they are absent.
  if (!config.vsync) {
    env.set("WEXMOOR_SWAP_INTERVAL", "0");
    env.set("WEXMOOR_SCREEN_REFRESH_RATE", "9999");
  }
  if (!config.presentation.empty()) env.set("WEXMOOR_METAL_PRESENTATION_MODE", config.presentation);
  if (wayland) env.set("SDL_VIDEO_DRIVER", "wayland");
  // The NVIDIA driver files are pinned only when no GPU is bound to VFIO and an ICD file is found.
  if (config.nvidia_only && vfio_bound_gpus().empty()) {
    if (auto icd = find_nvidia_icd()) {
      env.set("VK_DRIVER_FILES", icd->string());
      env.set("__GL_SHADER_DISK_CACHE_SIZE", "10737418240");
      env.set("__GL_SHADER_DISK_CACHE_SKIP_CLEANUP", "1");
    }
  }
  if (config.control_edit_keys) {
    if (studio) env.set("WEXMOOR_COMMAND_KEY", "ctrl");
    else env.set("WEXMOOR_CONTROL_EDIT_KEYS", "1");
  }
  if (config.mangohud) env.set("MANGOHUD", "1");
  if (!studio && config.region_badge) {
    env.set("WEXMOOR_OVERLAY_IMAGE", region_badge_path().string());
    env.set("WEXMOOR_OVERLAY_POSITION",
            OVERLAY_POSITIONS[overlay_position_index(config.region_position)].key);
  }
  if (in_flatpak()) env.set("SDL_APP_ID", link_handler_id());
  // The user's extra variables go last, so they override any value set above, WEXMOOR_ ones
  // included.
  for (const auto& [name, value] : config.extra_env) env.set(name, value);
  return env.take();
}

void rotate_launch_logs(const Path& dir, size_t keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<Path> entries;
  while (auto path = next_dir_entry_path(it)) entries.push_back(std::move(*path));
  if (entries.size() <= keep) return;
  std::sort(entries.begin(), entries.end());
  // Entries are removed in byte order of their paths until keep are left, and unlink errors are
  // ignored. This runs before the new log is created.
  for (size_t i = 0; i < entries.size() - keep; ++i) ::unlink(entries[i].c_str());
}

Result<LaunchedChild> start_roblox(const Config& config, const LaunchPlan& plan,
                                   const std::optional<std::string>& link) {
  if (!is_studio()) stop_running_roblox();
  // sh -c takes the next argument as $0, so the runtime path becomes the command the shell execs,
  // with "run" and the client arguments as $@.
  std::vector<std::string> args = {"-c", kShellLine, plan.runtime.string(), "run"};
  for (std::string& arg : roblox_arguments(config, plan, link)) args.push_back(std::move(arg));

  std::vector<std::string> env = roblox_environment(config, current_environment());
  // No badge until the game session draws one.
  empty_region_badge();

  const Path dir = logs_dir();
  // The log directory must exist before rotation and log creation; failing to make it ends the
  // launch.
  if (auto made = create_dirs(dir); !made) return made.error();
  rotate_launch_logs(dir, kKeptLaunchLogs);
  auto created = create_launch_log(dir);
  if (!created) return created.error();
  const Path log_path = std::move(created->path);
  UniqueFd log = std::move(created->fd);
  // Both streams share one open file, and so one offset: what the client
  // writes to either lands in the log in the order it was written.
  UniqueFd out{::fcntl(log.get(), F_DUPFD_CLOEXEC, 0)};
  if (out.get() < 0) return system_error(errno);

  SpawnRequest request = command("/bin/sh", std::move(args));
  request.env = std::move(env);
  request.in = Stdio::null();
  request.out = Stdio::file(out.get());
  request.err = Stdio::file(log.get());
  auto child = spawn(request);
  if (!child) return fail("could not start {}: {}", product_name(), child.error().message);

  // Registration needs the child's pid, so it can only follow a successful spawn.
  if (config.gamemode) register_with_gamemode(child->pid);
  return LaunchedChild{log_path, std::move(*child)};
}

}  // namespace quillet
