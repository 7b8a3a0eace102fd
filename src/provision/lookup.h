#pragma once
// Asking Roblox's client-settings service for the current client build of
// the edition and its release channel.

#include "base/progress.h"
#include "base/result.h"
#include "net/http.h"
#include "provision/installed.h"

namespace quillet {

// Answers at most 10 MiB long are read.
inline constexpr uint64_t kVersionAnswerLimit = 10 * 1024 * 1024;

// Reports "Checking for {product} updates", then asks the CDN-fronted host
// and, when that fails, the direct host. Only when both fail is there an
// error: "could not ask Roblox for the current version ({failures})" with a
// hint about the channel file when a channel is set. An answer whose upload
// is not a plain file name fails for its address like a malformed one.
Result<VersionAnswer> lookup_client_version(const ProgressFn& progress);

// Same, with other time limits (tests).
Result<VersionAnswer> lookup_client_version(const ProgressFn& progress, const HttpLimits& limits);

// "MacPlayer", or "MacPlayer/channel/{channel}" when a channel is set.
std::string client_type_path(const std::optional<std::string>& channel);

}  // namespace quillet
