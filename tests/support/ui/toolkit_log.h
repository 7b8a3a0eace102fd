#pragma once
// Warnings and criticals that GLib, GTK or libadwaita log during a window
// test fail that test: such a message stands for a fault (markup that did not
// parse, a call on the wrong object, a widget misused) that the windows would
// otherwise hide. The window tests' main installs both parts.

#include <gtest/gtest.h>

namespace quillet::testing::ui {

// Installs GLib's log writer: every message is still printed as GLib prints
// it, and each warning or critical is recorded, but for the few known to be
// harmless. Call before anything logs.
void record_toolkit_warnings();

// A listener that fails the running test with the messages recorded since it
// started, and the first test with those recorded before it (while the
// toolkit started). The caller hands it to gtest's listeners, which own it.
::testing::TestEventListener* new_toolkit_warning_check();

}  // namespace quillet::testing::ui
