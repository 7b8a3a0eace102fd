// The quillet-gamemode module: GameMode's RegisterGame over GIO's D-Bus, so
// that only a launch with GameMode on loads GIO.
#include <gio/gio.h>

namespace {

constexpr int kCallTimeoutMs = 2000;

// A private connection of our own: the shared session-bus singleton would
// outlive the call and tie this process to one bus address for good.
GDBusConnection* connect_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

}  // namespace

// Asks GameMode (or, with `portal`, the desktop portal's GameMode interface)
// to register `pid`, waiting at most two seconds. Every failure is ignored.
extern "C" void quillet_register_with_gamemode(int pid, bool portal) {
  GDBusConnection* bus = connect_session_bus();
  if (!bus) return;
  const char* name = portal ? "org.freedesktop.portal.Desktop" : "com.feralinteractive.GameMode";
  const char* path = portal ? "/org/freedesktop/portal/desktop" : "/com/feralinteractive/GameMode";
  const char* interface = portal ? "org.freedesktop.portal.GameMode" : "com.feralinteractive.GameMode";
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, "RegisterGame",
                                                g_variant_new("(i)", static_cast<gint32>(pid)), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}
