// The player's Profiles page in a real main window: adding a profile from a
// game link or a place ID, named by the game-name lookup against loopback
// stand-ins of Roblox's services, editing it through its row, and removing it;
// many profiles, scrolled and reached with the keyboard; and changes that
// cannot be saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fast_flags.h"
#include "base/paths.h"
#include "support/lib/http_server.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/boxed_list_expander.h"
#include "ui/compat.h"
#include "ui/outside_text.h"
#include "ui/preference_rows.h"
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
  ProfilesHome() = default;
  // With `profiles` in config.json.
  explicit ProfilesHome(std::vector<Profile> profiles) {
    world.config.profiles = std::move(profiles);
    world.save();
  }

  LaunchWorld world;
  testing::ScopedEnv no_tools{"PATH", "/nonexistent"};
};

// A player window opened on `profiles`, and its Profiles page.
struct ProfilesWindow {
  explicit ProfilesWindow(std::vector<Profile> profiles) : home(std::move(profiles)) {}

  ProfilesHome home;
  MainWindow main;
  GtkWidget* page = main.profiles();
  GtkWindow* window = main.window();
};

// The profile rows the list has made (those around the ones in view), in
// the profiles' order.
std::vector<GtkWidget*> shown_profiles(GtkWidget* page) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* w : find_all(page, is_boxed_list_expander))
    if (visible(w)) out.push_back(w);
  return out;
}

// What a profile's row shows: its title and its subtitle ("Place {id}").
std::string title(GtkWidget* row) { return label_text(boxed_list_expander_title(row)); }
std::string place(GtkWidget* row) { return label_text(boxed_list_expander_subtitle(row)); }

std::vector<std::string> describe_profiles(GtkWidget* page) {
  std::vector<std::string> out;
  for (GtkWidget* row : shown_profiles(page)) out.push_back(title(row) + " | " + place(row));
  return out;
}

// The row of the first profile of that place, if the list has made it.
GtkWidget* profile_row(GtkWidget* page, uint64_t place_id) {
  for (GtkWidget* row : shown_profiles(page))
    if (place(row) == fmt::format("Place {}", place_id)) return row;
  return nullptr;
}

bool expanded(GtkWidget* row) { return boxed_list_expander_get_expanded(row); }

// Opens the row, as a click on it would; its inner rows are then there.
void expand(GtkWidget* row) { boxed_list_expander_set_expanded(row, true, true); }

// Whether the row's inner rows have finished sliding in or out (the rows
// below have then stopped moving).
bool settled(GtkWidget* row) {
  GtkWidget* revealer = find_of_type(row, GTK_TYPE_REVEALER);
  return !revealer || static_cast<bool>(gtk_revealer_get_child_revealed(GTK_REVEALER(revealer))) == expanded(row);
}

// Empty when a screen reader reads the row's header by its title, described
// by its subtitle, as expanded or not as `open` says; else what it hears.
std::string heard_as(GtkWidget* row, bool open) {
  GtkAccessible* header = GTK_ACCESSIBLE(boxed_list_expander_header(row));
  std::string wrong;
  for (char* heard : {gtk_test_accessible_check_relation(header, GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                                         boxed_list_expander_title(row), nullptr),
                      gtk_test_accessible_check_relation(header, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                                         boxed_list_expander_subtitle(row), nullptr),
                      gtk_test_accessible_check_state(header, GTK_ACCESSIBLE_STATE_EXPANDED, open)}) {
    if (heard) wrong += std::string(wrong.empty() ? "" : "; ") + heard;
    g_free(heard);
  }
  return wrong;
}

GtkWidget* remove_button(GtkWidget* row) {
  return find(row, [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Remove this profile") == 0;
  });
}

// The profile whose row holds the keyboard focus ("Place {id}"), or what
// else has it.
std::string focused_profile(GtkWindow* window) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (!focus) return "nothing";
  GtkWidget* row = focus;
  while (row && !is_boxed_list_expander(row)) row = gtk_widget_get_parent(row);
  return row ? place(row) : G_OBJECT_TYPE_NAME(focus);
}

// What a screen reader is told of the widget that has the keyboard focus:
// the name of the nearest of it and its ancestors that has one, given as a
// label or by the label it is labelled by; "nothing" when no widget has the
// focus.
std::string heard_focus(GtkWindow* window) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (!focus) return "nothing";
  for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w)) {
    if (std::string label = accessible_text(w, GTK_ACCESSIBLE_PROPERTY_LABEL); !label.empty()) return label;
    for (GtkWidget* name : find_all(w, [](GtkWidget* l) { return GTK_IS_LABEL(l); })) {
      char* wrong = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name,
                                                       nullptr);
      g_free(wrong);
      if (!wrong) return label_text(name);
    }
  }
  return fmt::format("a {} without a name", G_OBJECT_TYPE_NAME(focus));
}

// Identifies the file's current version: a save replaces it with a new one.
ino_t file_identity(const Path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Scrolls the profiles as a user would drag the scroll bar, to the end or to
// the start, until the row of `place_id` is laid out in view.
bool scroll_to_profile(GtkWidget* page, uint64_t place_id, bool to_end) {
  GtkWidget* list = find_of_type(page, GTK_TYPE_GRID_VIEW);
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list));
  return iterate_until([&] {
    // The list learns its full height as it lays out rows: the end moves.
    const double end = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
    gtk_adjustment_set_value(scroll, to_end ? end : 0);
    GtkWidget* row = profile_row(page, place_id);
    graphene_rect_t bounds;
    return row && gtk_widget_compute_bounds(row, list, &bounds) && bounds.size.height > 0 && bounds.origin.y >= 0 &&
           bounds.origin.y + bounds.size.height <= gtk_widget_get_height(list);
  });
}

Profile profile(uint64_t place_id, std::string name, uint8_t quality = 0, uint32_t frame_cap = 0, FlagMap flags = {}) {
  return Profile{place_id, std::move(name), quality, frame_cap, std::move(flags)};
}

// `count` profiles "Game {n}" of places 1000 on.
std::vector<Profile> games(uint64_t count) {
  std::vector<Profile> out;
  for (uint64_t i = 0; i < count; ++i) out.push_back(profile(1000 + i, fmt::format("Game {}", i)));
  return out;
}

FlagMap fast_flags() {
  return {{"FIntDebugForceMSAASamples", 1},
          {"FIntFRMMaxGrassDistance", 0},
          {"FIntFRMMinGrassDistance", 0},
          {"FIntGrassMovementReducedMotionFactor", 0}};
}

TEST(ProfilesPage, ShowsEachProfileWithItsThreeSettings) {
  ProfilesHome home({profile(1818, "Crossroads", 3, 60, {{"FIntFRMMaxGrassDistance", 0}}),
                     profile(920587237, "<Tom & Jerry>", 0, 0, {}),
                     profile(606849621, "", 10, 9999, {{"FIntDebugForceMSAASamples", nullptr}})});
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* add_group = gtk_widget_get_ancestor(row(page, kAddRow), ADW_TYPE_PREFERENCES_GROUP);
  EXPECT_STREQ(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(add_group)), "Per-game profiles");
  EXPECT_STREQ(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(add_group)),
               "Applied when a link names the game. Joining through a friend has no game in the link, so it uses "
               "the defaults.");
  EXPECT_TRUE(adw_entry_row_get_show_apply_button(ADW_ENTRY_ROW(row(page, kAddRow))));

  // Names show as they are, never read as markup.
  EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"Crossroads | Place 1818",
                                                               "<Tom & Jerry> | Place 920587237",
                                                               " | Place 606849621"}));

  const auto rows = shown_profiles(page);
  struct Shown {
    guint quality;
    double frame_cap;
    guint flags;
  };
  const Shown expected[] = {{3, 60, 1}, {0, 0, 0}, {10, 9999, 2}};
  ASSERT_EQ(rows.size(), 3u);
  const char* names[] = {"Crossroads", "<Tom & Jerry>", ""};
  // From the last up, so that the rows still to be clicked stay in view.
  for (size_t i = rows.size(); i-- > 0;) {
    EXPECT_FALSE(expanded(rows[i]));
    EXPECT_EQ(heard_as(rows[i], false), "") << i;
    // A click on the header opens the row.
    GtkWidget* header = boxed_list_expander_header(rows[i]);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(header) && gtk_widget_get_height(header) > 0; }));
    ASSERT_TRUE(click_with_pointer(header));
    ASSERT_TRUE(iterate_until([&] { return expanded(rows[i]) && settled(rows[i]); })) << i;
    EXPECT_EQ(heard_as(rows[i], true), "") << i;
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
    EXPECT_EQ(gtk_widget_get_valign(remove), GTK_ALIGN_CENTER);
    EXPECT_EQ(accessible_label_is(remove, fmt::format("Remove the profile of {}", names[i])), "") << i;
  }
  // Expanding saves nothing.
  EXPECT_EQ(config_on_disk().profiles, home.world.config.profiles);

  // Another click closes the row; a click on a control of the header acts
  // on that control alone.
  ASSERT_TRUE(click_with_pointer(boxed_list_expander_header(rows[0])));
  ASSERT_TRUE(iterate_until([&] { return !expanded(rows[0]) && settled(rows[0]); }));
  EXPECT_EQ(heard_as(rows[0], false), "");
  ASSERT_TRUE(click_with_pointer(remove_button(rows[1])));
  ASSERT_TRUE(iterate_until([&] { return config_on_disk().profiles.size() == 2; }));
  EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"Crossroads | Place 1818", " | Place 606849621"}));
  EXPECT_FALSE(expanded(rows[0]));
  EXPECT_TRUE(expanded(rows[2]));
}

// Where the remove button of a row is, and whether it is in view inside the
// row, to the right of the title; empty when it is, else what is wrong.
std::string remove_button_in_view(GtkWidget* page, GtkWidget* row) {
  GtkWidget* remove = remove_button(row);
  if (!remove) return "no remove button";
  if (!iterate_until([&] { return gtk_widget_get_mapped(remove) && gtk_widget_get_width(remove) > 0; }))
    return "the remove button is not shown";
  graphene_rect_t bounds, name_bounds;
  if (!gtk_widget_compute_bounds(remove, row, &bounds) ||
      !gtk_widget_compute_bounds(boxed_list_expander_title(row), row, &name_bounds))
    return "no bounds";
  const std::string where = fmt::format("button {}+{}, title {}+{}, row {}, page {}", bounds.origin.x,
                                        bounds.size.width, name_bounds.origin.x, name_bounds.size.width,
                                        gtk_widget_get_width(row), gtk_widget_get_width(page));
  // Nothing is drawn over it: the title's label ends before it.
  const bool in_view = bounds.origin.x >= 0 && bounds.origin.x + bounds.size.width <= gtk_widget_get_width(row) &&
                       gtk_widget_get_width(row) <= gtk_widget_get_width(page) &&
                       name_bounds.origin.x + name_bounds.size.width <= bounds.origin.x;
  return in_view ? "" : where;
}

// Empty when the row's title shows all its lines and its subtitle lies
// below them, both inside the row's header; else where they are.
std::string titles_in_view(GtkWidget* row) {
  GtkWidget* header = boxed_list_expander_header(row);
  GtkWidget* name = boxed_list_expander_title(row);
  graphene_rect_t title_bounds, subtitle_bounds;
  if (!gtk_widget_compute_bounds(name, header, &title_bounds) ||
      !gtk_widget_compute_bounds(boxed_list_expander_subtitle(row), header, &subtitle_bounds))
    return "no bounds";
  int text_height = 0;
  pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(name)), nullptr, &text_height);
  const float title_end = title_bounds.origin.y + title_bounds.size.height;
  const bool in_view = title_bounds.origin.y >= 0 && title_bounds.size.height >= static_cast<float>(text_height) &&
                       subtitle_bounds.origin.y >= title_end &&
                       subtitle_bounds.origin.y + subtitle_bounds.size.height <= gtk_widget_get_height(header);
  return in_view ? "" : fmt::format("title {}+{} showing {}, subtitle {}+{}, header {}", title_bounds.origin.y,
                                    title_bounds.size.height, text_height, subtitle_bounds.origin.y,
                                    subtitle_bounds.size.height, gtk_widget_get_height(header));
}

// A game's name comes from outside and may be long, or one long word: below
// kShownCharacters characters it wraps, and the row keeps its remove button
// in view, inside the page, with the whole name above the place.
TEST(ProfilesPage, ALongGameNameLeavesTheRemoveButtonInView) {
  ProfilesHome home;
  const std::string long_words = fmt::format("{} {} {}", std::string(199, 'w'), std::string(199, 'o'), "Obby");
  home.world.config.profiles = {profile(1818, std::string(150, 'W')),
                                profile(1819, fmt::format("{}", fmt::join(std::vector<std::string>(35, "Obby"), " "))),
                                profile(1820, long_words)};
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  const auto rows = shown_profiles(page);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(remove_button_in_view(page, rows[i]), "") << i;
    EXPECT_EQ(titles_in_view(rows[i]), "") << i;
    EXPECT_EQ(title(rows[i]), home.world.config.profiles[i].name);
    EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(boxed_list_expander_title(rows[i])))), 1)
        << i;
  }
}

// A name from a hand-edited file may be one word of any length: the row
// shows its beginning, as much as fills the row even in the narrowest
// letters, and "…" on one line, is as
// tall as a row with an ordinary name and keeps its remove button in view;
// a copy of all its title shows copies the whole name. A screen reader
// hears the name as it is shown.
TEST(ProfilesPage, AVeryLongNameShowsCutShortOnOneLine) {
  ProfilesHome home;
  std::string ten_thousand;  // one word of two-byte characters
  for (int i = 0; i < 10000; ++i) ten_thousand += "Ö";
  const std::string megabyte(1 << 20, 'W');
  const std::string narrow(10000, 'i');
  home.world.config.profiles = {profile(1818, "Crossroads"), profile(1819, ten_thousand), profile(1820, megabyte),
                                profile(1821, "Obby"), profile(1822, narrow)};
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* ordinary = profile_row(page, 1818);
  ASSERT_TRUE(ordinary);
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_height(ordinary) > 0; }));
  for (const auto& [place, whole] : {std::pair<uint64_t, const std::string*>{1819, &ten_thousand}, {1820, &megabyte}}) {
    SCOPED_TRACE(place);
    GtkWidget* r = profile_row(page, place);
    ASSERT_TRUE(r);
    GtkWidget* name = boxed_list_expander_title(r);
    EXPECT_EQ(shows_cut_short(name, *whole, kExpanderTitleCharacters), "");
    EXPECT_TRUE(gtk_widget_get_focusable(name));  // the keyboard reaches it to copy it
    EXPECT_EQ(remove_button_in_view(page, r), "");
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(name));
    EXPECT_EQ(pango_layout_get_line_count(layout), 1);
    EXPECT_TRUE(pango_layout_is_ellipsized(layout));
    EXPECT_EQ(gtk_widget_get_height(r), gtk_widget_get_height(ordinary));
    EXPECT_EQ(heard_as(r, false), "");  // read by its title's label, which shows the excerpt
    EXPECT_EQ(accessible_label_is(remove_button(r),
                                  "Remove the profile of " + shown_text(*whole, kExpanderTitleCharacters)),
              "");
  }
  // The window is wide enough for the rows to be their widest, and what
  // the title shows of the narrowest letters still fills it.
  GtkWidget* thin_row = profile_row(page, 1822);
  ASSERT_TRUE(thin_row);
  GtkWidget* thin = boxed_list_expander_title(thin_row);
  EXPECT_EQ(shows_cut_short(thin, narrow, kExpanderTitleCharacters), "");
  EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(thin))));
}

// Names from a hand-edited file that differ only after a nul: each row
// shows its own, the nul as "␀", is heard by it, and edits and removes its
// own profile.
TEST(ProfilesPage, NamesThatDifferOnlyAfterANulEachEditTheirOwnProfile) {
  using namespace std::string_literals;
  std::vector<Profile> profiles = {profile(1, "abc\0def"s), profile(2, "abc\0xyz"s), profile(3, "abc")};
  ProfilesWindow w(profiles);
  EXPECT_EQ(describe_profiles(w.page), (std::vector<std::string>{"abc\u2400def | Place 1", "abc\u2400xyz | Place 2",
                                                                 "abc | Place 3"}));
  for (const auto& [place, name] : {std::pair{1, "abc\u2400def"}, {2, "abc\u2400xyz"}, {3, "abc"}}) {
    GtkWidget* remove = remove_button(profile_row(w.page, place));
    EXPECT_EQ(accessible_label_is(remove, fmt::format("Remove the profile of {}", name)), "") << place;
  }

  GtkWidget* second = profile_row(w.page, 2);
  expand(second);
  select(row(second, "Graphics quality"), 7);
  profiles[1].quality = 7;
  EXPECT_EQ(config_on_disk().profiles, profiles);
  click(remove_button(profile_row(w.page, 1)));
  profiles.erase(profiles.begin());
  EXPECT_EQ(config_on_disk().profiles, profiles);
  EXPECT_EQ(describe_profiles(w.page), (std::vector<std::string>{"abc\u2400xyz | Place 2", "abc | Place 3"}));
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
  ProfilesHome home({profile(1818, "Crossroads")});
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
  click(remove_button(shown_profiles(page)[0]));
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
  for (GtkWidget* r : {rows[0], rows[2]}) expand(r);
  EXPECT_EQ(selected(row(rows[0], "FastFlags")), 1u);  // a mix of null and values shows "Fast preset"

  click(remove_button(rows[1]));
  EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"First | Place 111", "Third | Place 333"}));
  std::vector<Profile> expected = {profile(111, "First", 2, 30, mixed), profile(333, "Third", 5, 0, {})};
  EXPECT_EQ(config_on_disk().profiles, expected);

  // The rows left are as they were, and still edit their own profile.
  GtkWidget* third = profile_row(page, 333);
  ASSERT_TRUE(third);
  ASSERT_TRUE(expanded(third));
  EXPECT_EQ(selected(row(third, "Graphics quality")), 5u);
  select(row(third, "Graphics quality"), 9);
  expected[1].quality = 9;
  EXPECT_EQ(config_on_disk().profiles, expected);
  set_spin(row(third, "Frame cap"), 240);
  expected[1].frame_cap = 240;
  EXPECT_EQ(config_on_disk().profiles, expected);
  select(row(third, "FastFlags"), 1);
  expected[1].flags = fast_flags();
  EXPECT_EQ(config_on_disk().profiles, expected);
  GtkWidget* first = profile_row(page, 111);
  ASSERT_TRUE(first);
  select(row(first, "FastFlags"), 2);
  expected[0].flags.clear();
  for (const FlagPreset& p : FLAG_PRESETS) expected[0].flags[std::string(p.name)] = nullptr;
  EXPECT_EQ(config_on_disk().profiles, expected);
  EXPECT_EQ(expected[0].flags.size(), 13u);
  select(row(first, "FastFlags"), 0);
  expected[0].flags.clear();
  EXPECT_EQ(config_on_disk().profiles, expected);
  select(row(first, "FastFlags"), 2);
  for (const FlagPreset& p : FLAG_PRESETS) expected[0].flags[std::string(p.name)] = nullptr;
  EXPECT_EQ(config_on_disk().profiles, expected);

  // Reopened, "No flags" shows as such, and the removed profile is gone.
  MainWindow again;
  const auto reopened = shown_profiles(again.profiles());
  ASSERT_EQ(reopened.size(), 2u);
  expand(reopened[0]);
  EXPECT_EQ(selected(row(reopened[0], "FastFlags")), 2u);
  EXPECT_EQ(describe_profiles(again.profiles()), (std::vector<std::string>{"First | Place 111", "Third | Place 333"}));
}

// The file changed by hand while the window is open: a row's change is made
// to its profile as the file holds it (the list then shows the file's
// profiles), leaves a profile removed meanwhile removed, and a lookup that
// answers for a place the file has given a profile meanwhile adds no second.
TEST(ProfilesPage, ChangesAreMadeToTheProfilesTheFileHoldsNow) {
  ProfilesHome home({profile(111, "First"), profile(222, "Second")});
  GameServices services(home.world.home.home(), {{1818, "Crossroads"}});
  testing::Gate answer;  // opens before the server stops
  services.server.route("/universes/v1/places/1818/universe", [&answer](const testing::HttpRequest&) {
    answer.wait();
    return HttpReply::json(R"({"universeId": 1819})");
  });
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* first = profile_row(page, 111);
  ASSERT_TRUE(first);
  expand(first);
  // Written as a hand would, not as a save writes it; the text written.
  auto edit_by_hand = [](const std::vector<Profile>& profiles) {
    nlohmann::json config = nlohmann::json::parse(serialize_config(config_on_disk()));
    config["profiles"] = nlohmann::json::array();
    for (const Profile& p : profiles)
      config["profiles"].push_back({{"place_id", p.place_id}, {"name", p.name}, {"quality", p.quality},
                                    {"frame_cap", p.frame_cap}});
    testing::write_text(config_path(), config.dump());
    return config.dump();
  };

  edit_by_hand({profile(111, "Renamed", 0, 60), profile(333, "Third")});
  select(row(first, "Graphics quality"), 9);
  EXPECT_EQ(config_on_disk().profiles, (std::vector<Profile>{profile(111, "Renamed", 9, 60), profile(333, "Third")}));
  EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"Renamed | Place 111", "Third | Place 333"}));

  apply_text(row(page, kAddRow), "1818");
  ASSERT_TRUE(iterate_until([&] { return services.server.hits("/universes/v1/places/1818/universe") == 1; }));
  edit_by_hand({profile(333, "Third")});
  set_spin(row(first, "Frame cap"), 240);
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{profile(333, "Third")});
  EXPECT_EQ(describe_profiles(page), std::vector<std::string>{"Third | Place 333"});

  const std::string edited = edit_by_hand({profile(333, "Third"), profile(1818, "Mine")});
  answer.open();
  ASSERT_TRUE(iterate_until([&] { return testing::read_text(config_path()) != edited; }));
  EXPECT_EQ(config_on_disk().profiles, (std::vector<Profile>{profile(333, "Third"), profile(1818, "Mine")}));
  EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"Third | Place 333", "Mine | Place 1818"}));
  EXPECT_EQ(w.toasts(), std::vector<std::string>{});
}

TEST(ProfilesPage, RemovalRemovesEveryProfileOfThePlace) {
  ProfilesHome home;
  // Two profiles of one place from a hand-edited file: the first is the one
  // a launch uses, and its rows both edit it; one remove takes both out.
  home.world.config.profiles = {profile(777, "A"), profile(888, "Other", 1), profile(777, "B")};
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  auto rows = shown_profiles(page);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(describe_profiles(page),
            (std::vector<std::string>{"A | Place 777", "Other | Place 888", "B | Place 777"}));
  expand(rows[2]);
  select(row(rows[2], "Graphics quality"), 6);
  EXPECT_EQ(config_on_disk().profiles,
            (std::vector<Profile>{profile(777, "A", 6), profile(888, "Other", 1), profile(777, "B")}));
  click(remove_button(rows[0]));
  EXPECT_EQ(config_on_disk().profiles, std::vector<Profile>{profile(888, "Other", 1)});
  EXPECT_EQ(describe_profiles(page), std::vector<std::string>{"Other | Place 888"});
}


// Many profiles: the list makes rows only around the ones in view, and a row
// is bound to one profile after another as the list scrolls. A rebound row
// shows its new profile, is opened only if that profile's row was, and
// writes nothing as it is set.
TEST(ProfilesPage, ManyProfilesScrollThroughRowsThatShowTheirOwnProfile) {
  ProfilesHome home;
  constexpr uint64_t kCount = 1000, kFirst = 100000, kLast = kFirst + kCount - 1;
  for (uint64_t i = 0; i < kCount; ++i)
    home.world.config.profiles.push_back(profile(kFirst + i, fmt::format("Game {}", i), static_cast<uint8_t>(i % 11),
                                                 i % 2 ? 60 : 0, i % 3 == 1 ? fast_flags() : FlagMap{}));
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.profiles();
  EXPECT_LT(shown_profiles(page).size(), kCount / 2);
  GtkWidget* first = profile_row(page, kFirst);
  ASSERT_TRUE(first);
  expand(first);
  const ino_t stored = file_identity(config_path());

  ASSERT_TRUE(scroll_to_profile(page, kLast, true));
  EXPECT_LT(shown_profiles(page).size(), kCount / 2);
  EXPECT_FALSE(profile_row(page, kFirst));
  GtkWidget* last = profile_row(page, kLast);
  EXPECT_EQ(title(last), "Game 999");
  EXPECT_FALSE(expanded(last));
  EXPECT_EQ(heard_as(last, false), "");
  EXPECT_EQ(accessible_label_is(remove_button(last), "Remove the profile of Game 999"), "");
  expand(last);
  EXPECT_EQ(heard_as(last, true), "");
  EXPECT_EQ(selected(row(last, "Graphics quality")), 999u % 11);
  EXPECT_EQ(spin_row_get_value(row(last, "Frame cap")), 60);
  EXPECT_EQ(selected(row(last, "FastFlags")), 0u);
  for (GtkWidget* shown : shown_profiles(page)) EXPECT_TRUE(shown == last || !expanded(shown)) << place(shown);
  EXPECT_EQ(file_identity(config_path()), stored) << "scrolling wrote the settings";

  select(row(last, "FastFlags"), 1);
  std::vector<Profile> expected = home.world.config.profiles;
  expected.back().flags = fast_flags();
  EXPECT_EQ(config_on_disk().profiles, expected);

  // Back at the start, the first profile's row is open again, with its values.
  ASSERT_TRUE(scroll_to_profile(page, kFirst, false));
  first = profile_row(page, kFirst);
  EXPECT_TRUE(expanded(first));
  EXPECT_EQ(heard_as(first, true), "");
  EXPECT_EQ(title(first), "Game 0");
  EXPECT_EQ(selected(row(first, "Graphics quality")), 0u);
  EXPECT_EQ(spin_row_get_value(row(first, "Frame cap")), 0);
  EXPECT_EQ(config_on_disk().profiles, expected);
}

// The keyboard reaches every profile: Tab into the list, Down, Home and End
// from row to row (the list scrolls and makes the row), and Space and Enter
// act on the focused control.
TEST(ProfilesPage, TheKeyboardReachesEveryProfile) {
  ProfilesWindow w(games(300));
  GtkWidget* page = w.page;
  GtkWindow* window = w.window;
  // Once the list is laid out: keys typed before the window's first layout
  // would move the focus in a list that has not learnt its size yet.
  GtkWidget* list = find_of_type(page, GTK_TYPE_GRID_VIEW);
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list));
  ASSERT_TRUE(iterate_until([&] { return gtk_adjustment_get_upper(scroll) > 0; }));
  gtk_widget_grab_focus(row(page, kAddRow));
  // Types `key` and waits until the focus is in the row of `place`.
  auto key_to = [&](guint key, const std::string& place) {
    if (!type_key(window, key)) return false;
    return iterate_until([&] { return focused_profile(window) == place; });
  };
  ASSERT_TRUE(key_to(GDK_KEY_Tab, "Place 1000")) << focused_profile(window);
  // The row itself takes the focus.
  EXPECT_EQ(gtk_window_get_focus(window), boxed_list_expander_header(profile_row(page, 1000)));
  for (int i = 1; i <= 12; ++i) ASSERT_TRUE(key_to(GDK_KEY_Down, fmt::format("Place {}", 1000 + i))) << i;
  ASSERT_TRUE(key_to(GDK_KEY_Up, "Place 1011"));
  ASSERT_TRUE(key_to(GDK_KEY_End, "Place 1299")) << focused_profile(window);
  GtkWidget* last = profile_row(page, 1299);
  ASSERT_TRUE(last);

  EXPECT_EQ(gtk_window_get_focus(window), boxed_list_expander_header(last));

  // Space and Enter open and close the focused row.
  for (const auto& [key, open] :
       {std::pair{GDK_KEY_space, true}, std::pair{GDK_KEY_Return, false}, std::pair{GDK_KEY_Return, true}}) {
    ASSERT_TRUE(type_key(window, key));
    ASSERT_TRUE(iterate_until([&] { return expanded(last) == open && settled(last); })) << key;
    EXPECT_EQ(heard_as(last, open), "") << key;
  }
  // Tab goes on to its remove button, then to the rows inside; Up and Down
  // go from there to the row before and back to this one.
  auto focus_in = [&](GtkWidget* widget) {
    return iterate_until([&] {
      GtkWidget* focus = gtk_window_get_focus(window);
      return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
    });
  };
  ASSERT_TRUE(type_key(window, GDK_KEY_Tab));
  ASSERT_TRUE(focus_in(remove_button(last)));
  ASSERT_TRUE(type_key(window, GDK_KEY_Tab));
  ASSERT_TRUE(focus_in(row(last, "Graphics quality"))) << G_OBJECT_TYPE_NAME(gtk_window_get_focus(window));
  ASSERT_TRUE(key_to(GDK_KEY_Up, "Place 1298"));
  ASSERT_TRUE(key_to(GDK_KEY_Down, "Place 1299"));
  EXPECT_EQ(gtk_window_get_focus(window), boxed_list_expander_header(last));
  ASSERT_TRUE(type_key(window, GDK_KEY_Tab));
  ASSERT_TRUE(focus_in(remove_button(last)));
  ASSERT_TRUE(type_key(window, GDK_KEY_Return));
  ASSERT_TRUE(iterate_until([&] { return config_on_disk().profiles.size() == 299; }));
  EXPECT_EQ(config_on_disk().profiles.back().place_id, 1298u);
  EXPECT_FALSE(profile_row(page, 1299));
  // The focus stays in the list, on the row now last.
  ASSERT_TRUE(iterate_until([&] { return focused_profile(window) == "Place 1298"; })) << focused_profile(window);
  ASSERT_TRUE(key_to(GDK_KEY_Home, "Place 1000")) << focused_profile(window);
  EXPECT_EQ(config_on_disk().profiles.size(), 299u);
}

// Tab from the add row enters the list at its first profile, as it enters a
// list box, also when the list is scrolled away from it.
TEST(ProfilesPage, TabFromTheAddRowReachesTheFirstProfileWhereverTheListIsScrolled) {
  ProfilesWindow w(games(300));
  GtkWidget* page = w.page;
  GtkWindow* window = w.window;
  ASSERT_TRUE(scroll_to_profile(page, 1299, true));
  ASSERT_FALSE(profile_row(page, 1000));
  gtk_widget_grab_focus(row(page, kAddRow));
  ASSERT_EQ(heard_focus(window), kAddRow);
  ASSERT_TRUE(type_key(window, GDK_KEY_Tab));
  EXPECT_TRUE(iterate_until([&] { return focused_profile(window) == "Place 1000"; })) << focused_profile(window);
  EXPECT_EQ(heard_focus(window), "Game 0");
  ASSERT_TRUE(profile_row(page, 1000));
  EXPECT_EQ(gtk_window_get_focus(window), boxed_list_expander_header(profile_row(page, 1000)));
}

// Removing the last profile with the keyboard leaves the focus on the add
// row, as removing another leaves it on the row that takes its place.
TEST(ProfilesPage, RemovingTheLastProfileWithTheKeyboardLeavesTheFocusOnTheAddRow) {
  ProfilesWindow w({profile(1818, "Crossroads")});
  GtkWidget* page = w.page;
  GtkWindow* window = w.window;
  GtkWidget* only = profile_row(page, 1818);
  ASSERT_TRUE(only);
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(remove_button(only)); }));
  gtk_widget_grab_focus(remove_button(only));
  ASSERT_EQ(heard_focus(window), "Remove the profile of Crossroads");
  ASSERT_TRUE(type_key(window, GDK_KEY_Return));
  ASSERT_TRUE(iterate_until([&] { return config_on_disk().profiles.empty(); }));
  EXPECT_TRUE(iterate_until([&] { return heard_focus(window) == kAddRow; })) << heard_focus(window);
  GtkWidget* focus = gtk_window_get_focus(window);
  EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, row(page, kAddRow)));
}

// Once a save has answered, the rows show what the file holds: a change that
// cannot be saved is taken back and the window says why; a removal that
// cannot be saved leaves the row. Once the file can be written again, the
// next change saves that change alone.
TEST(ProfilesPage, ChangesThatCannotBeSavedAreTakenBack) {
  ProfilesHome home({profile(111, "First", 2, 30, fast_flags()), profile(222, "Second")});
  const std::string stored = testing::read_text(config_path());
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* first = profile_row(page, 111);
  ASSERT_TRUE(first);
  expand(first);
  {
    ReadOnlyDir read_only(config_dir());
    if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    struct Case {
      const char* what;
      std::function<void()> change;
      std::function<bool()> shows_stored;
    };
    const Case cases[] = {
        {"quality", [&] { select(row(first, "Graphics quality"), 7); },
         [&] { return selected(row(first, "Graphics quality")) == 2; }},
        {"frame cap", [&] { set_spin(row(first, "Frame cap"), 144); },
         [&] { return spin_row_get_value(row(first, "Frame cap")) == 30; }},
        {"flags", [&] { select(row(first, "FastFlags"), 2); },
         [&] { return selected(row(first, "FastFlags")) == 1; }},
        {"remove", [&] { click(remove_button(profile_row(page, 222))); },
         [&] { return profile_row(page, 222) != nullptr; }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
      cases[i].change();
      EXPECT_TRUE(cases[i].shows_stored()) << cases[i].what;
      EXPECT_THAT(w.toasts(), ::testing::SizeIs(i + 1)) << cases[i].what;
      EXPECT_THAT(w.toasts().back(), ::testing::StartsWith("Could not save the settings: ")) << cases[i].what;
      EXPECT_EQ(testing::read_text(config_path()), stored) << cases[i].what;
    }
    EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"First | Place 111", "Second | Place 222"}));
  }
  select(row(first, "Graphics quality"), 5);
  std::vector<Profile> expected = home.world.config.profiles;
  expected[0].quality = 5;
  EXPECT_EQ(config_on_disk().profiles, expected);
}

// A profile whose save fails is not listed; while the file cannot be read
// nothing is; once it reads again, the list shows what it holds.
TEST(ProfilesPage, AProfileIsListedOnlyOnceItIsSaved) {
  ProfilesHome home;
  GameServices services(home.world.home.home(), {{1818, "Crossroads"}, {1819, "Obby"}, {1820, "Tycoon"}});
  MainWindow w;
  GtkWidget* page = w.profiles();
  GtkWidget* entry = row(page, kAddRow);
  const std::string stored = testing::read_text(config_path());
  {
    ReadOnlyDir read_only(config_dir());
    if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    apply_text(entry, "1818");
    ASSERT_TRUE(iterate_until([&] { return !w.toasts().empty(); }));
    EXPECT_THAT(w.toasts().back(), ::testing::StartsWith("Could not save the settings: "));
    EXPECT_EQ(describe_profiles(page), std::vector<std::string>{});
    EXPECT_EQ(testing::read_text(config_path()), stored);
  }

  // A file that cannot be read is not written over, and lists nothing.
  testing::write_text(config_path(), R"({"profiles": "none"})");
  apply_text(entry, "1818");  // no longer waiting for its first lookup
  ASSERT_TRUE(iterate_until([&] { return w.toasts().size() == 2; }));
  EXPECT_THAT(w.toasts().back(), ::testing::HasSubstr("is not valid JSON"));
  EXPECT_EQ(describe_profiles(page), std::vector<std::string>{});
  EXPECT_EQ(testing::read_text(config_path()), R"({"profiles": "none"})");

  // Mended with profiles of its own: a change on another page takes its
  // record over, and the list shows its profiles; an added one joins them.
  std::filesystem::remove(config_path());
  Config mended = default_config();
  mended.setup_done = true;
  mended.profiles = {profile(111, "First", 3)};
  ASSERT_TRUE(save_config(mended));
  set_switch(row(w.settings(), "VSync"), true);
  page = w.profiles();
  EXPECT_EQ(describe_profiles(page), std::vector<std::string>{"First | Place 111"});
  apply_text(entry, "1819");
  ASSERT_TRUE(iterate_until([&] { return shown_profiles(page).size() == 2; }));
  EXPECT_EQ(describe_profiles(page), (std::vector<std::string>{"First | Place 111", "Obby | Place 1819"}));
  EXPECT_EQ(config_on_disk().profiles, (std::vector<Profile>{profile(111, "First", 3), profile(1819, "Obby")}));
  EXPECT_TRUE(config_on_disk().vsync);
  EXPECT_EQ(w.toasts().size(), 2u);
}

}  // namespace
}  // namespace quillet::ui
