#include "provision/install.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>

#include "base/paths.h"
#include "base/text.h"
#include "provision/download.h"
#include "provision/lookup.h"
#include "provision/processes.h"
#include "provision/unpack.h"

namespace quillet {

Result<Build> ensure_installed(bool check, const ProgressFn& progress) {
  std::optional<Build> installed = read_installed_build();
  if (!check && installed) return *installed;

  auto answer = lookup_client_version(progress);
  if (!answer) {
    if (installed) return *installed;
    return answer.error();
  }
  const Build build = build_from_answer(*answer);

  if (is_unpacked(build.upload)) {
    if (auto s = write_installed_build(build); !s) return s.error();
    return build;
  }
  auto archive = download_client_archive(build, progress);
  if (!archive) return archive.error();
  if (auto s = unpack_app(*archive, build, progress); !s) return s.error();
  ::unlink(archive->c_str());
  if (auto s = write_installed_build(build); !s) return s.error();
  prune_versions(build.upload);
  return build;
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
