#include "provision/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/paths.h"
#include "base/text.h"
#include "net/endpoints.h"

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
  if (!is_plain_file_name(build.upload))
    return fail("the upload {} is not a plain file name", lossy_utf8(build.upload));
  if (auto s = create_dirs(downloads_dir()); !s) return s.error();
  const Path archive = archive_path(build);
  Path partial = archive;
  partial += ".part";
  HttpClient http(limits);

  std::vector<std::string> bases;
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

    int fd = -1;
    std::optional<Error> fatal;        // stops the whole download
    std::optional<Error> write_error;  // ends this attempt
    std::optional<uint64_t> known;
    uint64_t total = 0;
    HttpHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) -> Status {
      if (head.content_length) known = parse_content_length(*head.content_length);
      fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        fatal = system_error(errno);
        return *fatal;
      }
      return {};
    };
    handlers.on_data = [&](std::string_view block) -> Status {
      while (!block.empty()) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          write_error = system_error(errno);
          return *write_error;
        }
        total += static_cast<uint64_t>(n);
        block.remove_prefix(static_cast<size_t>(n));
      }
      std::optional<double> fraction;
      if (known && *known > 0) fraction = static_cast<double>(total) / static_cast<double>(*known);
      if (progress) progress(fmt::format("{} ({} MB)", text_prefix, total / 1048576), fraction);
      return {};
    };
    Status got = http.get(url, handlers);
    const bool opened = fd >= 0;
    if (opened) ::close(fd);
    if (fatal) return *fatal;
    if (!got) {
      // The body ended before the announced length: curl reports the cut as
      // an error of its own; name it plainly.
      if (opened && !write_error && known && total < *known)
        last_failure = fmt::format("{}: the download stopped early", url);
      else
        last_failure = fmt::format("{}: {}", url, got.error().message);
      continue;
    }
    if (known && total != *known) {
      last_failure = fmt::format("{}: the download stopped early", url);
      continue;
    }
    if (::rename(partial.c_str(), archive.c_str()) != 0) return system_error(errno);
    return archive;
  }
  ::unlink(partial.c_str());
  return fail("could not download {} ({})", product_name(), last_failure);
}

}  // namespace quillet
