// type_key and click_with_pointer: keys typed and clicks made through the X
// server's XTEST extension. Apart from the harness, since the X headers'
// macros (None, Status, ...) clash with GoogleTest's names and ours.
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
  uint8_t type;    // 2: key press, 3: key release, 4: button press, 5: button release, 6: motion
  uint8_t detail;  // the keycode, the button, or for a motion 0: to root_x, root_y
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

bool fake_input(xcb_connection_t* connection, uint8_t type, uint8_t detail, int16_t root_x = 0, int16_t root_y = 0) {
  static const xcb_protocol_request_t request = {2, &xtest_extension, 2, 1};
  FakeInputRequest body{};
  body.type = type;
  body.detail = detail;
  body.root_x = root_x;
  body.root_y = root_y;
  // The library uses the two iovecs before the request's own.
  iovec parts[4] = {{nullptr, 0}, {nullptr, 0}, {&body, sizeof body}, {nullptr, 0}};
  const xcb_void_cookie_t cookie{xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request)};
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection, cookie), std::free);
  return !error;
}

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// A connection of its own to the window's X server, which has XTEST; null
// when there is none.
Connection xtest_connection(GdkDisplay* display) {
  Connection connection(nullptr, xcb_disconnect);
  if (!GDK_IS_X11_DISPLAY(display)) return connection;
  connection.reset(xcb_connect(gdk_display_get_name(display), nullptr));
  if (xcb_connection_has_error(connection.get())) return Connection(nullptr, xcb_disconnect);
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection.get(), &xtest_extension);
  if (!xtest || !xtest->present) return Connection(nullptr, xcb_disconnect);
  return connection;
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

  const Connection connection = xtest_connection(display);
  if (!connection) return false;
  const auto xid = static_cast<xcb_window_t>(gdk_x11_surface_get_xid(surface));
  xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_PARENT, xid, XCB_CURRENT_TIME);
  return fake_input(connection.get(), 2, keycode) && fake_input(connection.get(), 3, keycode);
}

bool click_with_pointer(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !gtk_widget_get_mapped(widget)) return false;
  const graphene_point_t middle = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(widget)) / 2,
                                                      static_cast<float>(gtk_widget_get_height(widget)) / 2);
  graphene_point_t in_native;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &middle, &in_native)) return false;
  double surface_x = 0, surface_y = 0;  // where the native's widgets begin in its surface
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);

  const Connection connection = xtest_connection(gtk_widget_get_display(widget));
  if (!connection) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
  const auto xid = static_cast<xcb_window_t>(gdk_x11_surface_get_xid(surface));
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> on_root(
      xcb_translate_coordinates_reply(
          connection.get(),
          xcb_translate_coordinates(connection.get(), xid, root, static_cast<int16_t>(in_native.x + surface_x),
                                    static_cast<int16_t>(in_native.y + surface_y)),
          nullptr),
      std::free);
  if (!on_root) return false;
  return fake_input(connection.get(), 6, 0, on_root->dst_x, on_root->dst_y) && fake_input(connection.get(), 4, 1) &&
         fake_input(connection.get(), 5, 1);
}

}  // namespace quillet::testing::ui
