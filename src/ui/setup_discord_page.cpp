// The assistant's Discord page: whether games show on the Discord profile.
// Finish stores the switch.
#include "ui/compat.h"
#include "ui/setup_pages.h"

namespace quillet::ui {

DiscordPage build_discord_page(const Config& config) {
  PageBox box = page_box("Discord",
                         "Show the game you are in on your Discord profile, with its icon and how long you have been "
                         "playing. Discord has to be open for it to appear.");
  GtkWidget* group = adw_preferences_group_new();
  GtkWidget* show = switch_row_new("Show on Discord", nullptr);
  switch_row_set_active(show, config.discord.enabled);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), show);
  gtk_box_append(GTK_BOX(box.content), group);
  return {box.page, show};
}

}  // namespace quillet::ui
