/*
 * Downloads a build's archive by trying each configured setup host in turn, all into the same
 * partial file beside the final path. The first success closes the file and renames it into place.
 * A host's failure is remembered and the next host is tried, unless the partial file cannot be
 * opened. When every host fails, the partial file is removed and only the last failure is
 * reported.
 */
#include "provision/download.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/paths.h"
#include "base/text.h"
#include "net/endpoints.h"
#include "provision/download_file.h"

namespace quillet {

Path downloads_dir() { return cache_dir() / "downloads"; }

Path archive_path(const Build& build) {
  return downloads_dir() / (build.upload + "-" + std::string(archive_name()));
}

Result<Path> download_client_archive(const Build& build, const ProgressFn& progress) {
  return download_client_archive(build, progress, HttpLimits::download());
}

Result<Path> download_client_archive(const Build& build, const ProgressFn& progress,
                                     const HttpLimits& limits) {
  // The upload becomes part of a file name, so a name that is not plain is refused before anything
  // is created.
  if (!is_plain_file_name(build.upload))
    return fail("the upload {} is not a plain file name", lossy_utf8(build.upload));
  if (auto s = create_dirs(downloads_dir()); !s) return s.error();
  const Path archive = archive_path(build);
  Path partial = archive;
  partial += ".part";
  HttpClient http(limits);

  std::vector<std::string> bases;
  // All three endpoints are resolved first, so a missing one fails before any request.
  for (const char* key : {"setup", "setup_alt1", "setup_alt2"}) {
    auto base = endpoint(key);
    if (!base) return base.error();
    bases.push_back(std::move(*base));
  }

  const std::string text_prefix = fmt::format("Downloading {} {}", product_name(), build.version);
  std::string last_failure;
  for (const std::string& base : bases) {
    const char* word = release_channel() ? "channel/common/mac" : "mac";
    const std::string url =
        fmt::format("{}/{}/{}-{}", base, word, build.upload, archive_name());

    FileDownload download{url, partial, nullptr, nullptr, nullptr};
    if (progress) {
      download.on_progress = [&](uint64_t total, std::optional<uint64_t> length) {
        std::optional<double> fraction;
        if (length && *length > 0)
          fraction = static_cast<double>(total) / static_cast<double>(*length);
        // Whole mebibytes, rounded down: 3145727 bytes still shows 2 MB.
        progress(fmt::format("{} ({} MB)", text_prefix, total / 1048576), fraction);
      };
    }
    DownloadOutcome got = download_to_file(http, download);
    if (got.failure) {
      // The partial file is the same for every host: when it cannot be
      // opened, no other host can help.
      if (got.failure->step == DownloadStep::OpenPartial)
        return fail("could not open {}: {}", display(partial), got.failure->error.message);
      last_failure = fmt::format("{}: {}", url, got.failure->error.message);
      continue;
    }
    got.file.reset();
    if (::rename(partial.c_str(), archive.c_str()) != 0)
      return fail("could not rename {} to {}: {}", display(partial), display(archive),
                  errno_text(errno));
    return archive;
  }
  ::unlink(partial.c_str());
  return fail("could not download {} ({})", product_name(), last_failure);
}

}  // namespace quillet
