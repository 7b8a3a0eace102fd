#pragma once
// Downloading a build's macOS archive from Roblox's setup CDN (main host,
// then two alternatives). The body goes to "<archive>.part" in the downloads
// directory and is renamed to the archive's name once complete.

#include "base/file_io.h"
#include "base/progress.h"
#include "base/result.h"
#include "net/http.h"
#include "provision/installed.h"

namespace quillet {

// cache_dir/downloads
Path downloads_dir();
// downloads/<upload>-<archive name>
Path archive_path(const Build& build);

// Returns the archive's path. Reports "Downloading {product} {version} ({n} MB)"
// after every block, with a fraction when the length is known. When all three
// hosts fail: "could not download {product} ({last failure})".
Result<Path> download_client_archive(const Build& build, const ProgressFn& progress);

// Same, with other time limits (tests).
Result<Path> download_client_archive(const Build& build, const ProgressFn& progress,
                                     const HttpLimits& limits);

}  // namespace quillet
