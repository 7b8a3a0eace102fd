#pragma once
// Copying a Wexmoor build the user already has into the edition's own folder
// (managed_runtime_path), so that it is the one locate_runtime finds.

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// Copies `source` (a regular file, or a link to one) to wexmoor.new beside
// the managed copy, keeping the source's permission bits, renames it over the
// managed copy and clears the `wexmoor` setting. Returns the managed copy's
// path. Settings that cannot be read stop it before anything is copied, with
// reload_settings_strict's error naming the file. A failed copy leaves the
// partial wexmoor.new; a failed save leaves the copy in place and the setting
// as it was. Other errors are the system's text, or "the source path is
// neither a regular file nor a symlink to a regular file".
Result<Path> install_runtime_copy(const Path& source);

}  // namespace quillet
