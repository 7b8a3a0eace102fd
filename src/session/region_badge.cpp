#include "session/region_badge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json_reader.h"
#include "base/paths.h"
#include "platform/modules.h"
#include "session/lookups.h"

namespace quillet {

std::atomic<uint64_t> badge_generation{0};

}  // namespace quillet

#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_LEAK_CHECKED 1
#endif
#endif
#ifdef QUILLET_LEAK_CHECKED
// fontconfig, which cairo's text loads, keeps its configuration for the life
// of the process; the leak checker would report it at every exit after a badge.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace quillet {

namespace {

// Badge threads and the session loop write the same two names; one writer at
// a time keeps a reader from ever seeing a half-written image.
std::mutex badge_write_mutex;

}  // namespace

Path region_badge_path() { return runtime_dir() / "quillet-server-region.pam"; }

Path region_badge_part_path() { return runtime_dir() / "quillet-server-region.part"; }

void write_region_badge(std::optional<std::string_view> image) {
  std::lock_guard lock(badge_write_mutex);
  Path target = region_badge_path();
  Path part = region_badge_part_path();
  // In a shared directory the name may hold a link someone planted.
  auto file = create_fresh_file(part, 0666);
  if (!file) return;
  bool written = write_all(file->get(), image.value_or(std::string_view{})).ok();
  if (::close(file->release()) != 0) written = false;
  // rename() replaces whatever entry holds the target name, a link included,
  // without following it.
  if (written) ::rename(part.c_str(), target.c_str());
}

std::optional<std::string> draw_region_badge(std::string_view text) {
  using Draw = bool (*)(std::string_view text, std::string* pam);
  auto draw = module_function<Draw>("quillet-badge", "quillet_draw_region_badge");
  std::string pam;
  if (!draw || !(*draw)(text, &pam)) return std::nullopt;
  return pam;
}

std::optional<std::string> region_badge_text(const nlohmann::json& answer) {
  std::vector<std::string> parts;
  auto text_of = [&](const char* key) -> std::string {
    const nlohmann::json* value = json_member(answer, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  if (std::string city = text_of("city"); !city.empty()) parts.push_back(city);
  if (std::string region = text_of("region"); !region.empty() && (parts.empty() || parts.back() != region))
    parts.push_back(region);
  if (std::string country = text_of("country");
      !country.empty() && std::find(parts.begin(), parts.end(), country) == parts.end())
    parts.push_back(country);
  if (parts.empty()) return std::nullopt;
  return fmt::format("Server location: {}", fmt::join(parts, ", "));
}

void show_region_badge(std::string address, std::chrono::milliseconds hold) {
  auto answer = geolocate_address(address);
  if (!answer) return;
  auto text = region_badge_text(*answer);
  if (!text) return;
  const uint64_t mine = ++badge_generation;
  auto image = draw_region_badge(*text);
  write_region_badge(image ? std::optional<std::string_view>(*image) : std::nullopt);
  std::this_thread::sleep_for(hold);  // monotonic; resumes after a signal
  if (badge_generation.load() == mine) {
    ++badge_generation;
    write_region_badge(std::nullopt);
  }
}

}  // namespace quillet
