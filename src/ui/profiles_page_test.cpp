// The player's Profiles page in a real main window: adding a profile from a
// game link or a place ID, named by the game-name lookup against loopback
// stand-ins of Roblox's services, editing it through its row, and removing it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fast_flags.h"
#include "base/paths.h"
#include "support/lib/http_server.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/preference_rows.h"
#include "ui/compat.h"
#include "ui/ui.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::HttpReply;

constexpr const char* kAddRow = "Game link or place ID";

// Roblox's universes and games APIs on one loopback server: each place
// named in `games` is in universe place + 1 and has that name.
struct GameServices {
  explicit GameServices(const Path& dir, std::map<uint64_t, std::string> games,
                        std::chrono::milliseconds delay = 0ms)
      : endpoints(dir, server, {"roblox_apis", "roblox_games"}) {
    for (const auto& [place, name] : games) {
      HttpReply universe = HttpReply::json(fmt::format(R"({{"universeId": {}}})", place + 1));
      universe.delay_head = delay;
      server.route(fmt::format("/universes/v1/places/{}/universe", place), universe);
    }
    server.route("/v1/games", [games](const testing::HttpRequest& request) {
      for (const auto& [place, name] : games)
        if (request.target.ends_with(fmt::format("universeIds={}", place + 1)))
          return HttpReply::json(nlohmann::json({{"data", {{{"id", place + 1}, {"name", name}}}}}).dump());
      return HttpReply::json(R"({"data": []})");
    });
  }
  testing::HttpServer server;
  testing::ScopedEndpoints endpoints;
};

struct ProfilesHome {
  LaunchWorld world;
  testing::ScopedEnv no_tools{"PATH", "/nonexistent"};
};

// The profile rows the page shows, in order.
std::vector<GtkWidget*> shown_profiles(GtkWidget* page) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* w : find_all(page, [](GtkWidget* w) { return ADW_IS_EXPANDER_ROW(w); }))
    if (visible(w)) out.push_back(w);
  return out;
}

std::string title(GtkWidget* row) { return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)); }

std::vector<std::string> describe_profiles(GtkWidget* page) {
  std::vector<std::string> out;
  for (GtkWidget* row : shown_profiles(page)) out.push_back(title(row) + " | " + subtitle(row));
  return out;
}

Profile profile(uint64_t place_id, std::string name, uint8_t quality = 0, uint32_t frame_cap = 0, FlagMap flags = {}) {
  return Profile{place_id, std::move(name), quality, frame_cap, std::move(flags)};
}

TEST(ProfilesPage, ShowsEachProfileWithItsThreeSettings) {
  ProfilesHome home;
  home.world.config.profiles = {profile(1818, "Crossroads", 3, 60, {{"FIntFRMMaxGrassDistance", 0}}),
                                profile(920587237, "<Tom & Jerry>", 0, 0, {}),
                                profile(606849621, "", 10, 9999, {{"FIntDebugForceMSAASamples", nullptr}})};
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* add_group = gtk_widget_get_ancestor(row(page, kAddRow), ADW_TYPE_PREFERENCES_GROUP);
  EXPECT_STREQ(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(add_group)), "Per-game profiles");
  EXPECT_STREQ(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(add_group)),
               "Applied when a link names the game. Joining through a friend has no game in the link, so it uses "
               "the defaults.");
  EXPECT_TRUE(adw_entry_row_get_show_apply_button(ADW_ENTRY_ROW(row(page, kAddRow))));

  EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"Crossroads | Place 1818",
                                                               "&lt;Tom &amp; Jerry&gt; | Place 920587237",
                                                               " | Place 606849621"}));
  // The markup title shows the name as it is.
  EXPECT_TRUE(find_label(shown_profiles(page)[1], "<Tom & Jerry>"));

  const auto rows = shown_profiles(page);
  struct Shown {
    guint quality;
    double frame_cap;
    guint flags;
  };
  const Shown expected[] = {{3, 60, 1}, {0, 0, 0}, {10, 9999, 2}};
  for (size_t i = 0; i < rows.size(); ++i) {
    GtkWidget* quality = row(rows[i], "Graphics quality");
    EXPECT_EQ(selected(quality), expected[i].quality) << i;
    EXPECT_EQ(spin_row_get_value(row(rows[i], "Frame cap")), expected[i].frame_cap) << i;
    EXPECT_EQ(selected(row(rows[i], "FastFlags")), expected[i].flags) << i;
    EXPECT_EQ(subtitle(row(rows[i], "Frame cap")), "0 keeps the default");
    EXPECT_EQ(subtitle(row(rows[i], "FastFlags")), "Fast preset turns off anti-aliasing and grass for this game");
    GListModel* model = adw_combo_row_get_model(ADW_COMBO_ROW(quality));
    EXPECT_EQ(g_list_model_get_n_items(model), 11u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(model), 0), "Default");
    GtkWidget* remove = find(rows[i], [](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && gtk_button_get_icon_name(GTK_BUTTON(w)) &&
             gtk_button_get_icon_name(GTK_BUTTON(w)) == std::string("user-trash-symbolic");
    });
    ASSERT_TRUE(remove);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(remove), "Remove this profile");
    EXPECT_TRUE(gtk_widget_has_css_class(remove, "flat"));
  }
}

// A game's name comes from outside and may be one long word, or just long:
// the row keeps its remove button in view, inside the page.
TEST(ProfilesPage, ALongGameNameLeavesTheRemoveButtonInView) {
  ProfilesHome home;
  home.world.config.profiles = {profile(1818, std::string(300, 'W')),
                                profile(1819, fmt::format("{}", fmt::join(std::vector<std::string>(80, "Obby"), " ")))};
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  const auto rows = shown_profiles(page);
  ASSERT_EQ(rows.size(), 2u);
  for (GtkWidget* row : rows) {
    GtkWidget* remove = find(row, [](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Remove this profile") == 0;
    });
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(remove) && gtk_widget_get_width(remove) > 0; }));
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(remove, row, &bounds));
    EXPECT_GE(bounds.origin.x, 0);
    EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(row)) << title(row).substr(0, 10);
    EXPECT_LE(gtk_widget_get_width(row), gtk_widget_get_width(page));
    // Nothing is drawn over it: the title's label ends before it.
    GtkWidget* name = find(row, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && label_text(w) == title(row); });
    ASSERT_NE(name, nullptr);
    graphene_rect_t name_bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(name, row, &name_bounds));
    EXPECT_LE(name_bounds.origin.x + name_bounds.size.width, bounds.origin.x) << title(row).substr(0, 10);
  }
}

TEST(ProfilesPage, AGameLinkAddsAProfileNamedByTheLookup) {
  ProfilesHome home;
  GameServices services(home.world.home.home(), {{4924922222, "Brookhaven RP"}});
  home.world.config.profiles = {profile(1818, "Crossroads")};
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* entry = row(page, kAddRow);
  apply_text(entry, "https://www.roblox.com/games/4924922222/Brookhaven-RP?privateServerLinkCode=12345");
  EXPECT_EQ(entry_row_text(entry), "");  // emptied at once; nothing shown while the lookup runs
  ASSERT_TRUE(iterate_until([&] { return shown_profiles(page).size() == 2; }));
  EXPECT_EQ(describe_profiles(page),
            (std::vector<std::string>{"Crossroads | Place 1818", "Brookhaven RP | Place 4924922222"}));
  EXPECT_EQ(config_on_disk().profiles,
            (std::vector<Profile>{profile(1818, "Crossroads"), profile(4924922222, "Brookhaven RP")}));
  EXPECT_EQ(w.toasts(), std::vector<std::string>{});
}

TEST(ProfilesPage, AFailedLookupNamesTheProfileAfterThePlace) {
  ProfilesHome home;
  GameServices services(home.world.home.home(), {});  // every place is unknown: 404
  MainWindow w;
  GtkWidget* page = w.profiles();
  apply_text(row(page, kAddRow), "place 000123");
  ASSERT_TRUE(iterate_until([&] { return shown_profiles(page).size() == 1; }));
  EXPECT_EQ(describe_profiles(page), std::vector<std::string>{"Place 123 | Place 123"});
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{profile(123, "Place 123")});

  // No service at all.
  testing::ScopedEndpoints refused(home.world.home.home(),
                                   {{"roblox_apis", testing::refused_url()}, {"roblox_games", testing::refused_url()}});
  apply_text(row(page, kAddRow), "45678");
  ASSERT_TRUE(iterate_until([&] { return shown_profiles(page).size() == 2; }));
  EXPECT_EQ(config_on_disk().profiles.back(), profile(45678, "Place 45678"));
}

// Closing the last window while a lookup runs: the process stays until the
// answer has come and the profile is stored.
TEST(ProfilesPage, ALookupOutlivesTheLastWindow) {
  ProfilesHome home;
  GameServices services(home.world.home.home(), {{1818, "Crossroads"}});
  testing::Gate answer;  // opens before the server stops
  services.server.route("/universes/v1/places/1818/universe", [&answer](const testing::HttpRequest&) {
    answer.wait();
    return HttpReply::json(R"({"universeId": 1819})");
  });
  GtkWindow* window = nullptr;
  Script script;
  script
      .when("the main window", [&] { return (window = toplevels().empty() ? nullptr : toplevels().front()) &&
                                            view_stack_page(GTK_WIDGET(window), "profiles"); },
            [&] { apply_text(row(view_stack_page(GTK_WIDGET(window), "profiles"), kAddRow), "1818"); })
      .when("the lookup", [&] { return services.server.hits("/universes/v1/places/1818/universe") == 1; },
            [&] { gtk_window_close(window); })
      .when("the window's end", [&] { return toplevels().empty(); }, [&] { answer.open(); });
  EXPECT_EQ(script.run([] { return run_player_app(std::nullopt, false); }), 0);
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{profile(1818, "Crossroads")});
}

TEST(ProfilesPage, TextsWithoutAPlaceIdAndKnownPlacesAreRefused) {
  ProfilesHome home;
  home.world.config.profiles = {profile(1818, "Crossroads")};
  home.world.save();
  const std::string saved = testing::read_text(config_path());
  MainWindow w;
  GtkWidget* entry = row(w.profiles(), kAddRow);
  for (const std::string text : {"", "roblox.com/games/12", "12 34", "1234567890123456789012345 then 1818"}) {
    apply_text(entry, text);
    EXPECT_EQ(entry_row_text(entry), text);  // kept for the user to fix
  }
  apply_text(entry, "https://www.roblox.com/games/1818/Crossroads");
  EXPECT_EQ(entry_row_text(entry), "https://www.roblox.com/games/1818/Crossroads");
  iterate_for(200ms);
  EXPECT_EQ(testing::read_text(config_path()), saved);
  std::vector<std::string> expected(4, "No place ID in that");
  expected.push_back("That game already has a profile");
  EXPECT_EQ(w.toasts(), expected);
}

// The same place ID given twice before its lookup has answered adds one
// profile: the second is refused as a game that already has one. (Two
// profiles of one place would leave the second's row editing the first.)
TEST(ProfilesPage, TheSamePlaceTwiceBeforeTheLookupAnswersAddsOneProfile) {
  ProfilesHome home;
  GameServices services(home.world.home.home(), {{1818, "Crossroads"}}, 600ms);
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* entry = row(page, kAddRow);
  apply_text(entry, "1818");
  EXPECT_EQ(entry_row_text(entry), "");
  apply_text(entry, "https://www.roblox.com/games/1818/Crossroads");
  EXPECT_EQ(entry_row_text(entry), "https://www.roblox.com/games/1818/Crossroads");
  EXPECT_EQ(w.toasts(), std::vector<std::string>{"That game already has a profile"});
  ASSERT_TRUE(iterate_until([&] { return shown_profiles(page).size() == 1; }));
  iterate_for(300ms);
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{profile(1818, "Crossroads")});
  EXPECT_EQ(services.server.hits("/universes/v1/places/1818/universe"), 1u);

  // Once answered, the place is known from the record; and after its
  // removal it can be added again.
  apply_text(entry, "1818");
  EXPECT_EQ(w.toasts().back(), "That game already has a profile");
  click(find(shown_profiles(page)[0], [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_get_tooltip_text(w); }));
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{});
  apply_text(entry, "1818");
  EXPECT_EQ(entry_row_text(entry), "");
  ASSERT_TRUE(iterate_until([&] { return shown_profiles(page).size() == 1; }));
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{profile(1818, "Crossroads")});
}

TEST(ProfilesPage, RowsEditTheirOwnProfileAndRemovalLeavesTheOthersAsTheyWere) {
  ProfilesHome home;
  const FlagMap mixed = {{"FIntDebugForceMSAASamples", nullptr}, {"FFlagDebugSkyGray", true}};
  home.world.config.profiles = {profile(111, "First", 2, 30, mixed), profile(222, "Second"),
                                profile(333, "Third", 5, 0, {})};
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  auto rows = shown_profiles(page);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(selected(row(rows[0], "FastFlags")), 1u);  // a mix of null and values shows "Fast preset"

  auto remove_button = [](GtkWidget* r) {
    return find(r, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_get_tooltip_text(w) &&
                                             gtk_widget_get_tooltip_text(w) == std::string("Remove this profile"); });
  };
  click(remove_button(rows[1]));
  EXPECT_FALSE(visible(rows[1]));
  std::vector<Profile> expected = {profile(111, "First", 2, 30, mixed), profile(333, "Third", 5, 0, {})};
  EXPECT_EQ(config_on_disk().profiles, expected);

  // The rows after the removed one still edit their own profile.
  select(row(rows[2], "Graphics quality"), 9);
  expected[1].quality = 9;
  EXPECT_EQ(config_on_disk().profiles, expected);
  set_spin(row(rows[2], "Frame cap"), 240);
  expected[1].frame_cap = 240;
  EXPECT_EQ(config_on_disk().profiles, expected);
  select(row(rows[2], "FastFlags"), 1);
  expected[1].flags = {{"FIntDebugForceMSAASamples", 1},
                       {"FIntFRMMaxGrassDistance", 0},
                       {"FIntFRMMinGrassDistance", 0},
                       {"FIntGrassMovementReducedMotionFactor", 0}};
  EXPECT_EQ(config_on_disk().profiles, expected);
  select(row(rows[0], "FastFlags"), 2);
  expected[0].flags.clear();
  for (const FlagPreset& p : FLAG_PRESETS) expected[0].flags[std::string(p.name)] = nullptr;
  EXPECT_EQ(config_on_disk().profiles, expected);
  EXPECT_EQ(expected[0].flags.size(), 13u);
  select(row(rows[0], "FastFlags"), 0);
  expected[0].flags.clear();
  EXPECT_EQ(config_on_disk().profiles, expected);
  select(row(rows[0], "FastFlags"), 2);
  for (const FlagPreset& p : FLAG_PRESETS) expected[0].flags[std::string(p.name)] = nullptr;

  // A removed profile's row changes nothing, though the record is saved.
  select(row(rows[1], "Graphics quality"), 4);
  EXPECT_EQ(config_on_disk().profiles, expected);

  // Reopened, "No flags" shows as such, and the removed profile is gone.
  MainWindow again;
  const auto reopened = shown_profiles(again.profiles());
  ASSERT_EQ(reopened.size(), 2u);
  EXPECT_EQ(selected(row(reopened[0], "FastFlags")), 2u);
  EXPECT_EQ(describe_profiles(again.profiles()), (std::vector<std::string>{"First | Place 111", "Third | Place 333"}));
}

TEST(ProfilesPage, RemovalRemovesEveryProfileOfThePlace) {
  ProfilesHome home;
  // Two profiles of one place from a hand-edited file: the first is the one
  // a launch uses, and its rows both edit it; one remove takes both out.
  home.world.config.profiles = {profile(777, "A"), profile(888, "Other", 1), profile(777, "B")};
  home.world.save();
  MainWindow w;
  auto rows = shown_profiles(w.profiles());
  ASSERT_EQ(rows.size(), 3u);
  select(row(rows[2], "Graphics quality"), 6);
  EXPECT_EQ(config_on_disk().profiles,
            (std::vector<Profile>{profile(777, "A", 6), profile(888, "Other", 1), profile(777, "B")}));
  click(find(rows[0], [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "flat") &&
                                                gtk_widget_get_tooltip_text(w); }));
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{profile(888, "Other", 1)});
}

}  // namespace
}  // namespace quillet::ui
