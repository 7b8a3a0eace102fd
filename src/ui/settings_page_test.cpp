// The player's Settings page in a real main window: its layout, every
// control writing exactly one field with the whole record saved, the edge
// cases of its plain groups, changes that cannot be saved taken back on
// every control, the Flatpak variant, and a launch from Play after a change.
#include <sys/stat.h>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/fast_flags.h"
#include "base/paths.h"
#include "launch/tables.h"
#include "provision/runtime_locate.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/compat.h"
#include "ui/outside_text.h"
#include "ui/preference_rows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;

// Turns a null C string into an empty one. The GTK and libadwaita getters below return null for an
// unset title or subtitle, and building a std::string from a null pointer is undefined.
std::string text(const char* value) { return value ? value : ""; }

// "Type: title | subtitle" for each row of a group, and what a combo row offers.
std::string describe_row(GtkWidget* row) {
  // The GObject type name, such as "AdwComboRow" or "QuilletSwitchRow", is the first part of each
  // line. A row of a different class shows up as a mismatch even when its title is right.
  std::string type = G_OBJECT_TYPE_NAME(row);
  std::string out = type + ": " + text(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)));
  // Only action rows get a " | subtitle" part. Entry rows such as "Own application ID (optional)"
  // therefore have no bar. Combo rows are action rows in libadwaita, so they get the subtitle and
  // then the bracket list. An empty subtitle gives the double space in "Position |  [Top, ...".
  if (ADW_IS_ACTION_ROW(row)) out += " | " + text(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)));
  if (ADW_IS_COMBO_ROW(row)) {
    // The model is cast to GtkStringList, so this helper only describes combo rows whose entries
    // are plain strings.
    GListModel* model = adw_combo_row_get_model(ADW_COMBO_ROW(row));
    out += " [";
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
      out += (i ? ", " : "") + text(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
    out += "]";
  }
  return out;
}

// Each group found on the page gives a "# title | description" header line, followed by the rows
// found inside that group. The whole page becomes one flat list, which a test can compare in a
// single EXPECT_EQ.
std::vector<std::string> describe_page(GtkWidget* page) {
  std::vector<std::string> out;
  for (GtkWidget* group : find_all(page, [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); })) {
    out.push_back("# " + text(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group))) + " | " +
                  text(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(group))));
    for (GtkWidget* row : find_all(group, [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); }))
      out.push_back(describe_row(row));
  }
  return out;
}

// The switch of a FastFlags row, and its value field (null for on/off).
GtkWidget* flag_switch(GtkWidget* page, const FlagPreset& preset) {
  // Finds the row by its label, then the first GtkSwitch inside it.
  return find_of_type(row(page, preset.label), GTK_TYPE_SWITCH);
}
// Returns null when the row has no GtkSpinButton. That is the case for on/off presets, and the
// check at the top of the FastFlags loop relies on it.
GtkWidget* flag_field(GtkWidget* page, const FlagPreset& preset) {
  return find_of_type(row(page, preset.label), GTK_TYPE_SPIN_BUTTON);
}

// A failed stat fails the test without stopping it. The zeroed struct is then returned, so the
// later comparisons still run.
struct stat file_stat(const Path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st;
}

// A home with the world's client, a Pommel runner and the desktop tools.
struct SettingsHome {
  // The runner gives the "Wexmoor from Pommel" combo its second entry. The Flatpak info path
  // points at a file this fixture never writes, so the page is built in its non-Flatpak form.
  SettingsHome() {
    runner = add_pommel_runner(world.home.home(), "wexmoor-2.1", "Wexmoor 2.1", false);
    set_flatpak_info_path_for_testing(world.home / "no-flatpak-info");
  }
  // Resets the Flatpak info path to empty so the override does not leak into the next test.
  ~SettingsHome() { set_flatpak_info_path_for_testing({}); }

  LaunchWorld world;
  DesktopTools tools;
  // The runner's path. Tests compare it with the stored wexmoor field and with the "Using ..."
  // toast.
  Path runner;
};

TEST(SettingsPage, GroupsAndRowsInOrder) {
  SettingsHome home;
  MainWindow w;
  // The Performance group and the FastFlags header. The FastFlags rows themselves are appended
  // from the preset table, so adding a preset needs no change to this list.
  std::vector<std::string> expected = {
      "# Performance | ",
      "QuilletSpinRow: Frame cap | 9999 is uncapped; 0 keeps Roblox's own setting",
      "AdwComboRow: Graphics quality | Set before every launch [Roblox's own, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]",
      "AdwComboRow: Presentation | mailbox: no tearing; immediate: lowest latency [mailbox, immediate, fifo, "
      "fifo_relaxed]",
      "QuilletSwitchRow: VSync | Caps frames to the monitor",
      "QuilletSwitchRow: GameMode | Run through gamemoderun",
      "QuilletSwitchRow: MangoHud | Show the MangoHud overlay",
      "# FastFlags | Only Roblox's allowlist; the client ignores anything else",
  };
  for (const FlagPreset& preset : FLAG_PRESETS)
    expected.push_back(fmt::format("AdwActionRow: {} | {}", preset.label, preset.description));
  // The groups after FastFlags, in the order the page shows them.
  const std::vector<std::string> rest = {
      "# Discord | Shows the game you are in on your Discord profile",
      "QuilletSwitchRow: Show on Discord | ",
      "AdwEntryRow: Own application ID (optional)",
      "QuilletSwitchRow: Show the game | Name, creator and icon; off shows only Roblox",
      "QuilletSwitchRow: Game page button | ",
      "QuilletSwitchRow: Show the operating system | Over Quillet's mark, such as \"Quillet on Fedora Linux\"",
      "QuilletSwitchRow: Let games set their status | BloxstrapRPC messages from the game",
      "# Server region | Where the server you join is, for a few seconds over the game. Asks ipinfo.io about the "
      "server's address; works with Quillet's own Wexmoor",
      "QuilletSwitchRow: Show the server's region | ",
      "AdwComboRow: Position |  [Top, Bottom, Top left, Top right, Bottom left, Bottom right]",
      "# This machine | ",
      "QuilletSwitchRow: NVIDIA only | Keep Vulkan on the NVIDIA driver when it is installed",
      "QuilletSwitchRow: Pause video wallpaper | Through mpvpaper's pause list",
      "QuilletSwitchRow: Control for copy and paste | Ctrl+A/C/V/X/Z act as Command, as the Mac client expects",
      "QuilletSwitchRow: Update Roblox automatically | Check before every launch",
      "# Wexmoor | ",
      "AdwEntryRow: Wexmoor binary (blank: Quillet's own, then PATH)",
      "AdwComboRow: Wexmoor from Pommel | A runner Pommel installed [Choose one, Wexmoor 2.1]",
      "AdwActionRow: Open Roblox links with Quillet | Another program opens them now",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  // One comparison checks group order, titles, descriptions, row types, subtitles and combo
  // entries together.
  EXPECT_EQ(describe_page(w.settings()), expected);

  // The FastFlags rows: the flag's name as tooltip, a field for whole numbers
  // (0 to 100000) before the switch; the preset button in the header.
  GtkWidget* page = w.settings();
  for (const FlagPreset& preset : FLAG_PRESETS) {
    GtkWidget* r = row(page, preset.label);
    // The tooltip carries the flag's key (preset.name), while the row title carries the human
    // label.
    EXPECT_EQ(text(gtk_widget_get_tooltip_text(r)), preset.name);
    GtkWidget* field = flag_field(page, preset);
    // A spin field must exist exactly when the preset is an integer one. The ASSERT stops before
    // the range checks can dereference a missing field.
    ASSERT_EQ(field != nullptr, preset.integer) << preset.name;
    if (field) {
      double min = -1, max = -1;
      gtk_spin_button_get_range(GTK_SPIN_BUTTON(field), &min, &max);
      EXPECT_EQ(min, 0);
      EXPECT_EQ(max, 100000);
      EXPECT_EQ(gtk_widget_get_next_sibling(field), flag_switch(page, preset)) << "the field comes first";
    }
  }
  // The first preset's row leads up to the FastFlags group. The preset button must sit inside that
  // group, while "Use Quillet" may be anywhere on the page.
  GtkWidget* flags_group = gtk_widget_get_ancestor(row(page, FLAG_PRESETS[0].label), ADW_TYPE_PREFERENCES_GROUP);
  EXPECT_TRUE(find_button(flags_group, "Fast preset"));
  EXPECT_TRUE(find_button(page, "Use Quillet"));
}

// Every control, changed once in the order of the page, changes exactly its
// own field: after each change config.json holds the whole record with that
// one field changed.
TEST(SettingsPage, EveryControlWritesItsOneFieldAndSavesTheWholeRecord) {
  SettingsHome home;
  // Fields no control shows keep what they hold.
  home.world.config.flags["FFlagNotOurs"] = "keep";
  // A profile, an extra environment variable and a foreign flag belong to no control. They must
  // survive every save unchanged, which proves each save writes the whole record.
  home.world.config.profiles.push_back({4242, "Kept", 3, 30, {}});
  home.world.config.extra_env["WEXMOOR_HUD"] = "1";
  home.world.save();
  const struct stat before = file_stat(config_path());
  MainWindow w;
  GtkWidget* page = w.settings();
  // Lets idle and timeout handlers run, so a write deferred by page construction would have
  // happened before the second stat.
  iterate_for(50ms);
  // Building the page wrote nothing.
  const struct stat after = file_stat(config_path());
  // An unchanged inode and nanosecond mtime show the file was neither rewritten in place nor
  // replaced by a rename, which gives the new file a new inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  Config expected = home.world.config;
  ASSERT_EQ(config_on_disk(), expected);
  // "what" labels failures. "change" acts on the widget. "field" applies the same change to the
  // expected record, and the loop below keeps the two in step.
  struct Step {
    std::string what;
    std::function<void()> change;
    std::function<void(Config&)> field;
  };
  // Reads the switch when the step runs, not when the list is built, so it flips whatever the
  // switch shows at that moment.
  auto toggle = [&](const char* title) {
    return [=] { set_switch(row(page, title), !switch_row_get_active(row(page, title))); };
  };
  // Graphics quality index 7 stores 7 because entry 0 is the client's own setting. Presentation
  // index 3 is the fourth entry, "fifo_relaxed".
  std::vector<Step> steps = {
      {"Frame cap", [&] { set_spin(row(page, "Frame cap"), 144); }, [](Config& c) { c.frame_cap = 144; }},
      {"Graphics quality", [&] { select(row(page, "Graphics quality"), 7); }, [](Config& c) { c.quality = 7; }},
      {"Presentation", [&] { select(row(page, "Presentation"), 3); },
       [](Config& c) { c.presentation = "fifo_relaxed"; }},
      {"VSync", toggle("VSync"), [](Config& c) { c.vsync = !c.vsync; }},
      {"GameMode", toggle("GameMode"), [](Config& c) { c.gamemode = !c.gamemode; }},
      {"MangoHud", toggle("MangoHud"), [](Config& c) { c.mangohud = !c.mangohud; }},
  };
  for (const FlagPreset& preset : FLAG_PRESETS) {
    const std::string name(preset.name);
    // Switching a preset on stores its fast value for integer presets, or 0 when it has none, and
    // true for boolean ones.
    const nlohmann::json shown = preset.integer ? nlohmann::json(preset.fast_value.value_or(0)) : nlohmann::json(true);
    // The lambda captures a pointer into the static FLAG_PRESETS table, not the loop variable, so
    // it is still valid after the loop ends.
    steps.push_back({name + " on", [&, p = &preset] { gtk_switch_set_active(GTK_SWITCH(flag_switch(page, *p)), TRUE); },
                     [=](Config& c) { c.flags[name] = shown; }});
    // Integer presets get a second step: typing 42 into the field replaces the value the switch
    // stored.
    if (preset.integer)
      steps.push_back({name + " value", [&, p = &preset] {
                         gtk_spin_button_set_value(GTK_SPIN_BUTTON(flag_field(page, *p)), 42);
                       },
                       [=](Config& c) { c.flags[name] = 42; }});
  }
  // Turning the first preset off removes its key from the flags instead of storing false.
  steps.push_back({"FIntDebugForceMSAASamples off",
                   [&] { gtk_switch_set_active(GTK_SWITCH(flag_switch(page, FLAG_PRESETS[0])), FALSE); },
                   [](Config& c) { c.flags.erase("FIntDebugForceMSAASamples"); }});
  // The application ID is padded with spaces, a tab and a no-break space (U+00A0). It must be
  // stored as "1234567890", so trimming covers Unicode whitespace. Position index 5 is "Bottom
  // right", stored as "bottom-right".
  const std::vector<Step> more = {
      {"Show on Discord", toggle("Show on Discord"), [](Config& c) { c.discord.enabled = !c.discord.enabled; }},
      {"Own application ID", [&] { apply_text(row(page, "Own application ID (optional)"), " \t1234567890\u00a0 "); },
       [](Config& c) { c.discord.app_id = "1234567890"; }},
      {"Show the game", toggle("Show the game"), [](Config& c) { c.discord.show_game = !c.discord.show_game; }},
      {"Game page button", toggle("Game page button"), [](Config& c) { c.discord.buttons = !c.discord.buttons; }},
      {"Show the operating system", toggle("Show the operating system"),
       [](Config& c) { c.discord.show_os = !c.discord.show_os; }},
      {"Let games set their status", toggle("Let games set their status"),
       [](Config& c) { c.discord.game_status = !c.discord.game_status; }},
      {"Show the server's region", toggle("Show the server's region"),
       [](Config& c) { c.region_badge = !c.region_badge; }},
      {"Position", [&] { select(row(page, "Position"), 5); }, [](Config& c) { c.region_position = "bottom-right"; }},
      {"NVIDIA only", toggle("NVIDIA only"), [](Config& c) { c.nvidia_only = !c.nvidia_only; }},
      {"Pause video wallpaper", toggle("Pause video wallpaper"),
       [](Config& c) { c.pause_wallpaper = !c.pause_wallpaper; }},
      {"Control for copy and paste", toggle("Control for copy and paste"),
       [](Config& c) { c.control_edit_keys = !c.control_edit_keys; }},
      {"Update Roblox automatically", toggle("Update Roblox automatically"),
       [](Config& c) { c.auto_update = !c.auto_update; }},
      {"Wexmoor binary",
       [&] { apply_text(row(page, "Wexmoor binary (blank: Quillet's own, then PATH)"), "  /no/such/wexmoor "); },
       [](Config& c) { c.wexmoor = "/no/such/wexmoor"; }},
      {"Wexmoor from Pommel", [&] { select(row(page, "Wexmoor from Pommel"), 1); },
       [&](Config& c) { c.wexmoor = home.runner.string(); }},
  };
  // The Pommel step comes after the binary path step and overwrites the same wexmoor field with
  // the runner's path.
  steps.insert(steps.end(), more.begin(), more.end());

  for (const Step& step : steps) {
    const Config previous = expected;
    step.field(expected);
    // Stops a step whose expectation changes nothing. Such a step would pass even if its control
    // wrote nothing.
    ASSERT_NE(expected, previous) << step.what << " changes nothing in the expected record";
    step.change();
    // Both sides are serialized before comparing. Any field a control touched by mistake shows up
    // as a difference in the whole record.
    EXPECT_EQ(serialize_config(config_on_disk()), serialize_config(expected)) << step.what;
    // Saving must not rebuild the page. The same widget stays registered as "settings".
    EXPECT_EQ(w.page("settings"), page);
  }
  // Only three toasts appear across all steps: the application ID's save, the missing Wexmoor
  // file, and the Pommel choice. Switches, spins, combos and flag controls save silently, and the
  // path that does not exist is still stored.
  EXPECT_EQ(w.toasts(), (std::vector<std::string>{"Saved; it takes effect on the next launch",
                                                  "That file does not exist", "Using " + home.runner.string()}));
}

TEST(SettingsPage, InitialStatesComeFromTheRecord) {
  SettingsHome home;
  Config& c = home.world.config;
  c.frame_cap = 75;
  c.quality = 4;
  c.presentation = "fifo";
  c.vsync = true;
  c.mangohud = true;
  // The fields in order are enabled, app_id, show_game, buttons, game_status, small_image,
  // show_os. Only show_os is on, matching the switch table below.
  c.discord = {false, "998877", false, false, false, "quillet", true};
  c.region_badge = true;
  c.region_position = "bottom-left";
  c.control_edit_keys = false;
  c.pause_wallpaper = true;
  c.wexmoor = home.runner.string();
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.settings();
  EXPECT_EQ(spin_row_get_value(row(page, "Frame cap")), 75);
  // Quality 4 selects index 4 because index 0 is the client's own setting. "fifo" is index 2 and
  // "bottom-left" is index 4 of their combos.
  EXPECT_EQ(selected(row(page, "Graphics quality")), 4u);
  EXPECT_EQ(selected(row(page, "Presentation")), 2u);
  EXPECT_EQ(selected(row(page, "Position")), 4u);
  EXPECT_EQ(entry_row_text(row(page, "Own application ID (optional)")), "998877");
  EXPECT_EQ(entry_row_text(row(page, "Wexmoor binary (blank: Quillet's own, then PATH)")), home.runner.string());
  // A wexmoor path equal to a runner's path selects that runner in the combo, and the text field
  // shows the same path.
  EXPECT_EQ(selected(row(page, "Wexmoor from Pommel")), 1u);
  const std::pair<const char*, bool> switches[] = {
      {"VSync", true},           {"GameMode", false},          {"MangoHud", true},
      {"Show on Discord", false}, {"Show the game", false},     {"Game page button", false},
      {"Show the operating system", true}, {"Let games set their status", false},
      {"Show the server's region", true},  {"NVIDIA only", false}, {"Pause video wallpaper", true},
      {"Control for copy and paste", false}, {"Update Roblox automatically", false}};
  for (const auto& [title, on] : switches) EXPECT_EQ(switch_row_get_active(row(page, title)), on) << title;
}

// A presentation or a position that is none of the entries shows the first
// entry; choosing that entry changes nothing, so nothing is written until
// another one is chosen.
TEST(SettingsPage, UnknownPresentationAndPositionShowTheFirstEntryAndWriteNothing) {
  // The values are empty, wrong case, trailing space and an unrelated word. Each must miss, so the
  // lookup is exact.
  for (const char* presentation : {"", "FIFO", "fifo ", "vulkan"}) {
    SettingsHome home;
    home.world.config.presentation = presentation;
    home.world.config.region_position = "middle";
    home.world.save();
    const std::string saved = testing::read_text(config_path());
    MainWindow w;
    GtkWidget* page = w.settings();
    GtkWidget* mode = row(page, "Presentation");
    GtkWidget* position = row(page, "Position");
    EXPECT_EQ(selected(mode), 0u) << presentation;
    EXPECT_EQ(selected(position), 0u);
    // Selecting the entry already shown emits no change, so the file must stay byte for byte what
    // was saved.
    select(mode, 0);
    select(position, 0);
    iterate_for(20ms);
    EXPECT_EQ(testing::read_text(config_path()), saved) << presentation;

    // A save triggered by another control keeps the unknown presentation string as stored.
    select(position, 1);
    EXPECT_EQ(config_on_disk().region_position, "bottom");
    EXPECT_EQ(config_on_disk().presentation, presentation);
    // Storing the first entry takes a move away and back. Index 1 writes "immediate", then index 0
    // writes "mailbox".
    select(mode, 1);
    select(mode, 0);
    EXPECT_EQ(config_on_disk().presentation, "mailbox");
  }
}

TEST(SettingsPage, TheApplicationIdIsTrimmedAndEmptyMeansTheBuiltInOne) {
  SettingsHome home;
  MainWindow w;
  GtkWidget* entry = row(w.settings(), "Own application ID (optional)");
  // Only the stored value is trimmed; the row keeps showing the spaces as typed.
  apply_text(entry, "   42424242   ");
  EXPECT_EQ(config_on_disk().discord.app_id, "42424242");
  EXPECT_EQ(entry_row_text(entry), "   42424242   ");  // shown as typed
  // An empty field stores an empty ID and still counts as a save, which makes two "Saved" toasts
  // in all.
  apply_text(entry, "");
  EXPECT_EQ(config_on_disk().discord.app_id, "");
  EXPECT_EQ(w.toasts(), std::vector<std::string>(2, "Saved; it takes effect on the next launch"));
}

// A stored text that a field shows other than as it is (with a nul as
// "␀", or cut short, longer than a field holds) stays as it is: a field
// the user has touched but that still shows it is left alone when the
// settings are shown again, and applied, stores the text unchanged.
TEST(SettingsPage, AFieldKeepsTheStoredTextItShowsOtherThanAsItIs) {
  using namespace std::string_literals;
  // Each case holds a stored text that its field cannot show as it is. With kEditableCharacters as
  // n, the wexmoor value is n+1 characters and the app ID is n+1 digits, one past the field's
  // limit in both.
  struct Case {
    const char* what;
    std::string wexmoor, app_id;
  } cases[] = {
      {"a nul", "/opt/wex\0moor"s, "12\0 34"s},
      {"longer than a field holds", "/" + std::string(kEditableCharacters, 'x'),
       std::string(kEditableCharacters + 1, '7')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsHome home;
    home.world.config.wexmoor = c.wexmoor;
    home.world.config.discord.app_id = c.app_id;
    home.world.save();
    MainWindow w;
    GtkWidget* path = row(w.settings(), "Wexmoor binary (blank: Quillet's own, then PATH)");
    GtkWidget* app_id = row(w.settings(), "Own application ID (optional)");
    // The fields show editable_text's rendering of the stored text, not the stored text itself.
    EXPECT_EQ(entry_row_text(path), editable_text(c.wexmoor));
    EXPECT_EQ(entry_row_text(app_id), editable_text(c.app_id));
    // A letter typed and taken back: the fields offer to apply what they show.
    for (GtkWidget* field : {path, app_id}) {
      gtk_widget_grab_focus(field);
      // The length is counted in characters, not bytes, because GtkEditable positions are
      // character offsets.
      const auto end = static_cast<int>(g_utf8_strlen(gtk_editable_get_text(GTK_EDITABLE(field)), -1));
      int at = end;
      // Inserting moves "at" past the new letter. Deleting from "end" to "at" leaves the same
      // text, but the field now counts as edited.
      gtk_editable_insert_text(GTK_EDITABLE(field), "x", 1, &at);
      gtk_editable_delete_text(GTK_EDITABLE(field), end, at);
    }
    // The first line shown_settings gives for each field. After the edit it must report that apply
    // is offered.
    auto fields_shown = [&] { return std::vector{shown_settings(path).at(0), shown_settings(app_id).at(0)}; };
    const std::vector<std::string> touched = fields_shown();
    for (const std::string& line : touched) EXPECT_TRUE(line.ends_with(", apply offered]")) << line;

    // Another change taken back: the settings are shown again.
    {
      // While failing is in scope, saves fail on a broken file. The switch change is refused, and
      // taking it back shows the settings again.
      SavesFail failing(SavesFail::Way::BrokenFile);
      set_switch(row(w.settings(), "VSync"), !home.world.config.vsync);
      ASSERT_EQ(w.toasts().back(), "Could not save the settings: " + failing.why);
    }
    // Showing the settings again must not overwrite a field the user has touched, even though its
    // text differs from the stored value.
    EXPECT_EQ(fields_shown(), touched);

    // Restores a readable config.json so the applies below can save.
    testing::write_text(config_path(), serialize_config(home.world.config));
    for (GtkWidget* field : {path, app_id}) g_signal_emit_by_name(field, "apply");
    // Applying fields that show altered text stores the original stored text, not what the fields
    // display.
    EXPECT_EQ(config_on_disk(), home.world.config);
  }
}

TEST(SettingsPage, TwoQuickFrameCapChangesSaveTheWholeRecordTwice) {
  SettingsHome home;
  // An unrelated flag in the record. Both saves must carry it.
  home.world.config.flags["FIntFRMMaxGrassDistance"] = 0;
  home.world.save();
  MainWindow w;
  GtkWidget* cap = row(w.settings(), "Frame cap");
  set_spin(cap, 30);
  // Read between the two changes, so the first value is seen to be saved on its own before the
  // second change.
  const Config first = config_on_disk();
  set_spin(cap, 31.9);  // the row shows whole numbers: 32
  Config expected = home.world.config;
  expected.frame_cap = 30;
  EXPECT_EQ(first, expected);
  // The expected value comes from what the row shows after rounding, so 31.9 is compared as the
  // row's whole number.
  expected.frame_cap = static_cast<uint32_t>(spin_row_get_value(cap));
  EXPECT_EQ(config_on_disk(), expected);
}

// The ways a save fails: the settings directory cannot be written, or
// config.json cannot be read (broken while the window is open, or from the
// start, when the window's record stands in for it).
enum class Unsaved { ReadOnlyDirectory, BrokenWhileOpen, UnreadableFromTheStart };

const char* describe(Unsaved kind) {
  switch (kind) {
    case Unsaved::ReadOnlyDirectory: return "a read-only settings directory";
    case Unsaved::BrokenWhileOpen: return "config.json broken while the window is open";
    case Unsaved::UnreadableFromTheStart: return "config.json unreadable from the start";
  }
  // Reached only for a value outside the three enumerators. It keeps every path returning a
  // string.
  return "";
}

// A record unlike the world's in every field the page shows.
Config mended_record(const Config& base, const Path& runner) {
  Config c = base;
  c.frame_cap = 144;
  c.quality = 3;
  c.presentation = "fifo";
  c.vsync = !c.vsync;
  c.gamemode = !c.gamemode;
  c.discord = {!c.discord.enabled, "777", !c.discord.show_game, !c.discord.buttons, !c.discord.game_status,
               c.discord.small_image, !c.discord.show_os};
  c.region_badge = !c.region_badge;
  c.region_position = "bottom-left";
  c.nvidia_only = !c.nvidia_only;
  c.pause_wallpaper = !c.pause_wallpaper;
  c.control_edit_keys = !c.control_edit_keys;
  c.auto_update = !c.auto_update;
  c.flags = {{"FIntDebugForceMSAASamples", 4}, {"FFlagDebugSkyGray", true}};
  c.wexmoor = runner.string();
  return c;
}

// Every switch, spin and combo row and the application ID, changed once as a
// user would while nothing can be saved: the change is taken back, so that
// every control shows what is stored, config.json stays as it was, and the
// failure toast is all the window says. Once the settings can be saved
// again, the next change saves, and every control shows what config.json
// holds, as a window built now would.
TEST(SettingsPage, AChangeThatCannotBeSavedIsTakenBackOnEveryControl) {
  const char* switches[] = {"VSync", "GameMode", "MangoHud", "Show on Discord", "Show the game", "Game page button",
                            "Show the operating system", "Let games set their status", "Show the server's region",
                            "NVIDIA only", "Pause video wallpaper", "Control for copy and paste",
                            "Update Roblox automatically"};
  struct Step {
    std::string what;
    std::function<void(GtkWidget* page)> change;
  };
  std::vector<Step> steps;
  for (const char* title : switches)
    steps.push_back({title, [title](GtkWidget* page) {
                       set_switch(row(page, title), !switch_row_get_active(row(page, title)));
                     }});
  steps.push_back({"Frame cap", [](GtkWidget* page) { set_spin(row(page, "Frame cap"), 90); }});
  // The entry counts are 11 for quality (own setting plus 1 to 10), 4 for presentation and 6 for
  // position. The next index wraps, so quality stored as 10 at index 10 moves to (10+1)%11 = 0.
  // Each step always picks a different entry.
  for (const auto& [title, entries] : {std::pair{"Graphics quality", 11u}, std::pair{"Presentation", 4u},
                                       std::pair{"Position", 6u}})
    steps.push_back({title, [title, entries](GtkWidget* page) {
                       select(row(page, title), (selected(row(page, title)) + 1) % entries);
                     }});
  steps.push_back({"Own application ID", [](GtkWidget* page) {
                     apply_text(row(page, "Own application ID (optional)"), " 31337 ");
                   }});

  for (Unsaved kind : {Unsaved::ReadOnlyDirectory, Unsaved::BrokenWhileOpen, Unsaved::UnreadableFromTheStart}) {
    SCOPED_TRACE(describe(kind));
    SettingsHome home;
    // Each starting value differs from what its step sets. Frame cap 60 differs from 90, quality
    // 10 exercises the wrap, and "4242" differs from the trimmed "31337".
    home.world.config.frame_cap = 60;
    home.world.config.quality = 10;
    home.world.config.discord.app_id = "4242";
    home.world.save();
    // vsync holds a string where the record expects a boolean, so config.json parses as JSON but
    // not as a record.
    const std::string broken = R"({"vsync": "yes"})";
    if (kind == Unsaved::UnreadableFromTheStart) testing::write_text(config_path(), broken);
    MainWindow w;
    GtkWidget* page = w.settings();
    // The banner is found by its widget name in the whole window, not only on the page.
    GtkWidget* banner = find_named(GTK_WIDGET(w.window()), "settings-banner");
    std::unique_ptr<ReadOnlyDir> read_only;
    if (kind == Unsaved::ReadOnlyDirectory) {
      read_only = std::make_unique<ReadOnlyDir>(config_dir());
      // Skipped when the directory stays writable despite ReadOnlyDir, because then saves would
      // succeed.
      if (read_only->writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    }
    if (kind == Unsaved::BrokenWhileOpen) testing::write_text(config_path(), broken);
    const std::string saved = testing::read_text(config_path());
    // The expected reason comes from the same call the page's save would fail in. save_config
    // fails on the directory; the strict reload fails on the broken file.
    const std::string why = kind == Unsaved::ReadOnlyDirectory ? save_config(default_config()).error().message
                                                               : reload_settings_strict().error().message;

    std::vector<std::string> toasts;
    for (const Step& step : steps) {
      // A snapshot of what the page shows before the change. After a refused save, the page must
      // settle back to exactly this.
      const std::vector<std::string> shown = shown_settings(page);
      step.change(page);
      toasts.push_back("Could not save the settings: " + why);
      EXPECT_EQ(settled_settings(page, shown), shown) << step.what;
      EXPECT_EQ(w.toasts(), toasts) << step.what;
      // Byte-for-byte comparison: a refused save must not rewrite config.json at all.
      EXPECT_EQ(testing::read_text(config_path()), saved) << step.what;
    }
    // The banner appears only when the file cannot be read. A directory that cannot be written
    // gives toasts only.
    EXPECT_EQ(banner_get_revealed(banner), kind != Unsaved::ReadOnlyDirectory);
    if (kind != Unsaved::ReadOnlyDirectory) {
      EXPECT_EQ(banner_get_title(banner), why + ". Nothing is saved until it is fixed.");
    }

    // Writable again, or mended by hand (with changes of its own).
    Config expected = home.world.config;
    if (kind == Unsaved::ReadOnlyDirectory) {
      read_only.reset();
    } else {
      // Written by hand behind the window's back. The window still holds the record it showed
      // before.
      expected = mended_record(home.world.config, home.runner);
      testing::write_text(config_path(), serialize_config(expected));
    }
    // This save starts from config.json as it now is. The expected result is the mended record
    // with only MangoHud flipped, not the window's older values.
    set_switch(row(page, "MangoHud"), !switch_row_get_active(row(page, "MangoHud")));
    expected.mangohud = !expected.mangohud;
    EXPECT_EQ(config_on_disk(), expected);
    // A successful save here adds no toast.
    EXPECT_EQ(w.toasts(), toasts);
    EXPECT_FALSE(banner_get_revealed(banner));
    // A window built now shows what config.json holds. The old page must settle on the same lines,
    // so a save refreshes every control from disk.
    MainWindow fresh;
    const std::vector<std::string> stored_shown = shown_settings(fresh.settings());
    EXPECT_EQ(settled_settings(page, stored_shown), stored_shown);
  }
}

// Inside a Flatpak: no wallpaper row (its field keeps its value), and the
// Wexmoor group holds only the link row, which says what to run on the host.
TEST(SettingsPage, InsideAFlatpak) {
  SettingsHome home;
  // The info file names the application. The same name appears in the xdg-mime command the link
  // row shows.
  testing::write_text(home.world.home / "flatpak-info", "[Application]\nname=io.github.quillet.Quillet\n");
  set_flatpak_info_path_for_testing(home.world.home / "flatpak-info");
  home.world.config.pause_wallpaper = true;
  home.world.save();
  MainWindow w;
  GtkWidget* page = w.settings();
  EXPECT_FALSE(find_row(page, "Pause video wallpaper"));
  std::vector<std::string> rows = describe_page(page);
  const auto machine = std::find(rows.begin(), rows.end(), "# This machine | ");
  ASSERT_NE(machine, rows.end());
  // Everything from the "This machine" header to the end. The wallpaper row is gone, and the
  // Wexmoor group keeps only the link row.
  EXPECT_EQ(std::vector<std::string>(machine, rows.end()),
            (std::vector<std::string>{
                "# This machine | ",
                "QuilletSwitchRow: NVIDIA only | Keep Vulkan on the NVIDIA driver when it is installed",
                "QuilletSwitchRow: Control for copy and paste | Ctrl+A/C/V/X/Z act as Command, as the Mac client "
                "expects",
                "QuilletSwitchRow: Update Roblox automatically | Check before every launch",
                "# Wexmoor | ",
                "AdwActionRow: Open Roblox links with Quillet | Run on the host: xdg-mime default "
                "io.github.quillet.Quillet.player.desktop x-scheme-handler/roblox-player x-scheme-handler/roblox",
            }));
  GtkWidget* links = row(page, "Open Roblox links with Quillet");
  // Inside the sandbox the row offers no button, only the command to run on the host.
  EXPECT_FALSE(find_of_type(links, GTK_TYPE_BUTTON));
  GtkWidget* subtitle_label = find(links, [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "subtitle");
  });
  ASSERT_TRUE(subtitle_label);
  // The subtitle is selectable, so the command can be copied.
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(subtitle_label)));
  EXPECT_EQ(home.tools.calls(), "");  // the host's handlers are not asked from inside

  // A save from another switch must keep pause_wallpaper true, though no row shows it.
  set_switch(row(page, "NVIDIA only"), true);
  EXPECT_TRUE(config_on_disk().pause_wallpaper);
}

// A change on the Settings page reaches the next launch from Play: the fake
// Wexmoor's recorded environment and the FastFlags file it was given.
TEST(SettingsPage, ALaunchFromPlayAfterAChangeUsesTheNewValue) {
  // A plain LaunchWorld without SettingsHome, since this test needs no Pommel runner.
  LaunchWorld world;
  world.config.flags["FFlagNotOurs"] = true;  // dropped by the launch, kept in the record
  world.save();
  MainWindow w;
  GtkWidget* page = w.settings();
  // Index 1 is "immediate", checked in the launch environment below.
  select(row(page, "Presentation"), 1);
  set_switch(row(page, "MangoHud"), true);
  // The preset fills the FastFlags that the flags file below must contain.
  click(find_button(page, "Fast preset"));

  GtkWidget* play = w.page("play");
  // The Play page's status line, found by its dim-label class. It is printed if the launch does
  // not finish.
  GtkWidget* status =
      find(play, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "dim-label"); });
  click(find_button(play, "Play"));
  // Play becomes sensitive again once the launch is over.
  ASSERT_TRUE(iterate_until([&] { return sensitive(find_button(play, "Play")); })) << label_text(status);
  EXPECT_EQ(label_text(status), "");  // the client ran and exited

  std::optional<testing::FakeCall> run;
  // The last call whose first argument is "run" is kept, so it is the launch started just now.
  for (const auto& call : world.wexmoor->calls())
    if (!call.args.empty() && call.args[0] == "run") run = call;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->env["WEXMOOR_METAL_PRESENTATION_MODE"], "immediate");
  EXPECT_EQ(run->env["MANGOHUD"], "1");
  // The flags file inside the app bundle is compared as parsed JSON, so key order and spacing do
  // not matter. The foreign flag is absent from it.
  const auto flags = nlohmann::json::parse(
      testing::read_text(app_bundle_path(kWorldUpload) / "Contents" / std::string(FAST_FLAGS_PATH)));
  EXPECT_EQ(flags, nlohmann::json::parse(R"({"FIntDebugForceMSAASamples": 1, "FIntFRMMaxGrassDistance": 0,
      "FIntFRMMinGrassDistance": 0, "FIntGrassMovementReducedMotionFactor": 0})"));
  EXPECT_EQ(config_on_disk().flags.at("FFlagNotOurs"), true);
}

}  // namespace
}  // namespace quillet::ui
