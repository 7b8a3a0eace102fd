#pragma once
// Unpacking a downloaded client archive into versions/<upload>.
//
// Everything goes into the staging directory versions/.staging-<upload>
// first; only when the whole archive is unpacked and the client's executable
// is there does the staging directory replace the build's directory, with
// one rename. An unpacking that fails at any step removes the staging
// directory.
//
// Before anything is written, the whole central directory is judged: every
// entry's name (as written, so a NUL inside one is refused) and kind, and
// limits that the real client passes with a wide margin: at most 100,000
// entries, at most 8 GiB unpacked in all, and no entry of more than 1 MiB
// packed more tightly than 200 to 1. The space the entries declare (each in
// whole blocks, at least one) must be free.
//
// Nothing is ever created through a symbolic link: every directory on the way
// to an entry is opened without following links and must be a real directory
// inside the staging directory, so an entry whose path passes through a link
// (even one the same archive made) is refused as an unsafe path. Links may not
// point outside the staging directory, also not by way of other links.
//
// File contents are inflated on several threads, which share one reader of
// the archive; directories and links are made first, in the archive's order,
// on the calling thread. Progress is reported on the calling thread only,
// after entries 0, 64, 128, ... in the archive's order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/progress.h"
#include "base/result.h"
#include "provision/installed.h"

namespace quillet {

// versions/.staging-<upload>
Path staging_dir(std::string_view upload);

// Unpacks `archive` into the build's directory. Errors are finished messages
// ("the archive has an unsafe path: ../x", "damaged download: ...",
// "the download has no RobloxPlayer in it", "not enough free space in {dir}:
// {} MB needed, {} MB free"); a system error says what failed on which path
// ("could not write {path}: No space left on device").
Status unpack_app(const Path& archive, const Build& build, const ProgressFn& progress);

// Same, with an explicit number of inflating threads (1 unpacks everything on
// the calling thread). unpack_app uses the processors this process may run on.
Status unpack_app_with_threads(const Path& archive, const Build& build, const ProgressFn& progress,
                               unsigned threads);

// The path components an entry's raw name stands for inside the directory it
// is unpacked into, with "." dropped and ".." taken back lexically; nothing
// when the name holds a NUL, is absolute or climbs above its start.
std::optional<std::vector<std::string>> enclosed_components(std::string_view raw_name);

// The rule for a link's target text judged on its own: not absolute, and
// fewer ".." segments than the link's name has components.
bool link_target_allowed(std::string_view target, size_t name_components);

}  // namespace quillet
