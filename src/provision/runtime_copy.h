#pragma once
// Copying a Wexmoor build the user already has into the edition's own folder
// (managed_runtime_path), so that it is the one locate_runtime finds.

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// Copies `source` (a regular file, or a link to one) over the managed copy
// through replace_file_with (a temporary "wexmoor.new-…" beside it), keeping
// the source's permission bits, and clears the `wexmoor` setting. Returns the
// managed copy's path. Settings that cannot be read stop it before anything
// is copied, with reload_settings_strict's error naming the file. A failed
// copy leaves the managed copy as it was and no temporary file; a failed save
// leaves the new copy in place and the setting as it was. Errors name the
// file they concern, but for "the source path is neither a regular file nor
// a symlink to a regular file".
Result<Path> install_runtime_copy(const Path& source);

}  // namespace quillet
