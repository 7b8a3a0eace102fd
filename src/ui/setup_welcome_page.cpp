// The assistant's first page: a greeting under the edition's logo, or, for
// Studio, under its welcome picture.
#include "base/edition.h"
#include "ui/setup_pages.h"
#include "ui/widgets.h"

// Embedded from data/studio-welcome.png (its source is studio-welcome.svg).
extern const unsigned char studio_welcome_png_bytes[];
extern const std::size_t studio_welcome_png_bytes_size;

namespace quillet::ui {
namespace {

// Scaled to fit its area and allowed to shrink, 180 pixels high where there
// is room; empty when the image cannot be decoded.
GtkWidget* studio_welcome_picture() {
  // Decoded once: the assistant may open again in the same process.
  static GdkTexture* const texture = texture_from_png(studio_welcome_png());
  GtkWidget* picture = gtk_picture_new();
  if (texture) gtk_picture_set_paintable(GTK_PICTURE(picture), GDK_PAINTABLE(texture));
  gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
  gtk_widget_set_size_request(picture, -1, 180);
  // Decoration: the title says what the page is.
  gtk_accessible_update_state(GTK_ACCESSIBLE(picture), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  // A picture asks for its whole size; the clamp keeps it at the height
  // asked for, as large as the player's logo is.
  GtkWidget* clamp = adw_clamp_new();
  gtk_orientable_set_orientation(GTK_ORIENTABLE(clamp), GTK_ORIENTATION_VERTICAL);
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 180);
  adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 180);
  adw_clamp_set_child(ADW_CLAMP(clamp), picture);
  return clamp;
}

}  // namespace

std::string_view studio_welcome_png() {
  return {reinterpret_cast<const char*>(studio_welcome_png_bytes), studio_welcome_png_bytes_size};
}

GtkWidget* build_welcome_page() {
  if (is_studio()) {
    PageBox box = page_box("Welcome to Quillet Studio",
                           "Quillet Studio runs the official macOS Roblox Studio on Linux through Wexmoor and keeps "
                           "it up to date. What runs and how is up to you: any Wexmoor, any FastFlag, any "
                           "environment variable.");
    gtk_box_prepend(GTK_BOX(box.page), studio_welcome_picture());
    return box.page;
  }
  PageBox box = page_box("Welcome to Quillet",
                         "Quillet runs the official macOS Roblox client on Linux through Wexmoor, keeps it up to "
                         "date and shows your games on Discord. The client itself is never modified.");
  GtkWidget* logo = logo_image();
  gtk_image_set_pixel_size(GTK_IMAGE(logo), 128);
  gtk_accessible_update_state(GTK_ACCESSIBLE(logo), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  gtk_box_prepend(GTK_BOX(box.page), logo);
  return box.page;
}

}  // namespace quillet::ui
