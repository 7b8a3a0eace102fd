#pragma once
// Rendering a window to a PNG file with the toolkit's own renderer: the
// window's paintable is snapshotted into a render node, which the window's
// renderer turns into a texture.

#include "base/file_io.h"
#include "base/result.h"
#include "ui/gtk.h"

namespace quillet::testing::ui {

// Waits until the window is mapped and laid out, then saves it.
Status save_window_png(GtkWindow* window, const Path& file);

}  // namespace quillet::testing::ui
