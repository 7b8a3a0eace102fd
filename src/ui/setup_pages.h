#pragma once
// The setup assistant's pages, one source file each (setup_*_page.cpp); the
// assistant (setup_assistant.cpp) puts them in its stack under their names
// and walks through them. The welcome, Wexmoor, Roblox and advanced pages act
// at once (a choice saved, a download, an environment switch written); the
// Discord, region and desktop pages hand their controls to Finish, which
// stores what they show.
//
// The controls a builder returns belong to its page: they live as long as the
// page, which is as long as the assistant's window and the handlers connected
// inside it.

#include <array>
#include <string_view>

#include "base/config.h"
#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

// Every page's frame: a vertical box (the page) with a "title-1" title, a
// wrapping, centred, dimmed body text and the content box (380 pixels wide,
// centred) into which the page's builder appends its own widgets.
struct PageBox {
  GtkWidget* page;
  GtkWidget* content;
};
PageBox page_box(std::string_view title, std::string_view body);

// "welcome": the edition's logo (player) or the Studio welcome picture above
// the title.
GtkWidget* build_welcome_page();
// The Studio welcome picture: PNG bytes of a 640 by 721 pixel image.
std::string_view studio_welcome_png();

// "wexmoor": which Wexmoor runs (a chosen binary, a runner of Pommel's or
// Quillet's own build, downloaded here). Every choice is saved at once.
GtkWidget* build_wexmoor_page(const SharedSettings& settings);

// "roblox": downloads the edition's client ahead of the first launch.
GtkWidget* build_roblox_page();

// "discord": whether the game shows on Discord.
struct DiscordPage {
  GtkWidget* page;
  GtkWidget* show;  // switch row, on when the settings' Discord activity is
};
DiscordPage build_discord_page(const Config& config);

// "region": the server-region badge and where it goes.
struct RegionPage {
  GtkWidget* page;
  GtkWidget* show;      // switch row, on when the settings' region badge is
  GtkWidget* position;  // combo row over OVERLAY_POSITIONS
};
RegionPage build_region_page(const Config& config);

// The Wexmoor settings the advanced page offers as switches. A switch is on
// exactly when the settings' extra_env holds its variable with its value.
struct AdvancedSwitch {
  std::string_view variable;
  std::string_view value;
  std::string_view title;
  std::string_view subtitle;
};
extern const std::array<AdvancedSwitch, 3> ADVANCED_SWITCHES;

struct AdvancedControls {
  std::array<GtkWidget*, 3> switches;  // switch rows, in ADVANCED_SWITCHES order
  GtkWidget* message;                  // why the settings file stops Finish, or what it holds that a launch refuses
};

// "advanced": the switches, which write the settings file at once; the
// settings file's place with "Edit"; and the message label. It opens on
// what check_advanced_settings would show of `settings`, read just now.
struct AdvancedPage {
  GtkWidget* page;
  AdvancedControls controls;
};
AdvancedPage build_advanced_page(const SharedSettings& settings);

// Reads the settings file strictly. When it cannot be read or is not valid
// JSON: the message says so, the assistant's settings note why (the record
// stays), nothing else changes, and the answer is false.
// Otherwise the assistant's settings become the file's record, the switches
// follow its extra_env, the message names the extra variables a launch would
// refuse (or is emptied), and the answer is true. While the file still
// holds what the assistant's record was read from or saved as, the record
// is the file's already, and the file is not parsed again.
bool check_advanced_settings(const AdvancedControls& controls, SharedSettings settings);
// What check_advanced_settings shows of a record known to be the file's:
// the switches and the message, read from `config`.
void show_advanced_settings(const AdvancedControls& controls, const Config& config);

// "desktop": whether Finish makes Quillet the handler of the edition's links.
// Inside a Flatpak the switch stays on and hidden, and the page shows the
// xdg-mime command that hands the links over instead.
struct DesktopPage {
  GtkWidget* page;
  GtkWidget* links;  // switch row, on at first
};
DesktopPage build_desktop_page();

}  // namespace quillet::ui
