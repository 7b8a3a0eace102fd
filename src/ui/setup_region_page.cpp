// The assistant's region page: the badge that tells where the game's server
// is, and where on the game it shows. Finish stores both.
#include <string>
#include <vector>

#include "launch/tables.h"
#include "net/endpoints.h"
#include "ui/compat.h"
#include "ui/preference_rows.h"
#include "ui/setup_pages.h"

namespace quillet::ui {

// The switch starts from config.region_badge and the combo from config.region_position. Neither
// control is tied to the settings here, so the page only holds the choices until whoever gets the
// returned widgets reads them.
RegionPage build_region_page(const Config& config) {
  // The host is named twice in the text so the user can see which service learns their address as
  // well as the server's.
  const std::string_view lookup = production_host("geolocation");
  const std::string body = std::string("Show where the Roblox server you join is, for a few seconds over the game. "
                                       "Finding them asks ") +
                           std::string(lookup) + " about the server's address, which also lets " +
                           std::string(lookup) + " see yours. It works with Quillet's own Wexmoor.";
  PageBox box = page_box("Server region", body);

  GtkWidget* group = adw_preferences_group_new();
  GtkWidget* show = switch_row_new("Show the server's region", nullptr);
  switch_row_set_active(show, config.region_badge);
  std::vector<std::string> labels;
  // Labels follow OVERLAY_POSITIONS in order, so combo index n stands for OVERLAY_POSITIONS[n].
  // The stored position is mapped back to that index for the initial selection.
  for (const OverlayPosition& position : OVERLAY_POSITIONS) labels.emplace_back(position.label);
  GtkWidget* position = combo_row_new("Position", nullptr, labels,
                                      static_cast<guint>(overlay_position_index(config.region_position)));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), show);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), position);
  gtk_box_append(GTK_BOX(box.content), group);
  // The page, the switch and the combo are returned in that order, the order RegionPage's braced
  // initialisation takes them.
  return {box.page, show, position};
}

}  // namespace quillet::ui
