#pragma once
// The player's app check: an installed Roblox.app is started only when it is
// exactly as Roblox signed it. The answer is success or one sentence naming the
// first difference found; nothing is written and nothing is cached.

#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// Checks the `.app` directory at `app`: the main executable's signature, the
// bundle's seal and nested code, the signing identifier of Roblox's player, and
// the FastFlags file the launcher writes into the bundle.
Status verify_app(const Path& app);

// The sentence a launch shows when the app or the prefix check failed.
std::string modified_install_message(std::string_view error);

}  // namespace quillet
