#pragma once
// Wexmoor builds kept by the companion launcher Pommel ("runners"). Pommel
// stores each build in a folder of its own with a small runner.toml beside it;
// list_runners finds them in Pommel's normal and Flatpak data locations and
// offers those whose executable exists, best first. Nothing here writes or
// reports anything: whatever cannot be read simply leaves a runner out.

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"

namespace quillet {

// Pommel's Flatpak application identifier; its Flatpak data lives below
// ~/.var/app/<id>/data.
inline constexpr std::string_view POMMEL_FLATPAK_ID = "io.github.pommellauncher.Pommel";

struct Runner {
  std::string label;  // the description's `name`, else the runner folder's name
  Path executable;    // the runner folder joined with the description's `executable`
  std::optional<std::vector<uint64_t>> version;  // from `tag`
  int64_t installed = 0;                         // sort key only, larger first
  bool from_flatpak = false;
  bool custom = false;  // `kind` is exactly "custom"

  bool operator==(const Runner&) const = default;
};

struct RunnerFolder {
  Path path;
  bool from_flatpak = false;
};

// The host's data directory as Pommel sees it: HOST_XDG_DATA_HOME when it is
// absolute; when it is unset and we are not in Flatpak, XDG_DATA_HOME when it
// is absolute; otherwise HOME/.local/share.
Path pommel_host_data_dir();

// The two folders Pommel keeps its runners in, in search order.
std::vector<RunnerFolder> runner_folders();

// The string a TOML basic ("...") or literal ('...') string value denotes;
// nothing for anything else or a malformed string. Text after the closing
// quote is ignored.
std::optional<std::string> parse_toml_string(std::string_view value);

// "v1.2.3-rc1" gives {1, 2, 3}: leading "v"s dropped, cut at "-" or "+",
// every dot-separated piece a u64. Nothing when any piece is not a number.
std::optional<std::vector<uint64_t>> version_from_tag(std::string_view tag);

// Reads a runner.toml found in `runner_dir` (whose name is the fallback
// label). Nothing when the description has no valid `executable`.
std::optional<Runner> parse_runner_description(std::string_view text, const Path& runner_dir,
                                               bool from_flatpak);

// Non-custom first, then higher version (versioned before unversioned), then
// larger `installed`, then the normal install before Flatpak, then label in
// byte order.
bool runner_sorts_before(const Runner& a, const Runner& b);

// Iterates over one runner folder's listing.
class RunnerDirListing {
 public:
  explicit RunnerDirListing(RunnerFolder folder);
  ~RunnerDirListing();
  RunnerDirListing(const RunnerDirListing&) = delete;
  RunnerDirListing& operator=(const RunnerDirListing&) = delete;

  // The next runner read from a description, before the executable check;
  // nothing once the listing is exhausted (or could not be opened).
  std::optional<Runner> read_runner_dir();

 private:
  RunnerFolder folder_;
  DIR* dir_ = nullptr;
};

// Iterates over every runner folder in order.
class RunnerSearch {
 public:
  RunnerSearch();

  // The next runner whose executable is a regular file (links followed).
  std::optional<Runner> next_runner();

 private:
  std::vector<RunnerFolder> folders_;
  size_t next_folder_ = 0;
  std::optional<RunnerDirListing> listing_;
};

// Every usable runner, ordered by runner_sorts_before; equal runners keep the
// order in which they were found.
std::vector<Runner> list_runners();

}  // namespace quillet
