#pragma once
// The prefix check: Wexmoor is asked whether the prefix is on the base it pins
// and whether the prefix's system files are unchanged. Everything is judged
// from the text Wexmoor prints.

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// `prefix info` has a line that begins with "pinned:" and ends (trailing
// white space aside) with "up to date". The exit status is not consulted.
Result<bool> prefix_is_current(const Path& wexmoor);

// Success when the prefix is on the pinned base and `prefix verify` passes.
// With `allow_update`, a prefix behind its base is updated first, and a
// verification that finds only missing files is repaired once.
Status check_prefix(const Path& wexmoor, bool allow_update);

}  // namespace quillet
