/*
 * Finds a runtime build in GitHub releases and installs it as the managed copy. download_runtime
 * fetches the source's lookup path through look_up_release and narrows the answer with
 * choose_release and choose_asset. It then streams the asset into a .part file beside the managed
 * copy, hashing each block for the check callback. Finally it gives the file mode 0755, syncs it,
 * closes it and renames it over the managed copy. runtime_download_job hands the same download to
 * run_job for a worker thread.
 */
#include "provision/runtime_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/edition.h"
#include "base/paths.h"
#include "base/digest.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "provision/download_file.h"

namespace quillet {
namespace {

// Official asks for the single latest release, so choose_release keeps the answer as it is;
// OwnBuild asks for a page of up to 50 releases, which is scanned for this edition's tag.
constexpr RuntimeSourceInfo kOfficial{"/repos/harlowind/wexmoor/releases/latest",
                                      "-x86_64.AppImage", "Wexmoor"};
constexpr RuntimeSourceInfo kOwnBuild{"/repos/tessfold/quillet/releases?per_page=50",
                                      "wexmoor-quillet-x86_64-freebsd", "Quillet's Wexmoor"};

// A release list of 50 entries with long notes stays far below this.
constexpr uint64_t kMaxLookupAnswer = 32 * 1024 * 1024;

// Only a JSON boolean true counts. A string "true", null or an absent key all read as false, so
// such a release can still be taken.
bool is_true(const nlohmann::json& release, const char* key) {
  auto it = release.find(key);
  return it != release.end() && it->is_boolean() && it->get<bool>();
}

// A release qualifies when it is an object that is neither draft nor prerelease, and its string
// tag_name is the edition's prefix followed by a digit. With prefix "v", "v1.9" passes. "vnext"
// fails on the letter, "v" fails on length, and "studio-v2.0" fails because it does not start with
// "v".
bool is_own_release(const nlohmann::json& release) {
  if (!release.is_object() || is_true(release, "draft") || is_true(release, "prerelease"))
    return false;
  auto tag = release.find("tag_name");
  if (tag == release.end() || !tag->is_string()) return false;
  std::string_view text = tag->get_ref<const std::string&>();
  std::string_view prefix = own_release_tag_prefix();
  return text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] >= '0' &&
         text[prefix.size()] <= '9';
}

// Each byte becomes two lower-case digits, high nibble first, so 0xAB gives "ab". This matches the
// lower-cased text that parse_sha256_digest returns.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// GET the release address; the body is read as JSON.
Result<nlohmann::json> look_up_release(HttpClient& http, const std::string& url) {
  std::string body;
  // Set once headers arrive. A failure before that is reported as not reaching GitHub, while a
  // later one keeps its own message.
  bool answered = false;
  HttpHandlers handlers;
  handlers.headers = {"accept: application/vnd.github+json"};
  handlers.max_body = kMaxLookupAnswer;
  handlers.on_head = [&](const HttpHead&) -> Status {
    answered = true;
    return {};
  };
  handlers.on_data = [&](std::string_view block) -> Status {
    body.append(block);
    return {};
  };
  if (Status s = http.get(url, handlers); !s) {
    if (!answered) return fail("could not reach GitHub: {}", s.error().message);
    return s.error();
  }
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail(json_error_text(e));
  }
}

}  // namespace

const RuntimeSourceInfo& runtime_source_info(RuntimeSource source) {
  return source == RuntimeSource::Official ? kOfficial : kOwnBuild;
}

std::string_view own_release_tag_prefix() { return is_studio() ? "studio-v" : "v"; }
std::string_view own_product_name() { return is_studio() ? "Quillet Studio" : "Quillet"; }

Result<nlohmann::json> choose_release(RuntimeSource source, const nlohmann::json& answer) {
  // An Official answer is already the release and is returned unchecked. An own-build answer must
  // be an array, and its first qualifying entry in listed order wins. Any other shape, or no
  // qualifying entry, gives "found no ... release".
  if (source == RuntimeSource::Official) return answer;
  if (answer.is_array())
    for (const nlohmann::json& release : answer)
      if (is_own_release(release)) return release;
  return fail("found no {} release", own_product_name());
}

std::string release_version_label(const nlohmann::json& release) {
  if (release.is_object()) {
    auto tag = release.find("tag_name");
    if (tag != release.end() && tag->is_string()) return tag->get<std::string>();
  }
  return "latest";
}

std::optional<std::string> parse_sha256_digest(const nlohmann::json& digest) {
  if (!digest.is_string()) return std::nullopt;
  std::string_view text = digest.get_ref<const std::string&>();
  // The value must be exactly 71 characters: the case-sensitive "sha256:" prefix and 64 digits.
  // Upper-case A to F are lowered so the result compares equal to hex(), and any other character
  // rejects the whole value.
  if (!text.starts_with("sha256:") || text.size() != 7 + 64) return std::nullopt;
  std::string out;
  for (char c : text.substr(7)) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out += c;
  }
  return out;
}

std::optional<RuntimeAsset> choose_asset(const nlohmann::json& release, std::string_view suffix) {
  if (!release.is_object()) return std::nullopt;
  auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return std::nullopt;
  for (const nlohmann::json& asset : *assets) {
    if (!asset.is_object()) continue;
    auto url = asset.find("browser_download_url");
    if (url == asset.end() || !url->is_string()) continue;
    const std::string& address = url->get_ref<const std::string&>();
    // Assets are tried in listed order, and the first whose address ends with the suffix is taken
    // even if later ones match too. An address ending ".AppImage.sig" does not end with
    // "-x86_64.AppImage".
    if (!address.ends_with(suffix)) continue;
    RuntimeAsset out;
    out.url = address;
    auto name = asset.find("name");
    if (name != asset.end() && name->is_string() && !name->get_ref<const std::string&>().empty())
      out.name = name->get<std::string>();
    else
      out.name = address.substr(address.rfind('/') + 1);
    if (auto digest = asset.find("digest"); digest != asset.end())
      out.sha256 = parse_sha256_digest(*digest);
    return out;
  }
  return std::nullopt;
}

std::string download_error_text(std::string_view display_name, const Error& error) {
  return fmt::format("could not download {}: {}", display_name, error.message);
}

Result<Path> download_runtime(RuntimeSource source, const ProgressFn& progress) {
  const RuntimeSourceInfo& info = runtime_source_info(source);
  HttpClient http(HttpLimits::download());
  report(progress, fmt::format("Looking up the latest {}", info.display_name));

  auto api = endpoint("github_api");
  if (!api) return api.error();
  auto answer = look_up_release(http, *api + std::string(info.release_path));
  if (!answer) return answer.error();
  auto release = choose_release(source, *answer);
  if (!release) return release.error();
  const std::string version = release_version_label(*release);
  auto asset = choose_asset(*release, info.asset_suffix);
  if (!asset) return fail("the latest {} release has no x86_64 build", info.display_name);

  const Path target = managed_runtime_path();
  // The partial file sits in the target's own directory, so the final rename replaces the managed
  // copy in one step. The tests expect its name to be wexmoor.part.
  Path partial = target;
  partial.replace_extension("part");
  if (Status s = create_dirs(target.parent_path()); !s) return s.error();

  Sha256 digest;
  FileDownload download{asset->url, partial, nullptr, nullptr, nullptr};
  download.on_block = [&](std::string_view block) { digest.update(block); };
  // With no listed digest this check always passes. Otherwise the hash of every block seen by
  // on_block must equal the listed lower-case digits.
  download.check = [&]() -> Status {
    if (asset->sha256 && hex(digest.finish()) != *asset->sha256)
      return fail("the downloaded {} does not match the SHA-256 digest that its release lists",
                  asset->name);
    return {};
  };
  download.on_progress = [&](uint64_t total, std::optional<uint64_t> length) {
    std::optional<double> fraction;
    // A fraction exists only when a length is known. Megabytes are whole MiB rounded down, so
    // 1572864 bytes shows as "1 MB".
    if (length) fraction = static_cast<double>(total) / static_cast<double>(*length);
    report(progress, fmt::format("Downloading {} {} ({} MB)", info.display_name, version, total / 1048576),
           fraction);
  };
  DownloadOutcome got = download_to_file(http, download);
  if (got.failure) {
    switch (got.failure->step) {
      case DownloadStep::Request:
        return Error{download_error_text(info.display_name, got.failure->error)};
      case DownloadStep::StoppedEarly:
        return fail("the {} download stopped early", info.display_name);
      case DownloadStep::Rejected:
        return got.failure->error;
      case DownloadStep::Transfer:  // the partial file stays; the next download replaces it
        return fail("{}: {}", asset->url, got.failure->error.message);
      case DownloadStep::OpenPartial:
      case DownloadStep::WritePartial:
        return got.failure->error;
    }
  }
  UniqueFd file = std::move(got.file);

  // The file is made executable and synced while still open, then closed before the rename, so the
  // managed copy only appears complete. A failure in any of these steps returns errno's error
  // before the rename, leaving the previous managed copy in place.
  if (::fchmod(file.get(), 0755) != 0) return system_error(errno);
  if (::fsync(file.get()) != 0) return system_error(errno);
  file.reset();
  if (::rename(partial.c_str(), target.c_str()) != 0) return system_error(errno);
  return target;
}

void runtime_download_job(Sender<WorkerMessage<Path>> sender, RuntimeSource source) {
  run_job(std::move(sender), [source](const ProgressFn& progress) { return download_runtime(source, progress); });
}

}  // namespace quillet
