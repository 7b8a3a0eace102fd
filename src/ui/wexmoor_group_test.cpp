// The Wexmoor group of the player's Settings page: the typed path, Pommel's
// runners, and the link-handler row whose "Use Quillet" installs the desktop
// entries on a job while the window stays responsive.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/paths.h"
#include "desktop/desktop.h"
#include "platform/process_table.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/preference_rows.h"
#include "ui/ui.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;

// These titles must match the rows' titles as the group builds them, since the tests find each row
// by its title alone.
constexpr const char* kPathRow = "Wexmoor binary (blank: Quillet's own, then PATH)";
constexpr const char* kRunnerRow = "Wexmoor from Pommel";
constexpr const char* kLinkRow = "Open Roblox links with Quillet";

// Points the Flatpak check at a path under the test home, so the group is built with the path and
// runner rows as well as the link row; the destructor clears that override. `tools` holds the
// answers and holds the tests give the desktop tools.
struct WexmoorHome {
  WexmoorHome() { set_flatpak_info_path_for_testing(world.home / "no-flatpak-info"); }
  ~WexmoorHome() { set_flatpak_info_path_for_testing({}); }
  LaunchWorld world;
  DesktopTools tools;
};

// Traced: "  /no/such/wexmoor\t" is trimmed before saving, and the nonexistent path is still
// stored, with the toast "That file does not exist"; a blank path falls back to the managed copy.
TEST(WexmoorGroup, ATypedPathIsStoredTrimmedAndTheToastSaysWhichWexmoorRuns) {
  WexmoorHome home;
  MainWindow w;
  GtkWidget* path = row(w.settings(), kPathRow);
  // No Pommel runners are installed here, so list_runners is empty and the group adds no runner
  // row.
  EXPECT_FALSE(find_row(w.settings(), kRunnerRow));  // no runners, no combo

  apply_text(path, "  /no/such/wexmoor\t");
  EXPECT_EQ(config_on_disk().wexmoor, "/no/such/wexmoor");  // stored all the same
  // Only the stored value is trimmed; the entry keeps exactly what was typed, tab included.
  EXPECT_EQ(entry_row_text(path), "  /no/such/wexmoor\t");

  const Path mine = home.world.home / "bin/my-wexmoor";
  testing::write_text(mine, "#!/bin/sh\n");
  apply_text(path, " " + mine.string() + " ");
  EXPECT_EQ(config_on_disk().wexmoor, mine.string());

  // A blank path is stored as "", and locate_runtime then finds the managed copy, which is why the
  // third toast names managed_runtime_path.
  apply_text(path, "");
  EXPECT_EQ(config_on_disk().wexmoor, "");
  EXPECT_EQ(w.toasts(), (std::vector<std::string>{"That file does not exist", "Using " + mine.string(),
                                                  "Using " + managed_runtime_path().string()}));

  // Neither a managed copy nor one in PATH.
  std::filesystem::remove(managed_runtime_path());
  // A lone space trims to blank, so this takes the same fallback path as the empty text above.
  apply_text(path, " ");
  EXPECT_EQ(w.toasts().back(), "That file does not exist");
}

// Two runners make a model of three items: index 0 stands for no runner, and here 2.0 comes before
// 1.0. A Flatpak runner's label gains " · Pommel Flatpak".
TEST(WexmoorGroup, ChoosingAPommelRunnerFillsThePathAndChooseOneChangesNothing) {
  WexmoorHome home;
  const Path normal = add_pommel_runner(home.world.home.home(), "wexmoor-2.0", "Wexmoor 2.0", false, "v2.0");
  const Path flatpak = add_pommel_runner(home.world.home.home(), "wexmoor-1.0", "Wexmoor 1.0", true, "v1.0");
  home.world.config.wexmoor = "/typed/by/hand";
  home.world.save();
  MainWindow w;
  GtkWidget* runners = row(w.settings(), kRunnerRow);
  GtkWidget* path = row(w.settings(), kPathRow);
  GListModel* model = adw_combo_row_get_model(ADW_COMBO_ROW(runners));
  ASSERT_EQ(g_list_model_get_n_items(model), 3u);
  EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(model), 1), "Wexmoor 2.0");
  EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(model), 2), "Wexmoor 1.0 \u00b7 Pommel Flatpak");
  // The hand-typed path matches no runner's, so entry 0 is selected when the page is built.
  EXPECT_EQ(selected(runners), 0u);  // the stored path is no runner's

  // Choosing index 2 goes through runner_row's callback: it fills the path entry first, then saves
  // and toasts through apply_runtime_path.
  select(runners, 2);
  EXPECT_EQ(entry_row_text(path), flatpak.string());
  EXPECT_EQ(config_on_disk().wexmoor, flatpak.string());
  EXPECT_EQ(w.toasts(), std::vector<std::string>{"Using " + flatpak.string()});

  // The file's bytes are kept so that choosing entry 0 can be shown to save nothing; iterate_for
  // lets any deferred handler run before the check.
  const std::string saved = testing::read_text(config_path());
  select(runners, 0);
  iterate_for(20ms);
  EXPECT_EQ(testing::read_text(config_path()), saved);
  EXPECT_EQ(entry_row_text(path), flatpak.string());
  EXPECT_EQ(w.toasts().size(), 1u);

  select(runners, 1);
  EXPECT_EQ(config_on_disk().wexmoor, normal.string());
}

// A path typed or a runner chosen while the settings directory cannot be
// written or config.json cannot be read: the entry and the runner row show
// the stored path again, and the failure toast is all the window says (no
// "Using {}", no "That file does not exist"). Once it can be saved, "Using
// {}" follows the save.
TEST(WexmoorGroup, APathThatCannotBeSavedIsTakenBack) {
  // The scenario runs once for each way saving can fail, each pass with a fresh home and window.
  for (SavesFail::Way way : {SavesFail::Way::ReadOnlyDirectory, SavesFail::Way::BrokenFile}) {
    SCOPED_TRACE(describe(way));
    WexmoorHome home;
    const Path runner = add_pommel_runner(home.world.home.home(), "wexmoor-2.0", "Wexmoor 2.0", false, "v2.0");
    const Path other = add_pommel_runner(home.world.home.home(), "wexmoor-1.0", "Wexmoor 1.0", false, "v1.0");
    home.world.config.wexmoor = runner.string();
    home.world.save();
    MainWindow w;
    GtkWidget* group = find_group(w.settings(), "Wexmoor");
    GtkWidget* path = row(group, kPathRow);
    GtkWidget* runners = row(group, kRunnerRow);
    // Held in an optional so that reset can lift the failure later in the same pass.
    std::optional<SavesFail> failing(std::in_place, way, "{\"wexmoor\": 1}");
    if (!failing->possible()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    const std::string saved = failing->saved, why = failing->why;
    // The group's shown values before any change, which every failed step must leave in place.
    const std::vector<std::string> shown = shown_settings(group);
    EXPECT_EQ(entry_row_text(path), runner.string());
    ASSERT_NE(selected(runners), 0u);
    // The runner entry that is not selected: if the stored runner sits at 1 this gives 2,
    // otherwise 1.
    const guint other_entry = selected(runners) == 1 ? 2 : 1;

    struct Step {
      const char* what;
      std::function<void()> change;
    };
    const Step steps[] = {
        {"a path typed", [&] { apply_text(path, " /no/such/wexmoor "); }},
        {"a blank path", [&] { apply_text(path, ""); }},
        {"a runner chosen", [&] { select(runners, other_entry); }},
    };
    // One failure toast is expected per step and nothing else, so neither "Using" nor "That file
    // does not exist" may appear.
    std::vector<std::string> toasts;
    for (const Step& step : steps) {
      step.change();
      toasts.push_back("Could not save the settings: " + why);
      // After each failed save the rows must show the stored path again and the file must stay
      // byte for byte as it was.
      EXPECT_EQ(settled_settings(group, shown), shown) << step.what;
      EXPECT_EQ(w.toasts(), toasts) << step.what;
      EXPECT_EQ(testing::read_text(config_path()), saved) << step.what;
    }

    // Lifting the failure is not enough for BrokenFile: the broken bytes stay on disk, so a valid
    // config is written back before the next save.
    failing.reset();
    if (way == SavesFail::Way::BrokenFile) testing::write_text(config_path(), serialize_config(home.world.config));
    // The same choice that failed before now saves, and its "Using" toast follows the three
    // failure toasts.
    select(runners, other_entry);
    EXPECT_EQ(entry_row_text(path), other.string());
    EXPECT_EQ(config_on_disk().wexmoor, other.string());
    toasts.push_back("Using " + other.string());
    EXPECT_EQ(w.toasts(), toasts);
  }
}

TEST(WexmoorGroup, TheStoredRunnerIsSelected) {
  WexmoorHome home;
  add_pommel_runner(home.world.home.home(), "wexmoor-2.0", "Wexmoor 2.0", false, "v2.0");
  const Path stored = add_pommel_runner(home.world.home.home(), "wexmoor-1.0", "Wexmoor 1.0", true, "v1.0");
  home.world.config.wexmoor = stored.string();
  home.world.save();
  MainWindow w;
  // The stored path is the Flatpak runner's, which sits at index 2 as in the earlier test.
  EXPECT_EQ(selected(row(w.settings(), kRunnerRow)), 2u);
}

// "Use Quillet" runs xdg-mime on a job: the window goes on while it waits,
// the button is insensitive until the answer, then the row says so.
TEST(WexmoorGroup, UseQuilletMakesQuilletTheHandlerWithoutBlockingTheWindow) {
  WexmoorHome home;
  // With another program as handler, the row starts with "Another program opens them now";
  // hold_default makes the fake xdg-mime's "default" call wait until release_default.
  home.tools.handler("firefox.desktop");
  home.tools.hold_default();
  MainWindow w;
  GtkWidget* links = row(w.settings(), kLinkRow);
  EXPECT_EQ(subtitle(links), "Another program opens them now");
  GtkWidget* button = find_button(links, "Use Quillet");

  click(button);
  EXPECT_FALSE(sensitive(button));
  // The main loop keeps turning while xdg-mime waits.
  int ticks = 0;
  // A 10 ms timer that must tick 20 times shows that the main loop kept running for about 200 ms
  // while the default call was held; the wait also requires that call to have been recorded.
  g_timeout_add(10, +[](gpointer data) -> gboolean { return ++*static_cast<int*>(data) < 20; }, &ticks);
  ASSERT_TRUE(iterate_until([&] { return ticks >= 20 && home.tools.calls().find("\ndefault ") != std::string::npos; }));
  EXPECT_EQ(subtitle(links), "Another program opens them now");
  EXPECT_FALSE(sensitive(button));
  EXPECT_TRUE(w.toasts().empty());

  // Once the held call returns, the job ends: the toast appears, the subtitle changes and the
  // button is sensitive again.
  home.tools.release_default();
  ASSERT_TRUE(iterate_until([&] { return !w.toasts().empty(); }));
  EXPECT_EQ(w.toasts(), std::vector<std::string>{"Roblox links now open with Quillet"});
  EXPECT_EQ(subtitle(links), "Quillet opens them now");
  EXPECT_TRUE(sensitive(button));
  // Exactly one query and one default call, the latter naming both link schemes.
  EXPECT_EQ(home.tools.calls(),
            "query default x-scheme-handler/roblox-player\n"
            "default io.github.quillet.Quillet.player.desktop x-scheme-handler/roblox-player "
            "x-scheme-handler/roblox\n");
  EXPECT_TRUE(std::filesystem::exists(applications_dir() / "io.github.quillet.Quillet.player.desktop"));
  EXPECT_TRUE(is_default_link_handler());
}

// Closing the last window while "Use Quillet" writes the entries: the
// process stays until the job has ended, and leaves every entry whole.
TEST(WexmoorGroup, UseQuilletOutlivesTheLastWindow) {
  WexmoorHome home;
  home.tools.handler("firefox.desktop");
  home.tools.hold_icon_cache();  // after the icons, before the entries
  GtkWindow* window = nullptr;
  Script script;
  // Each step waits for its condition and then acts. It clicks "Use Quillet" once the settings
  // page exists, closes the window while the job waits at the icon cache, and releases the cache
  // only once no toplevels remain, so the job can finish only after the last window has closed.
  script
      .when("the main window", [&] { return (window = toplevels().empty() ? nullptr : toplevels().front()) &&
                                            view_stack_page(GTK_WIDGET(window), "settings"); },
            [&] { click(find_button(row(view_stack_page(GTK_WIDGET(window), "settings"), kLinkRow), "Use Quillet")); })
      .when("the job at the icon cache", [&] { return home.tools.icon_cache_waiting(); },
            [&] { gtk_window_close(window); })
      .when("the window's end", [&] { return toplevels().empty(); }, [&] { home.tools.release_icon_cache(); });
  // With no link and no forced setup, the player opens its main window; the run must still end
  // with exit status 0.
  EXPECT_EQ(script.run([] { return run_player_app(std::nullopt, false); }), 0);

  // The expected entries are generated from the running executable's Exec text and compared byte
  // for byte, so an entry cut short by the process ending would fail.
  const std::string exec = *exec_text(*running_executable_path());
  for (const DesktopFile& file : desktop_entry_files(Edition::Player, exec))
    EXPECT_EQ(testing::read_text(applications_dir() / file.name), file.contents) << file.name;
  EXPECT_EQ(home.tools.calls(),
            "query default x-scheme-handler/roblox-player\n"
            "default io.github.quillet.Quillet.player.desktop x-scheme-handler/roblox-player "
            "x-scheme-handler/roblox\n");
}

TEST(WexmoorGroup, AHandlerAlreadySetIsShown) {
  WexmoorHome home;
  home.tools.handler("io.github.quillet.Quillet.player.desktop");
  MainWindow w;
  EXPECT_EQ(subtitle(row(w.settings(), kLinkRow)), "Quillet opens them now");
}

// Two ways the install can fail: xdg-mime missing, or its default call failing. Each must give
// just its own toast, the old subtitle and a sensitive button.
TEST(WexmoorGroup, AFailedInstallShowsWhyAndLeavesTheRowAsItWas) {
  struct Case {
    std::function<void(const DesktopTools&)> setup;
    std::string toast;
  };
  const Case cases[] = {
      {[](const DesktopTools& tools) { tools.remove_xdg_mime(); }, "could not run xdg-mime: No such file or directory"},
      {[](const DesktopTools& tools) { tools.fail_default(); }, "xdg-mime could not set the default"},
  };
  for (const Case& c : cases) {
    WexmoorHome home;
    c.setup(home.tools);
    MainWindow w;
    GtkWidget* links = row(w.settings(), kLinkRow);
    GtkWidget* button = find_button(links, "Use Quillet");
    click(button);
    ASSERT_TRUE(iterate_until([&] { return !w.toasts().empty(); })) << c.toast;
    EXPECT_EQ(w.toasts(), std::vector<std::string>{c.toast});
    EXPECT_EQ(subtitle(links), "Another program opens them now");
    EXPECT_TRUE(sensitive(button));
  }
}

}  // namespace
}  // namespace quillet::ui
