#include "provision/prefix_commands.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/config.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/spawn.h"
#include "provision/processes.h"
#include "provision/runtime_locate.h"

namespace quillet {

Result<PrefixCommandOutput> run_prefix_command(const Path& wexmoor, std::string_view word) {
  SpawnRequest request;
  // A bare name means the file in the working directory (as the PATH search
  // found it), not another search of PATH.
  request.program = wexmoor.native().find('/') == std::string::npos ? "./" + wexmoor.native() : wexmoor.native();
  request.args = {"prefix", std::string(word), prefix_dir().native()};
  std::vector<std::string> env;
  for (std::string& entry : current_environment())
    if (!entry.starts_with("WEXMOOR_PREFIX_SETUP=")) env.push_back(std::move(entry));
  env.push_back("WEXMOOR_PREFIX_SETUP=download");
  request.env = std::move(env);
  request.in = Stdio::null();
  auto captured = run_captured(std::move(request));
  if (!captured) return fail("could not run Wexmoor: {}", captured.error().message);
  return PrefixCommandOutput{captured->status.success(),
                             lossy_utf8(captured->out) + lossy_utf8(captured->err)};
}

Status repair_prefix(const Path& wexmoor) {
  auto repaired = run_prefix_command(wexmoor, "repair");
  if (!repaired) return repaired.error();
  if (repaired->success) return {};
  return fail(std::string(trim_unicode(repaired->text)));
}


namespace {

// Moves the build's directory out of the way in one step, then removes it:
// a removal cut short (the process ended, an entry that cannot be removed)
// leaves a directory that no longer counts as the build, and that the next
// prune removes.
Status remove_build(std::string_view upload) {
  const Path trash = versions_dir() / (".removing-" + std::string(upload));
  std::error_code ec;
  std::filesystem::remove_all(trash, ec);  // one an earlier removal left
  if (::rename(version_dir(upload).c_str(), trash.c_str()) != 0) return system_error(errno);
  std::filesystem::remove_all(trash, ec);
  if (ec) return system_error(ec.value());
  return {};
}

}  // namespace

Result<Build> reinstall(const ProgressFn& progress) {
  // Under the install lock from the removal to the new build's record: an
  // install in another process neither loses the build under its hands nor
  // sees the edition half-repaired.
  auto lock = lock_installs(progress);
  if (!lock) return lock.error();
  if (auto installed = read_installed_build())
    if (auto removed = remove_build(installed->upload); !removed) return removed.error();
  // The old build is gone, so the record no longer counts: the current build
  // is downloaded even when it is the same one.
  return ensure_installed(true, progress, *lock);
}

Status restore_prefix_files(const ProgressFn& progress) {
  const Config config = load_config();
  auto runtime = locate_runtime(config);
  if (!runtime || !quillet::is_directory(prefix_dir() / "root")) return {};
  report(progress, "Putting the prefix's system files back");
  if (auto repaired = repair_prefix(*runtime); !repaired)
    return fail("could not repair the prefix: {}", repaired.error().message);
  return {};
}

Result<Build> repair_client(const ProgressFn& progress) {
  stop_running_roblox();
  auto build = reinstall(progress);
  if (!build) return build.error();
  if (auto restored = restore_prefix_files(progress); !restored) return restored.error();
  return build;
}

void repair_job(Sender<WorkerMessage<Build>> sender) {
  run_job(std::move(sender), [](const ProgressFn& progress) { return repair_client(progress); });
}

}  // namespace quillet
