#include "provision/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>

#include "base/edition.h"
#include "base/paths.h"
#include "base/text.h"
#include "provision/download.h"
#include "provision/lookup.h"
#include "provision/processes.h"
#include "provision/unpack.h"

namespace quillet {

namespace {

// The install flow; the lock is taken before the first change to `versions`
// unless the caller holds it (`held`).
Result<Build> install_current(bool check, const ProgressFn& progress, const InstallLock* held) {
  std::optional<Build> installed = read_installed_build();
  if (!check && installed) return *installed;

  auto answer = lookup_client_version(progress);
  if (!answer) {
    if (installed) return *installed;
    return answer.error();
  }
  const Build build = build_from_answer(*answer);

  std::optional<InstallLock> taken;
  if (!held) {
    auto lock = lock_installs(progress);
    if (!lock) return lock.error();
    taken.emplace(std::move(*lock));
  }
  // Unpacked already: by another run while this one waited, or by a run cut
  // off before it recorded and pruned, whose older builds are pruned now.
  if (is_unpacked(build.upload)) {
    if (auto s = write_installed_build(build); !s) return s.error();
    prune_versions(build.upload);
    return build;
  }
  auto archive = download_client_archive(build, progress);
  if (!archive) return archive.error();
  if (auto s = unpack_app(*archive, build, progress); !s) return s.error();
  ::unlink(archive->c_str());
  // Record and prune only what is complete.
  if (!is_unpacked(build.upload))
    return fail("the build in {} has no {}", display(version_dir(build.upload)), executable_name());
  if (auto s = write_installed_build(build); !s) return s.error();
  prune_versions(build.upload);
  return build;
}

}  // namespace

// One download, unpacking and pruning at a time, across processes and
// threads: an flock on data_dir/install.lock.
Result<InstallLock> lock_installs(const ProgressFn& progress) {
  const Path path = data_dir() / "install.lock";
  if (auto s = create_dirs(data_dir()); !s)
    return fail("could not create {}: {}", display(data_dir()), s.error().message);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail("could not open {}: {}", display(path), errno_text(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return InstallLock(std::move(fd));
  if (errno != EWOULDBLOCK) return fail("could not lock {}: {}", display(path), errno_text(errno));
  report(progress, fmt::format("Waiting for another install of {} to finish", product_name()));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail("could not lock {}: {}", display(path), errno_text(errno));
  }
  return InstallLock(std::move(fd));
}

Result<Build> ensure_installed(bool check, const ProgressFn& progress) {
  return install_current(check, progress, nullptr);
}

Result<Build> ensure_installed(bool check, const ProgressFn& progress, const InstallLock& held) {
  return install_current(check, progress, &held);
}

void prune_versions(std::string_view keep) {
  const Path dir = versions_dir();
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(listing);

  const std::set<std::string> in_use = versions_in_use();
  for (const std::string& raw : names) {
    const std::string name = lossy_utf8(raw);
    if (name == keep || in_use.count(name)) continue;
    const Path path = dir / raw;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::regular) continue;
    // remove_all removes a link itself, never what it points to.
    std::filesystem::remove_all(path, ec);
  }
}

void install_job(Sender<WorkerMessage<Build>> sender) {
  run_job(std::move(sender), [](const ProgressFn& progress) { return ensure_installed(true, progress); });
}

}  // namespace quillet
