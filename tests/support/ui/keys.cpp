// type_key: keys typed through the X server's XTEST extension. Apart from
// the harness, since the X headers' macros (None, Status, ...) clash with
// GoogleTest's names and ours.
#include "support/ui/harness.h"

#include <gdk/x11/gdkx.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <memory>

namespace quillet::testing::ui {
namespace {

// XTEST's FakeInput request (the extension's request 2); the library fills
// in the first four bytes.
struct FakeInputRequest {
  uint8_t major_opcode;
  uint8_t minor_opcode;
  uint16_t length;
  uint8_t type;    // 2: key press, 3: key release
  uint8_t detail;  // the keycode
  uint8_t pad0[2];
  uint32_t time;   // 0: at once
  uint32_t root;
  uint8_t pad1[8];
  int16_t root_x, root_y;
  uint8_t pad2[7];
  uint8_t device_id;
};
static_assert(sizeof(FakeInputRequest) == 36);

xcb_extension_t xtest_extension = {"XTEST", 0};

bool fake_key(xcb_connection_t* connection, uint8_t type, uint8_t keycode) {
  static const xcb_protocol_request_t request = {2, &xtest_extension, 2, 1};
  FakeInputRequest body{};
  body.type = type;
  body.detail = keycode;
  // The library uses the two iovecs before the request's own.
  iovec parts[4] = {{nullptr, 0}, {nullptr, 0}, {&body, sizeof body}, {nullptr, 0}};
  const xcb_void_cookie_t cookie{xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request)};
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection, cookie), std::free);
  return !error;
}

}  // namespace

bool type_key(GtkWindow* window, guint keyval) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkKeymapKey* keys = nullptr;
  int count = 0;
  if (!GDK_IS_X11_DISPLAY(display) || !surface || !gdk_display_map_keyval(display, keyval, &keys, &count)) return false;
  const auto keycode = static_cast<uint8_t>(keys[0].keycode);
  g_free(keys);

  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(gdk_display_get_name(display), nullptr), xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return false;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection.get(), &xtest_extension);
  if (!xtest || !xtest->present) return false;
  const auto xid = static_cast<xcb_window_t>(gdk_x11_surface_get_xid(surface));
  xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_PARENT, xid, XCB_CURRENT_TIME);
  return fake_key(connection.get(), 2, keycode) && fake_key(connection.get(), 3, keycode);
}

}  // namespace quillet::testing::ui
