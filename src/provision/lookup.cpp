/*
 * Asks the client-settings service for the current client build. The request path is built from
 * the client type and any release channel, and two endpoints are tried in order: the CDN-fronted
 * one, then the direct one. The first answer that parses and names a plain upload file is
 * returned. Each failed attempt adds a "url: reason" piece, and only when both fail are the pieces
 * joined, in order, into one error, with a hint about the channel file when a channel is set.
 */
#include "provision/lookup.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/edition.h"
#include "base/text.h"
#include "net/endpoints.h"

namespace quillet {

std::string client_type_path(const std::optional<std::string>& channel) {
  // With no channel the path is just the client type, for example "MacPlayer"; with channel
  // "zFeature" it becomes "MacPlayer/channel/zFeature".
  if (!channel) return std::string(client_type());
  return fmt::format("{}/channel/{}", client_type(), *channel);
}

Result<VersionAnswer> lookup_client_version(const ProgressFn& progress) {
  return lookup_client_version(progress, HttpLimits::lookup());
}

Result<VersionAnswer> lookup_client_version(const ProgressFn& progress, const HttpLimits& limits) {
  report(progress, fmt::format("Checking for {} updates", product_name()));
  HttpClient http(limits);
  const std::string path = "/v2/client-version/" + client_type_path(release_channel());

  std::vector<std::string> failures;
  // A good answer from the first host returns at once, so the direct host is asked only after the
  // CDN host has failed.
  for (const char* key : {"clientsettings", "clientsettings_direct"}) {
    auto base = endpoint(key);
    // A broken endpoints configuration ends the whole lookup here instead of counting as one
    // host's failure.
    if (!base) return base.error();
    const std::string url = *base + path;
    auto body = http.get_text(url, kVersionAnswerLimit);
    if (!body) {
      failures.push_back(fmt::format("{}: {}", url, body.error().message));
      continue;
    }
    auto answer = parse_version_answer(*body);
    if (!answer) {
      failures.push_back(fmt::format("{}: json: {}", url, answer.error().message));
      continue;
    }
    if (!is_plain_file_name(answer->clientVersionUpload)) {
      failures.push_back(fmt::format(
          "{}: the answer's clientVersionUpload {} is not a plain file name", url,
          nlohmann::json(lossy_utf8(answer->clientVersionUpload)).dump()));
      continue;
    }
    return std::move(*answer);
  }

  std::string hint;
  if (auto channel = release_channel())
    hint = fmt::format("; if the account has left the {} channel, remove {}", *channel,
                       display(channel_file_path()));
  return fail("could not ask Roblox for the current version{} ({}){}",
              is_studio() ? " of Roblox Studio" : "", fmt::join(failures, "; "), hint);
}

}  // namespace quillet
