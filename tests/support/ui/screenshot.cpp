/*
 * Renders a shown window to a PNG file with the window's own renderer, once it is mapped and has a
 * width.
 */
#include "support/ui/screenshot.h"

#include "support/ui/harness.h"

namespace quillet::testing::ui {

Status save_window_png(GtkWindow* window, const Path& file) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!iterate_until([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }, 5s))
    return fail("the window was never shown");
  iterate_for(300ms);  // let transitions and the first layout settle
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  // The paintable is only needed for the snapshot and is released once the node exists; the node
  // is released once it has become the texture.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return fail("the window drew nothing");
  // The area starts at 0,0 and spans the widget's size, so the PNG is exactly as large as the
  // window.
  const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &area);
  gsk_render_node_unref(node);
  const bool saved = gdk_texture_save_to_png(texture, file.c_str());
  g_object_unref(texture);
  if (!saved) return fail("could not write {}", file.string());
  return {};
}

}  // namespace quillet::testing::ui
