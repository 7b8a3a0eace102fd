#pragma once
// Fetching a Wexmoor build from its releases on GitHub: the newest release of
// the runtime's own project, or the newest build that our own project
// publishes for this edition. The chosen x86_64 asset is downloaded to
// wexmoor.part beside the managed copy (managed_runtime_path), checked and
// renamed over it in one step, so the managed copy is never half-written.
//
// When the asset's record lists a SHA-256 digest ("sha256:" and 64 hex
// digits), the downloaded bytes must match it before the rename.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/job.h"
#include "base/file_io.h"
#include "base/progress.h"
#include "base/result.h"
#include "provision/install.h"

namespace quillet {

enum class RuntimeSource {
  Official = 0,  // the runtime's own project: its latest release
  OwnBuild = 1,  // our project's release list: the newest build for this edition
};

struct RuntimeSourceInfo {
  std::string_view release_path;  // path and query on GitHub's API
  std::string_view asset_suffix;  // the asset's download address ends with this
  std::string_view display_name;
};

const RuntimeSourceInfo& runtime_source_info(RuntimeSource source);

// "v" (player) or "studio-v" (Studio): the tag prefix of our own releases,
// so that one release list serves both editions.
std::string_view own_release_tag_prefix();
// "Quillet" or "Quillet Studio".
std::string_view own_product_name();

// The release to take from the lookup's answer, or "found no {} release".
Result<nlohmann::json> choose_release(RuntimeSource source, const nlohmann::json& answer);

// The release's `tag_name`, or "latest" when it has none.
std::string release_version_label(const nlohmann::json& release);

struct RuntimeAsset {
  std::string url;   // browser_download_url
  std::string name;  // the asset's `name`, else the last piece of its address
  std::optional<std::string> sha256;  // 64 lower-case hex digits, when listed
};

// The first asset whose download address ends with `suffix`.
std::optional<RuntimeAsset> choose_asset(const nlohmann::json& release, std::string_view suffix);

// The hex digest of a `digest` member "sha256:<64 hex digits>" (in lower
// case); nothing for any other value.
std::optional<std::string> parse_sha256_digest(const nlohmann::json& digest);

// "could not download {}: {}".
std::string download_error_text(std::string_view display_name, const Error& error);

// Looks up the release, downloads its x86_64 asset and installs it as the
// managed copy. Returns the managed copy's path.
Result<Path> download_runtime(RuntimeSource source, const ProgressFn& progress);

// A worker thread's body: progress messages, then one finished message with
// the path or the failure, then the channel closes.
void runtime_download_job(Sender<WorkerMessage<Path>> sender, RuntimeSource source);

}  // namespace quillet
