/*
 * Builds a LaunchPlan in a fixed order: locate Wexmoor, run the machine checks, then take the
 * Studio or player path. Both ensure a build and the prefix exist and write FastFlags into the app
 * bundle. Studio reuses the build a running Studio uses; the player path also refuses unsafe extra
 * variables, applies a matching profile, rewrites graphics settings, keeps only known flags and
 * verifies app and prefix. The first error ends preparation.
 */
#include "launch/prepare.h"

#include <plist/plist.h>

#include "base/edition.h"
#include "base/paths.h"
#include "provision/prefix_check.h"
#include "integrity/plist_read.h"
#include "integrity/verify.h"
#include "launch/settings_files.h"
#include "launch/tables.h"
#include "platform/spawn.h"
#include "provision/install.h"
#include "provision/processes.h"
#include "provision/runtime_locate.h"

namespace quillet {
namespace {

// CFBundleShortVersionString of an app bundle's Info.plist (XML or binary).
std::optional<std::string> bundle_short_version(const Path& app) {
  auto bytes = read_small_file(app / "Contents" / "Info.plist");
  if (!bytes) return std::nullopt;
  auto plist = read_property_list(*bytes);
  if (!plist) return std::nullopt;
  plist_t root = plist->get();
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t value = plist_dict_get_item(root, "CFBundleShortVersionString");
  if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  // Built from pointer and length, and empty when the pointer is null.
  return std::string(text ? text : "", text ? length : 0);
}

// The build a running Studio uses, so a second Studio starts the same one.
std::optional<Build> running_studio_build() {
  // For each version in use, the installed record wins when its upload matches; otherwise the
  // bundle's version, or the name when Info.plist has none, is taken if that build is unpacked,
  // and names not unpacked are passed over.
  const auto installed = read_installed_build();
  for (const std::string& name : versions_in_use()) {
    if (installed && installed->upload == name) return *installed;
    Build candidate{bundle_short_version(app_bundle_path(name)).value_or(name), name};
    if (is_unpacked(name)) return candidate;
  }
  return std::nullopt;
}

Status write_flags(const Path& app, const FlagMap& flags) {
  if (auto written = write_fast_flags(app, flags); !written) return flags_write_error(written.error());
  return {};
}

Result<LaunchPlan> prepare_player(LaunchPlan plan, const Config& config,
                                  const std::optional<std::string>& link, const ProgressFn& progress) {
  auto build = ensure_installed(config.auto_update, progress);
  if (!build) return build.error();
  plan.build = std::move(*build);
  if (auto created = ensure_prefix_created(plan.runtime, progress); !created) return created.error();

  // The first refused name met in the loop ends preparation; later names are not checked.
  for (const auto& [name, value] : config.extra_env) {
    if (!is_safe_extra_env(name))
      return fail("the extra environment variable {} can load code into Roblox; remove it from Quillet's config",
                  name);
  }

  // An empty link counts as no link, and a link yielding no place id applies no profile.
  const std::optional<uint64_t> place_id =
      link && !link->empty() ? place_id_from_link(*link) : std::nullopt;
  uint32_t frame_cap = config.frame_cap;
  uint8_t quality = config.quality;
  FlagMap flags = config.flags;
  if (place_id) {
    // Only the first profile with this place applies; a zero quality or frame cap keeps the
    // general value, and a null flag value removes that flag, so a null FFlagDebugSkyGray drops
    // it.
    for (const Profile& profile : config.profiles) {
      if (profile.place_id != *place_id) continue;
      if (profile.quality != 0) quality = profile.quality;
      if (profile.frame_cap != 0) frame_cap = profile.frame_cap;
      for (const auto& [name, value] : profile.flags) {
        if (value.is_null()) flags.erase(name);
        else flags[name] = value;
      }
      plan.profile = profile.name;
      break;
    }
  }
  // Rewritten on every player launch, with the config's values when no profile applied.
  rewrite_graphics_settings(frame_cap, quality);

  // Only the FastFlags we know reach the client; the others are dropped quietly.
  std::erase_if(flags, [](const auto& entry) { return find_flag_preset(entry.first) == nullptr; });
  const Path app = app_bundle_path(plan.build.upload);
  if (auto written = write_flags(app, flags); !written) return written.error();

  report(progress, "Checking Roblox");
  if (auto verified = verify_app(app); !verified) return fail(modified_install_message(verified.error().message));
  // Wexmoor may only update the prefix while no client runs on it.
  const bool may_update = running_roblox_processes().empty();
  if (auto checked = check_prefix(plan.runtime, may_update); !checked)
    return fail(modified_install_message(checked.error().message));
  return plan;
}

Result<LaunchPlan> prepare_studio(LaunchPlan plan, const Config& config, const ProgressFn& progress) {
  if (auto running = running_studio_build()) {
    plan.build = std::move(*running);
  } else {
    auto build = ensure_installed(config.auto_update, progress);
    if (!build) return build.error();
    plan.build = std::move(*build);
  }
  if (auto created = ensure_prefix_created(plan.runtime, progress); !created) return created.error();
  if (auto written = write_flags(app_bundle_path(plan.build.upload), config.flags); !written)
    return written.error();
  return plan;
}

}  // namespace

Result<LaunchPlan> prepare_launch(const Config& config, const std::optional<std::string>& link,
                                  const ProgressFn& progress) {
  LaunchPlan plan;
  auto runtime = locate_runtime(config);
  if (!runtime)
    return fail("Wexmoor was not found. Set its path in Settings, or install one with `{} wexmoor <path>`.",
                program_name());
  // A bare name is a file of the working directory; spelled as such, neither
  // the spawn nor the shell's exec looks it up in PATH instead.
  plan.runtime = runtime->native().find('/') == std::string::npos ? Path(".") / *runtime : *runtime;
  // The checks see the runtime after the "./" rewrite; "wexmoor" becomes "./wexmoor", whose file
  // name is still "wexmoor".
  plan.notices = machine_notices(config.nvidia_only, config.pause_wallpaper, plan.runtime);
  if (is_studio()) return prepare_studio(std::move(plan), config, progress);
  return prepare_player(std::move(plan), config, link, progress);
}

Status ensure_prefix_created(const Path& runtime, const ProgressFn& progress) {
  const Path prefix = prefix_dir();
  // Only an existing root directory skips creation; anything else there, even a file, asks
  // Wexmoor.
  if (quillet::is_directory(prefix / "root")) return {};
  report(progress, "Setting up the Wexmoor prefix");
  SpawnRequest request = command(runtime.string(), {"prefix", "create", prefix.string()});
  std::vector<std::string> env = current_environment();
  // Any inherited WEXMOOR_PREFIX_SETUP is removed, so exactly one value, download, reaches
  // Wexmoor.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("WEXMOOR_PREFIX_SETUP="); });
  env.push_back("WEXMOOR_PREFIX_SETUP=download");
  request.env = std::move(env);
  request.in = Stdio::null();
  auto child = spawn(request);
  if (!child) return fail("could not run Wexmoor: {}", child.error().message);
  // A failed spawn or wait reads as not being able to run Wexmoor; an unsuccessful finish names
  // its exit status or signal.
  auto status = wait_for(child->pid);
  if (!status) return fail("could not run Wexmoor: {}", status.error().message);
  if (!status->success()) return fail("`wexmoor prefix create` failed ({})", describe(*status));
  return {};
}

}  // namespace quillet
