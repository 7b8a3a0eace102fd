// The setup assistant: a fixed walk through the pages of the edition's list
// with Back and Next. The pages store their own choices as they go; Finish
// stores the rest (Discord, the region badge, setup done), installs the
// desktop entries and hands over to the edition's main window.
//
// Every page change re-reads the settings file strictly. In the player
// edition the assistant's pages follow changes made to it by hand; in both,
// every choice and Finish is made to what the file holds then, and a file
// that cannot be read blocks Finish and nothing else, and a banner under the
// header bar says why (on the player's advanced page, its message does).
// A choice a page cannot save is taken back and a toast says why; when
// Finish cannot save, the main window it opens says so.
#include <cstdio>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/paths.h"
#include "desktop/desktop.h"
#include "launch/tables.h"
#include "ui/compat.h"
#include "ui/preference_rows.h"
#include "ui/setup_pages.h"
#include "ui/widgets.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

constexpr std::array<std::string_view, 7> PLAYER_PAGES = {"welcome", "wexmoor", "roblox", "discord",
                                                          "region",  "advanced", "desktop"};
// Inside a Flatpak the player runs the Flatpak's own Wexmoor.
constexpr std::array<std::string_view, 6> PLAYER_FLATPAK_PAGES = {"welcome", "roblox",   "discord",
                                                                  "region",  "advanced", "desktop"};
constexpr std::array<std::string_view, 4> STUDIO_PAGES = {"welcome", "wexmoor", "roblox", "desktop"};

// What the navigation shares. The widgets belong to the assistant's window,
// whose buttons hold this record through their handlers; it holds no
// reference back, so it goes with the window.
struct SetupAssistant {
  AdvancedControls advanced;
  SharedSettings settings;
  size_t page_index = 0;
  GtkWidget* stack;
  std::span<const std::string_view> page_names;
  GtkWidget* back;
  GtkWidget* next;
  bool is_studio;
  // What Finish reads and acts on.
  GtkWidget* discord;
  GtkWidget* region;
  GtkWidget* position;
  GtkWidget* links;
  GtkWidget* window;
  GtkApplication* app;
  GtkWidget* banner;
};

// Reads the settings file again; false when it cannot be read. The player's
// assistant takes the file's record over (and refreshes its advanced page);
// Studio's only once it stood in for a file that could not be read.
bool reread_settings(SetupAssistant& a) {
  if (!a.is_studio) return check_advanced_settings(a.advanced, a.settings);
  return !a.settings.reread(SharedSettings::Reread::OnlyAfterUnreadable);
}

// Shows the current page with what the record holds now.
void present_setup_page(const SetupAssistant& a) {
  const std::string_view name = a.page_names[a.page_index];
  // The advanced page's message says it there.
  gtk_widget_set_visible(a.banner, name != "advanced");
  gtk_stack_set_visible_child_name(GTK_STACK(a.stack), std::string(name).c_str());
  gtk_widget_set_sensitive(a.back, a.page_index != 0);
  gtk_button_set_label(GTK_BUTTON(a.next), a.page_index + 1 == a.page_names.size() ? "Finish" : "Next");
}

void show_setup_page(SetupAssistant& a) {
  (void)reread_settings(a);
  present_setup_page(a);
}

void on_setup_back(SetupAssistant& a) {
  if (a.page_index > 0) --a.page_index;
  show_setup_page(a);
}

size_t index_of(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  std::abort();  // every list has the page asked for
}

void finish(SetupAssistant& a) {
  if (!reread_settings(a)) {
    // The player's advanced page says why, Studio's banner on every page.
    if (!a.is_studio) a.page_index = index_of(a.page_names, "advanced");
    show_setup_page(a);
    return;
  }
  const guint position = adw_combo_row_get_selected(ADW_COMBO_ROW(a.position));
  // The main window opens all the same after a failed save, and says so.
  const Status saved = a.settings.change([&](Config& config) {
    if (a.is_studio) {
      // Its Discord and region pages are never shown: their fields stay as
      // the record has them (which may have been taken over from the file
      // since the pages were built), but for a position that is no key.
      config.region_position = std::string(OVERLAY_POSITIONS[overlay_position_index(config.region_position)].key);
    } else {
      config.discord.enabled = switch_row_get_active(a.discord);
      config.region_badge = switch_row_get_active(a.region);
      config.region_position = std::string(
          position < OVERLAY_POSITIONS.size() ? OVERLAY_POSITIONS[position].key : OVERLAY_POSITIONS[0].key);
    }
    config.setup_done = true;
  });
  // Waits for the desktop tools (the icon cache, the entries' database and
  // xdg-mime): short, and the main window must find the entries in place.
  if (auto installed = install_desktop_entries(switch_row_get_active(a.links)); !installed)
    std::fputs(fmt::format("{}: {}\n", program_name(), installed.error().message).c_str(), stderr);

  // Closing the window lets go of this record's widgets: only copies are
  // used after it. The main window opens before the main loop runs again, so
  // the application goes on.
  GtkApplication* app = a.app;
  const bool studio = a.is_studio;
  const std::optional<Error> unsaved = saved ? std::nullopt : std::optional<Error>(saved.error());
  gtk_window_close(GTK_WINDOW(a.window));
  if (studio) show_studio_window(app, unsaved);
  else show_main_window(app, unsaved);
}

void on_setup_next(SetupAssistant& a) {
  if (a.page_index + 1 < a.page_names.size()) {
    ++a.page_index;
    show_setup_page(a);
    return;
  }
  finish(a);
}

// A page scrolls when the window is smaller than it, and stays centred when
// the window is larger.
void add_page(GtkWidget* stack, GtkWidget* page, const char* name) {
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), page);
  gtk_stack_add_named(GTK_STACK(stack), scroller, name);
}

}  // namespace

PageBox page_box(std::string_view title, std::string_view body) {
  GtkWidget* page = make_vbox(18);
  gtk_widget_set_valign(page, GTK_ALIGN_CENTER);
  set_margins(page, 24, 36, 24, 36);
  GtkWidget* title_label = make_wrapping_label(title, {"title-1"});
  GtkWidget* body_label = make_wrapping_label(body, {"dim-label"});
  GtkWidget* content = make_vbox(12);
  gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(content, 380, -1);
  for (GtkWidget* child : {title_label, body_label, content}) gtk_box_append(GTK_BOX(page), child);
  return {page, content};
}

void build_setup_assistant(GtkApplication* app) {
  SharedSettings settings = SharedSettings::load();
  const Config& config = settings.get();
  const bool studio = is_studio();

  GtkWidget* stack = gtk_stack_new();
  gtk_widget_set_name(stack, "setup-pages");
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  // Only the page shown is measured, not every page whenever the window is.
  gtk_stack_set_hhomogeneous(GTK_STACK(stack), FALSE);
  gtk_stack_set_vhomogeneous(GTK_STACK(stack), FALSE);
  // Every page is built in both editions; the list decides which are shown.
  add_page(stack, build_welcome_page(), "welcome");
  add_page(stack, build_wexmoor_page(settings), "wexmoor");
  add_page(stack, build_roblox_page(), "roblox");
  const DiscordPage discord = build_discord_page(config);
  add_page(stack, discord.page, "discord");
  const RegionPage region = build_region_page(config);
  add_page(stack, region.page, "region");
  const AdvancedPage advanced = build_advanced_page(settings);
  add_page(stack, advanced.page, "advanced");
  const DesktopPage desktop = build_desktop_page();
  add_page(stack, desktop.page, "desktop");

  std::span<const std::string_view> names = studio ? std::span<const std::string_view>(STUDIO_PAGES)
                                            : in_flatpak() ? std::span<const std::string_view>(PLAYER_FLATPAK_PAGES)
                                                           : std::span<const std::string_view>(PLAYER_PAGES);

  GtkWidget* back = make_button("Back");
  GtkWidget* next = make_button("Next", {"suggested-action"});
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_pack_start(ADW_HEADER_BAR(header), back);
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), next);
  GtkWidget* view = toolbar_view_new();
  toolbar_view_add_top_bar(view, header);
  GtkWidget* banner = unreadable_settings_banner(settings);
  toolbar_view_add_top_bar(view, banner);
  GtkWidget* toasts = adw_toast_overlay_new();
  adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts), stack);
  toolbar_view_set_content(view, toasts);
  // A choice that cannot be saved is taken back by the page; the toast says
  // why. The settings may outlive the window (a download's poll holds them).
  settings.watch_failures([weak = WeakRef(ADW_TOAST_OVERLAY(toasts))](const Error& error) {
    if (const Ref<AdwToastOverlay> shown = weak.lock()) show_toast(shown, save_failed_text(error));
  });

  GtkWidget* window = adw_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), studio ? "Set up Quillet Studio" : "Set up Quillet");
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 560);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
  // No default widget: Enter and Space act on the focused control (Enter on
  // the links switch must toggle it, not finish with it still on), and Next
  // is reached with Tab like any button.

  auto assistant = std::make_shared<SetupAssistant>(SetupAssistant{
      advanced.controls, settings, 0, stack, names, back, next, studio, discord.show, region.show,
      region.position, desktop.links, window, app, banner});
  // The pages were built from the file read at the top, in this same turn:
  // the first one is shown without reading it again.
  present_setup_page(*assistant);
  on_clicked(back, [assistant] { on_setup_back(*assistant); });
  on_clicked(next, [assistant] { on_setup_next(*assistant); });
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace quillet::ui
