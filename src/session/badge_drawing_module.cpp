// The quillet-badge module: draws the region badge with cairo, so that only a
// launch that shows a badge loads cairo and its fonts.
#include <cairo.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "session/region_badge.h"

namespace quillet {
namespace {

// One size for every call through select_font, so the extents measured on the probe surface match
// the text drawn later on the badge.
constexpr double kFontSize = 15;

// Measuring and drawing both come through here so that they use the same face and size; only the
// weight differs between the "i" mark and the label.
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

// A cairo context's error status is sticky: once any call fails it stays failed. One check after a
// group of calls therefore covers every call in the group.
bool good(cairo_t* cr) { return cairo_status(cr) == CAIRO_STATUS_SUCCESS; }

// Adds a closed rounded rectangle to the current path; neither fills nor
// strokes.
void rounded_rect_path(cairo_t* cr, double x, double y, double width, double height, double radius) {
  constexpr double pi = std::numbers::pi;
  // Each cairo_arc first draws a line from the current point to its own start. The four corner
  // arcs, beginning at the top edge, therefore join into a clockwise outline with straight sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -pi / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, pi / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, pi / 2, pi);
  cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Measures the label first, then draws a dark rounded background, a blue square holding a bold
// "i", and the label. It returns the pixels as PAM bytes, or nullopt when any cairo step reports
// an error.
std::optional<std::string> draw(std::string_view text_view) {
  const std::string text(text_view);
  cairo_text_extents_t text_extents;
  cairo_font_extents_t font_extents;
  {
    // The badge size depends on the text, so the text is measured on a throwaway 1x1 surface. The
    // block destroys the probe before the real surface is made.
    Surface probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context cr(cairo_create(probe.get()));
    select_font(cr.get(), CAIRO_FONT_WEIGHT_NORMAL);
    cairo_text_extents(cr.get(), text.c_str(), &text_extents);
    cairo_font_extents(cr.get(), &font_extents);
    if (!good(cr.get())) return std::nullopt;
  }
  // Width comes from the label's advance and height from the font's line height. Both are passed
  // to badge_size, which supplies the pixel dimensions.
  const auto [width, height] = badge_size(text_extents.x_advance, font_extents.height);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo returns an error surface rather than null when creation fails, so its status is checked
  // here.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    Context cr(cairo_create(surface.get()));
    cairo_t* c = cr.get();
    const double h = height;
    rounded_rect_path(c, 0, 0, width, h, 10);
    cairo_set_source_rgb(c, 0.12, 0.13, 0.16);
    cairo_fill(c);
    // A 20x20 square at x=14, centred vertically. For example, with h=40 it spans y=10 to 30, and
    // its right edge sits at x=34.
    rounded_rect_path(c, 14, (h - 20) / 2, 20, 20, 4);
    cairo_set_source_rgb(c, 0.21, 0.52, 0.89);
    cairo_fill(c);
    if (!good(c)) return std::nullopt;

    select_font(c, CAIRO_FONT_WEIGHT_BOLD);
    cairo_text_extents_t i;
    cairo_text_extents(c, "i", &i);
    cairo_set_source_rgb(c, 1, 1, 1);
    // move_to places the glyph origin, and the ink starts at origin plus bearing. Subtracting the
    // bearings centres the glyph's ink box inside the square rather than its origin.
    cairo_move_to(c, 14 + (20 - i.width) / 2 - i.x_bearing, (h - 20) / 2 + (20 - i.height) / 2 - i.y_bearing);
    cairo_show_text(c, "i");
    if (!good(c)) return std::nullopt;

    select_font(c, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(c, 0.93, 0.93, 0.95);
    // The baseline is the ascent plus half the spare height, which centres the font's line box
    // vertically. The label starts at x=46, 12 units right of the square.
    cairo_move_to(c, 46, font_extents.ascent + (h - font_extents.height) / 2);
    cairo_show_text(c, text.c_str());
    if (!good(c)) return std::nullopt;
  }
  // Pending drawing must be flushed before the raw pixel memory is read directly.
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (!data) return std::nullopt;

  std::string pam = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
  const size_t header = pam.size();
  pam.resize(header + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  char* out = pam.data() + header;
  for (int y = 0; y < height; ++y) {
    // Rows are stride bytes apart, and stride may exceed width*4, so each row is addressed on its
    // own.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (int x = 0; x < width; ++x) {
      // ARGB32 pixels are native-endian 32-bit words with alpha in the top byte. Shifting extracts
      // the channels whatever the byte order; they are written out as R, G, B, A, still
      // premultiplied.
      const uint32_t argb = row[x];
      *out++ = static_cast<char>((argb >> 16) & 0xff);
      *out++ = static_cast<char>((argb >> 8) & 0xff);
      *out++ = static_cast<char>(argb & 0xff);
      *out++ = static_cast<char>(argb >> 24);
    }
  }
  return pam;
}

}  // namespace

}  // namespace quillet

// The badge as a PAM image ("P7", RGB_ALPHA, premultiplied as cairo drew it)
// in `pam`; false when any drawing step fails.
extern "C" bool quillet_draw_region_badge(std::string_view text, std::string* pam) {
  // Moves the image into the caller's string only on success; on failure `pam` is left untouched.
  auto image = quillet::draw(text);
  if (!image) return false;
  *pam = std::move(*image);
  return true;
}
