#include "session/region_badge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json_reader.h"
#include "base/paths.h"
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

// Creates `path` as a new file of ours: whatever sits under that name (a stale
// sibling, or a link someone planted in a shared directory) is removed first
// and never opened.
int create_fresh(const Path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}


}  // namespace

Path region_badge_path() { return runtime_dir() / "quillet-server-region.pam"; }

Path region_badge_part_path() { return runtime_dir() / "quillet-server-region.part"; }

void write_region_badge(std::optional<std::string_view> image) {
  std::lock_guard lock(badge_write_mutex);
  Path target = region_badge_path();
  Path part = region_badge_part_path();
  int fd = create_fresh(part);
  if (fd < 0) return;
  bool written = write_all(fd, image.value_or(std::string_view{})).ok();
  if (::close(fd) != 0) written = false;
  // rename() replaces whatever entry holds the target name, a link included,
  // without following it.
  if (written) ::rename(part.c_str(), target.c_str());
}

namespace {

constexpr double kFontSize = 15;

int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void select_font(cairo_t* cr, cairo_font_weight_t weight) {
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, weight);
  cairo_set_font_size(cr, kFontSize);
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

bool good(cairo_t* cr) { return cairo_status(cr) == CAIRO_STATUS_SUCCESS; }

}  // namespace

void rounded_rect_path(cairo_t* cr, double x, double y, double width, double height, double radius) {
  constexpr double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -pi / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, pi / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, pi / 2, pi);
  cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

std::pair<int32_t, int32_t> badge_size(double x_advance, double font_height) {
  return {saturate(std::ceil(x_advance + 46 + 14)), saturate(std::ceil(std::max(font_height, 20.0) + 20))};
}

std::optional<std::string> draw_region_badge(std::string_view text_view) {
  const std::string text(text_view);
  cairo_text_extents_t text_extents;
  cairo_font_extents_t font_extents;
  {
    Surface probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context cr(cairo_create(probe.get()));
    select_font(cr.get(), CAIRO_FONT_WEIGHT_NORMAL);
    cairo_text_extents(cr.get(), text.c_str(), &text_extents);
    cairo_font_extents(cr.get(), &font_extents);
    if (!good(cr.get())) return std::nullopt;
  }
  const auto [width, height] = badge_size(text_extents.x_advance, font_extents.height);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    Context cr(cairo_create(surface.get()));
    cairo_t* c = cr.get();
    const double h = height;
    rounded_rect_path(c, 0, 0, width, h, 10);
    cairo_set_source_rgb(c, 0.12, 0.13, 0.16);
    cairo_fill(c);
    rounded_rect_path(c, 14, (h - 20) / 2, 20, 20, 4);
    cairo_set_source_rgb(c, 0.21, 0.52, 0.89);
    cairo_fill(c);
    if (!good(c)) return std::nullopt;

    select_font(c, CAIRO_FONT_WEIGHT_BOLD);
    cairo_text_extents_t i;
    cairo_text_extents(c, "i", &i);
    cairo_set_source_rgb(c, 1, 1, 1);
    cairo_move_to(c, 14 + (20 - i.width) / 2 - i.x_bearing, (h - 20) / 2 + (20 - i.height) / 2 - i.y_bearing);
    cairo_show_text(c, "i");
    if (!good(c)) return std::nullopt;

    select_font(c, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(c, 0.93, 0.93, 0.95);
    cairo_move_to(c, 46, font_extents.ascent + (h - font_extents.height) / 2);
    cairo_show_text(c, text.c_str());
    if (!good(c)) return std::nullopt;
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (!data) return std::nullopt;

  std::string pam = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
  const size_t header = pam.size();
  pam.resize(header + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  char* out = pam.data() + header;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (int x = 0; x < width; ++x) {
      const uint32_t argb = row[x];
      *out++ = static_cast<char>((argb >> 16) & 0xff);
      *out++ = static_cast<char>((argb >> 8) & 0xff);
      *out++ = static_cast<char>(argb & 0xff);
      *out++ = static_cast<char>(argb >> 24);
    }
  }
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
