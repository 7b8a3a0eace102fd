#pragma once
// The row of both editions' settings that tells who opens the edition's
// links and offers to make it this program: xdg-mime answers in the
// background, so that building the window does not wait for it, and the
// button installs the desktop entries as the default handler on a job of its
// own. Inside a Flatpak the sandbox cannot change the host's handlers: the
// row shows the command to run there instead.

#include "ui/gtk.h"

namespace quillet::ui {

struct LinkRowTexts {
  const char* title;
  const char* ours;        // the subtitle while this program opens the links
  const char* others;      // the subtitle while another program does
  const char* button;      // the button's label
  const char* done_toast;  // the toast once the button has made it so
};

GtkWidget* link_handler_row(const LinkRowTexts& texts, AdwToastOverlay* toasts, bool flatpak);

}  // namespace quillet::ui
