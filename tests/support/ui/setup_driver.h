#pragma once
// Driving a setup assistant window through its own buttons, for the window
// tests and the screenshots: the page shown, Back, Next (or Finish), and the
// controls of any page by their titles (every page is in the window, shown
// or not).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/ui/harness.h"

namespace quillet::testing::ui {

struct SetupDriver {
  GtkWindow* window;

  GtkWidget* root() const { return GTK_WIDGET(window); }
  GtkWidget* stack() const { return find_named(root(), "setup-pages"); }
  // The name of the page shown.
  std::string page() const {
    const char* name = gtk_stack_get_visible_child_name(GTK_STACK(stack()));
    return name ? name : "";
  }
  GtkWidget* page_widget(const char* name) const { return gtk_stack_get_child_by_name(GTK_STACK(stack()), name); }
  GtkWidget* back() const { return find_button(root(), "Back"); }
  // The header bar's forward button, whichever label it has.
  GtkWidget* next() const {
    GtkWidget* next = find_button(root(), "Next");
    return next ? next : find_button(root(), "Finish");
  }
  std::string next_label() const { return gtk_button_get_label(GTK_BUTTON(next())); }
  // Clicks Next until `name` shows; never clicks Finish.
  bool go_to(std::string_view name) const {
    while (page() != name) {
      if (next_label() != "Next") return false;
      click(next());
    }
    return true;
  }
  // From the page shown on, calls `visit(name, page)` once each page is laid
  // out and clicks Next after it, up to the page whose button is Finish,
  // which it does not click. False when a page never shows or a visit fails
  // fatally.
  template <typename Visit>
  bool walk(Visit visit) const {
    for (;;) {
      const std::string name = page();
      GtkWidget* shown = page_widget(name.c_str());
      if (!iterate_until([&] { return gtk_widget_get_mapped(shown) && gtk_widget_get_height(shown) > 0; })) {
        ADD_FAILURE() << "the page " << name << " is not laid out";
        return false;
      }
      visit(name, shown);
      if (::testing::Test::HasFatalFailure()) return false;
      if (next_label() != "Next") return true;
      click(next());
    }
  }
};

// The application's setup assistant window, if it has one.
inline GtkWindow* setup_window() {
  for (GtkWindow* window : toplevels()) {
    const char* title = gtk_window_get_title(window);
    if (title && std::string_view(title).starts_with("Set up Quillet")) return window;
  }
  return nullptr;
}

}  // namespace quillet::testing::ui
