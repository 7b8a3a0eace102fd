// A stand-in for GameMode's D-Bus service (or, with --portal, the desktop
// portal's GameMode interface) on the session bus the environment names.
//
//   fake_gamemode [--portal] <record file>
//
// Prints "ready" on standard output once it owns its bus name, then appends
// "RegisterGame <pid>\n" to the record file for every call and answers 0.
// Runs until it is killed, or until the test that started it ends.
#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/lib/parent_death.h"

namespace {

struct Service {
  const char* bus_name;
  const char* object_path;
  const char* interface;
};

constexpr Service kGameMode = {"com.feralinteractive.GameMode", "/com/feralinteractive/GameMode",
                               "com.feralinteractive.GameMode"};
constexpr Service kPortal = {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.GameMode"};

std::string record_path;
GDBusNodeInfo* node_info = nullptr;

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterGame") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
    return;
  }
  gint32 pid = 0;
  g_variant_get(parameters, "(i)", &pid);
  if (FILE* f = std::fopen(record_path.c_str(), "a")) {
    std::fprintf(f, "RegisterGame %d\n", pid);
    std::fclose(f);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 0));
}

const GDBusInterfaceVTable kVTable = {handle_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  const Service* service = static_cast<const Service*>(data);
  g_dbus_connection_register_object(connection, service->object_path, node_info->interfaces[0],
                                    &kVTable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "fake_gamemode: could not own %s\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  quillet::testing::end_with_parent(SIGKILL);
  const bool portal = argc == 3 && std::strcmp(argv[1], "--portal") == 0;
  if (argc != (portal ? 3 : 2)) {
    std::fputs("usage: fake_gamemode [--portal] <record file>\n", stderr);
    return 2;
  }
  record_path = argv[argc - 1];
  const Service* service = portal ? &kPortal : &kGameMode;
  std::string xml = std::string("<node><interface name='") + service->interface +
                    "'><method name='RegisterGame'><arg type='i' direction='in'/>"
                    "<arg type='i' direction='out'/></method></interface></node>";
  node_info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, service->bus_name, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, const_cast<Service*>(service), nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
