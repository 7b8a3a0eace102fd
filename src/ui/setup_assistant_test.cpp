// The setup assistant as a first run meets it: the application of each
// edition opens it, the test walks it page by page through its buttons and
// finishes it, and then looks at config.json, the desktop entries (installed
// by the real desktop tools into a private home) and the windows left open.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "desktop/desktop.h"
#include "provision/installed.h"
#include "support/lib/roblox_services.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/setup_driver.h"
#include "support/ui/setup_home.h"
#include "ui/compat.h"
#include "ui/ui.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;

// The edition's main window: the player's (its Play page) or the Studio
// window, found by its name.
GtkWindow* main_window() {
  for (GtkWindow* window : toplevels()) {
    if (is_studio() ? g_strcmp0(gtk_widget_get_name(GTK_WIDGET(window)), "studio-main") == 0
                    : g_strcmp0(gtk_window_get_title(window), "Quillet") == 0)
      return window;
  }
  return nullptr;
}

// The desktop entry xdg-mime names as the default for the edition's first
// link scheme.
std::string link_handler() {
  auto answer = run_captured(command("xdg-mime", {"query", "default", std::string(link_schemes()[0])}));
  return answer ? std::string(trim_unicode(answer->out)) : answer.error().message;
}

bool entries_installed() {
  for (const DesktopFile& file : desktop_entry_files(edition(), ""))
    if (!std::filesystem::exists(applications_dir() / file.name)) return false;
  return true;
}

GtkWidget* message_of(const SetupDriver& s) {
  return find(s.page_widget("advanced"), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "error");
  });
}

// The window's own close button in the header bar.
GtkWidget* close_button(GtkWindow* window) {
  return find(GTK_WIDGET(window), [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "close"); });
}

// Each list shows its pages in order, Back everywhere but on the first,
// "Finish" only on the last; Finish closes the assistant and opens the
// edition's main window, inside a Flatpak without installing anything.
TEST(SetupAssistant, BackNextAndFinishOnEveryList) {
  struct Case {
    const char* name;
    Edition edition;
    bool flatpak;
    std::vector<std::string> pages;
    const char* title;
  };
  const Case cases[] = {
      {"player", Edition::Player, false,
       {"welcome", "wexmoor", "roblox", "discord", "region", "advanced", "desktop"}, "Set up Quillet"},
      {"player in a Flatpak", Edition::Player, true,
       {"welcome", "roblox", "discord", "region", "advanced", "desktop"}, "Set up Quillet"},
      {"Studio", Edition::Studio, false, {"welcome", "wexmoor", "roblox", "desktop"}, "Set up Quillet Studio"},
      {"Studio in a Flatpak", Edition::Studio, true, {"welcome", "wexmoor", "roblox", "desktop"},
       "Set up Quillet Studio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEdition edition(c.edition);
    SetupHome home(c.flatpak);
    TestApplication app;
    build_setup_assistant(app);
    ASSERT_EQ(windows_of(app).size(), 1u);
    SetupDriver s{windows_of(app).front()};
    EXPECT_EQ(gtk_window_get_title(s.window), std::string(c.title));
    for (size_t i = 0; i < c.pages.size(); ++i) {
      EXPECT_EQ(s.page(), c.pages[i]);
      EXPECT_EQ(sensitive(s.back()), i != 0);
      EXPECT_EQ(s.next_label(), i + 1 == c.pages.size() ? "Finish" : "Next");
      if (i + 1 < c.pages.size()) click(s.next());
    }
    for (size_t i = c.pages.size() - 1; i > 0; --i) {
      click(s.back());
      EXPECT_EQ(s.page(), c.pages[i - 1]);
    }
    EXPECT_FALSE(sensitive(s.back()));
    EXPECT_FALSE(std::filesystem::exists(config_path()));  // building and moving write nothing
    ASSERT_TRUE(s.go_to(c.pages.back()));
    click(s.next());
    EXPECT_EQ(windows_of(app).size(), 1u);
    EXPECT_EQ(main_window(), windows_of(app).front());
    EXPECT_EQ(setup_window(), nullptr);
    EXPECT_TRUE(config_on_disk().setup_done);
    EXPECT_EQ(entries_installed(), !c.flatpak);
    EXPECT_EQ(link_handler(), c.flatpak ? "" : link_handler_id() + ".desktop");
  }
}


// The player's whole first run: the application opens the assistant, every
// page is used on the way, Finish stores the choices, installs the desktop
// entries (the default link handler exactly when the switch is on) and
// opens the main window.
TEST(SetupFirstRun, PlayerPageByPageToFinish) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links on" : "links off");
    SetupHome home;
    testing::RobloxServices roblox(home.home.home());
    roblox.serve(Edition::Player, "0.650", "version-b");
    const Path runner = home.add_runner("wexmoor-2.1", "Wexmoor 2.1");
    const std::string other = home.other_link_handler();

    std::optional<SetupDriver> s;
    GtkWindow* main = nullptr;
    Script script;
    script
        .when("the assistant", [&] { return (s = SetupDriver{setup_window()})->window != nullptr; },
              [&] {
                EXPECT_EQ(s->page(), "welcome");
                EXPECT_FALSE(sensitive(s->back()));
                click(s->next());
                EXPECT_EQ(s->page(), "wexmoor");
                GtkWidget* wexmoor = s->page_widget("wexmoor");
                EXPECT_NE(find_label(wexmoor, "No Wexmoor found yet"), nullptr);
                adw_combo_row_set_selected(ADW_COMBO_ROW(find_row(wexmoor, "Wexmoor from Pommel")), 1);
                EXPECT_NE(find_label(wexmoor, "Using " + runner.string()), nullptr);
                click(s->next());
                EXPECT_EQ(s->page(), "roblox");
                EXPECT_EQ(find_label(s->page_widget("roblox"), "Roblox 0.650 is installed"), nullptr);
                click(find_button(s->page_widget("roblox"), "Download Roblox now"));
              })
        .when("Roblox", [&] { return find_label(s->page_widget("roblox"), "Roblox 0.650 is installed") != nullptr; },
              [&] {
                click(s->next());
                EXPECT_EQ(s->page(), "discord");
                switch_row_set_active(find_row(s->root(), "Show on Discord"), false);
                click(s->next());
                EXPECT_EQ(s->page(), "region");
                switch_row_set_active(find_row(s->root(), "Show the server's region"), true);
                adw_combo_row_set_selected(ADW_COMBO_ROW(find_row(s->root(), "Position")), 5);
                click(s->next());
                EXPECT_EQ(s->page(), "advanced");
                switch_row_set_active(find_row(s->root(), "Keep the pointer in the window"), true);
                // Written at once, not at Finish.
                EXPECT_EQ(config_on_disk().extra_env, (EnvMap{{"WEXMOOR_CONFINE_POINTER", "1"}}));
                EXPECT_FALSE(config_on_disk().setup_done);
                click(s->next());
                EXPECT_EQ(s->page(), "desktop");
                EXPECT_EQ(s->next_label(), "Finish");
                switch_row_set_active(find_row(s->root(), "Open Roblox links with Quillet"), links);
                click(s->next());
              })
        .when("the main window", [&] { return (main = main_window()) && !setup_window(); },
              [&] { gtk_window_close(main); });
    EXPECT_EQ(script.run([] { return run_player_app(std::nullopt, false); }), 0);

    const Config config = config_on_disk();
    EXPECT_TRUE(config.setup_done);
    EXPECT_FALSE(config.discord.enabled);
    EXPECT_TRUE(config.region_badge);
    EXPECT_EQ(config.region_position, "bottom-right");
    EXPECT_EQ(config.wexmoor, runner.string());
    EXPECT_EQ(config.extra_env, (EnvMap{{"WEXMOOR_CONFINE_POINTER", "1"}}));
    EXPECT_EQ(read_installed_build(), (Build{"0.650", "version-b"}));
    EXPECT_TRUE(entries_installed());
    EXPECT_EQ(link_handler(), links ? link_handler_id() + ".desktop" : other);
  }
}

// Studio's first run: both downloads, then Finish, which stores only what its
// pages show (a position that is not one of the table's becomes "top") and
// opens the Studio window.
TEST(SetupFirstRun, StudioPageByPageToFinish) {
  testing::ScopedEdition edition(Edition::Studio);
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links on" : "links off");
    SetupHome home;
    testing::RobloxServices roblox(home.home.home());
    roblox.serve(Edition::Studio, "0.651", "version-s");
    const std::string asset = "/dl/wexmoor-quillet-x86_64-freebsd";
    roblox.server.route("/repos/tessfold/quillet/releases",
                        testing::HttpReply::json(R"([{"tag_name": "studio-v1.0", "assets": [{"browser_download_url": ")" +
                                                 roblox.server.base_url() + asset + R"("}]}])"));
    roblox.server.route(asset, testing::HttpReply::text("#!/bin/sh\n"));
    testing::ScopedEndpoints endpoints(home.home / "endpoints", roblox.server,
                                       {"clientsettings", "clientsettings_direct", "setup", "setup_alt1",
                                        "setup_alt2", "github_api"});
    Config before = default_config();
    before.discord.enabled = false;
    before.region_position = "middle";
    ASSERT_OK(save_config(before));
    const std::string other = home.other_link_handler();

    std::optional<SetupDriver> s;
    GtkWindow* studio = nullptr;
    Script script;
    script
        .when("the assistant", [&] { return (s = SetupDriver{setup_window()})->window != nullptr; },
              [&] {
                EXPECT_EQ(gtk_window_get_title(s->window), std::string("Set up Quillet Studio"));
                click(s->next());
                EXPECT_EQ(s->page(), "wexmoor");
                EXPECT_NE(find_label(s->page_widget("wexmoor"), "No Wexmoor found yet"), nullptr);
                click(find_button(s->page_widget("wexmoor"), "Download Quillet's Wexmoor"));
              })
        .when("Wexmoor", [&] { return find_label(s->page_widget("wexmoor"), "Wexmoor is ready") != nullptr; },
              [&] {
                EXPECT_NE(find_label(s->page_widget("wexmoor"), "Using " + managed_runtime_path().string()), nullptr);
                click(s->next());
                EXPECT_EQ(s->page(), "roblox");
                click(find_button(s->page_widget("roblox"), "Download Roblox Studio now"));
              })
        .when("Roblox Studio",
              [&] { return find_label(s->page_widget("roblox"), "Roblox Studio 0.651 is installed") != nullptr; },
              [&] {
                click(s->next());
                EXPECT_EQ(s->page(), "desktop");
                EXPECT_EQ(s->next_label(), "Finish");
                switch_row_set_active(find_row(s->root(), "Open Studio links with Quillet Studio"), links);
                click(s->next());
              })
        .when("the Studio window", [&] { return (studio = main_window()) && !setup_window(); },
              [&] { gtk_window_close(studio); });
    EXPECT_EQ(script.run([] { return run_studio_app({}); }), 0);

    Config expected = before;
    expected.region_position = "top";
    expected.setup_done = true;
    EXPECT_EQ(config_on_disk(), expected);
    EXPECT_EQ(testing::read_text(managed_runtime_path()), "#!/bin/sh\n");
    EXPECT_EQ(read_installed_build(), (Build{"0.651", "version-s"}));
    EXPECT_TRUE(entries_installed());
    EXPECT_EQ(link_handler(), links ? link_handler_id() + ".desktop" : other);
  }
}

// config.json turns invalid while the player's assistant is open: moving on
// is never blocked, Finish moves to the advanced page with the strict
// reader's message and stores nothing, and a switch snaps back unwritten.
// The banner says it on the other pages. Once the file is mended the
// assistant takes it over and Finish completes.
TEST(SetupAssistant, AnInvalidSettingsFileStopsThePlayersFinish) {
  {
    SetupHome home;
    TestApplication app;
    build_setup_assistant(app);
    SetupDriver s{windows_of(app).front()};
    GtkWidget* banner = find_named(s.root(), "settings-banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner_get_revealed(banner));
    const std::string broken = "{\"frame_cap\": 60,";
    testing::write_text(config_path(), broken);
    const std::string expected = reload_settings_strict().error().message + ". Nothing is saved until it is fixed.";

    click(s.next());
    EXPECT_EQ(s.page(), "wexmoor");
    EXPECT_EQ(label_text(message_of(s)), expected);
    EXPECT_TRUE(visible(banner) && banner_get_revealed(banner));
    EXPECT_EQ(banner_get_title(banner), expected);
    ASSERT_TRUE(s.go_to("desktop"));
    click(s.next());  // Finish
    EXPECT_EQ(s.page(), "advanced");
    EXPECT_EQ(label_text(message_of(s)), expected);
    EXPECT_FALSE(visible(banner));  // the message says it here
    EXPECT_EQ(windows_of(app).size(), 1u);
    EXPECT_EQ(testing::read_text(config_path()), broken);

    GtkWidget* title_bar = find_row(s.root(), "Desktop's title bar");
    switch_row_set_active(title_bar, true);
    EXPECT_FALSE(switch_row_get_active(title_bar));
    EXPECT_EQ(testing::read_text(config_path()), broken);
    EXPECT_EQ(label_text(message_of(s)), expected);

    // Mended by hand: the next page change takes the file over.
    testing::write_text(config_path(), R"({"frame_cap": 60, "extra_env": {"WEXMOOR_DECORATIONS": "server"}})");
    click(s.next());
    EXPECT_EQ(label_text(message_of(s)), "");
    EXPECT_FALSE(banner_get_revealed(banner));
    EXPECT_TRUE(switch_row_get_active(title_bar));
    click(s.next());  // Finish
    EXPECT_EQ(setup_window(), nullptr);
    const Config config = config_on_disk();
    EXPECT_TRUE(config.setup_done);
    EXPECT_EQ(config.frame_cap, 60u);
    EXPECT_EQ(config.extra_env, (EnvMap{{"WEXMOOR_DECORATIONS", "server"}}));
  }
}

// A hand edit of the settings file made while the player's assistant is
// open survives a save that failed meanwhile: the reads made for that save
// (the advanced switch's strict read, a page's save and its failure) do not
// make the assistant take its old record for the file's, so the next page
// takes the edit over and Finish writes it with the assistant's choices.
// Studio's assistant takes the file over only once it could not be read: a
// file broken by hand after such a failure stops its Finish, and once
// mended is what Finish writes.
TEST(SetupAssistant, AHandEditSurvivesASaveThatFailed) {
  enum class Failure { ReadOnlyDirectory, FullDisk };
  struct Case {
    const char* name;
    Edition edition;
    const char* page;
    std::function<void(const SetupDriver&)> act;  // a change the failing save refuses
  };
  const auto advanced_switch = [](const SetupDriver& s) {
    GtkWidget* title_bar = find_row(s.root(), "Desktop's title bar");
    switch_row_set_active(title_bar, true);
    EXPECT_FALSE(switch_row_get_active(title_bar));
  };
  const auto runner_choice = [](const SetupDriver& s) {
    GtkWidget* runners = find_row(s.page_widget("wexmoor"), "Wexmoor from Pommel");
    adw_combo_row_set_selected(ADW_COMBO_ROW(runners), 1);
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(runners)), 0u);
  };
  const Case cases[] = {
      {"an advanced switch: read strictly, then a save that fails", Edition::Player, "advanced", advanced_switch},
      {"a runner chosen: the save's own read, then the failure's", Edition::Player, "wexmoor", runner_choice},
      {"Studio, a runner chosen", Edition::Studio, "wexmoor", runner_choice},
  };
  const std::string hand_edit = R"({"frame_cap": 60, "extra_env": {"HAND": "edited"}})";
  for (const Case& c : cases) {
    for (Failure failure : {Failure::ReadOnlyDirectory, Failure::FullDisk}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, failure == Failure::FullDisk ? "a full disk" : "a read-only folder"));
      testing::ScopedEdition edition(c.edition);
      SetupHome home;
      home.add_runner("wexmoor-2.1", "Wexmoor 2.1");
      testing::write_text(config_path(), "{}");
      TestApplication app;
      build_setup_assistant(app);
      SetupDriver s{windows_of(app).front()};
      ASSERT_TRUE(s.go_to(c.page));
      testing::write_text(config_path(), hand_edit);
      {
        std::optional<ReadOnlyDir> read_only;
        std::optional<testing::FileSizeLimit> full;
        if (failure == Failure::ReadOnlyDirectory) {
          read_only.emplace(config_dir());
          if (read_only->writable()) continue;  // root without the immutable flag
        } else {
          full.emplace(16);
        }
        c.act(s);
        const std::string said = is_studio() || std::string_view(c.page) != "advanced"
                                     ? (toasts_below(s.root()).empty() ? "" : toasts_below(s.root()).back())
                                     : label_text(message_of(s));
        EXPECT_TRUE(said.starts_with("Could not save the settings: ")) << said;
      }
      EXPECT_EQ(testing::read_text(config_path()), hand_edit);
      if (is_studio()) {
        // Broken by hand: Finish stays and writes nothing.
        testing::write_text(config_path(), "{\"frame_cap\": 60,");
        ASSERT_TRUE(s.go_to("desktop"));
        click(s.next());  // Finish
        EXPECT_EQ(setup_window(), s.window);
        EXPECT_EQ(testing::read_text(config_path()), "{\"frame_cap\": 60,");
        testing::write_text(config_path(), hand_edit);
      }
      ASSERT_TRUE(s.go_to("desktop"));
      click(s.next());  // Finish
      EXPECT_EQ(setup_window(), nullptr);
      // Studio's assistant took the file over once it stood in for a broken one.
      Config expected = parse_config(hand_edit).value();
      expected.setup_done = true;
      EXPECT_EQ(config_on_disk(), expected);
      for (GtkWindow* window : windows_of(app)) gtk_window_destroy(window);
    }
  }
}

// `quillet-studio` over a settings file it cannot read: the assistant opens
// saying why, on every page; choosing a Wexmoor and Finish write nothing
// over the file, and Finish stays. Once the file is mended by hand, the next
// page takes it over and Finish completes on what it holds.
TEST(SetupAssistant, StudioSaysWhyItCannotReadTheSettingsAndWritesNothing) {
  testing::ScopedEdition edition(Edition::Studio);
  SetupHome home;
  const Path runner = home.add_runner("wexmoor-2.1", "Wexmoor 2.1");
  const std::string broken = testing::kUnreadableStudioSettings;
  testing::write_text(config_path(), broken);
  const std::string expected = reload_settings_strict().error().message + ". Nothing is saved until it is fixed.";
  // Mended, with what the Studio assistant never shows.
  std::string mended = broken;
  mended.replace(mended.find("\"yes\","), 6, "false, \"discord\": {\"enabled\": true}, \"region_position\": \"bottom\",");

  std::optional<SetupDriver> s;
  GtkWindow* studio = nullptr;
  Script script;
  script
      .when("the assistant", [&] { return (s = SetupDriver{setup_window()})->window != nullptr; },
            [&] {
              GtkWidget* banner = find_named(s->root(), "settings-banner");
              ASSERT_NE(banner, nullptr);
              for (const char* page : {"welcome", "wexmoor", "roblox", "desktop"}) {
                ASSERT_TRUE(s->go_to(page));
                EXPECT_TRUE(visible(banner) && banner_get_revealed(banner)) << page;
                EXPECT_EQ(banner_get_title(banner), expected) << page;
              }
              ASSERT_TRUE(s->go_to("desktop"));
              click(s->next());  // Finish
              EXPECT_EQ(setup_window(), s->window);
              EXPECT_EQ(s->page(), "desktop");
              EXPECT_EQ(testing::read_text(config_path()), broken);

              click(s->back());
              click(s->back());
              EXPECT_EQ(s->page(), "wexmoor");
              GtkWidget* wexmoor = s->page_widget("wexmoor");
              // Taken back: the runner row and the status show what is
              // stored, and a toast says why.
              GtkWidget* runners = find_row(wexmoor, "Wexmoor from Pommel");
              adw_combo_row_set_selected(ADW_COMBO_ROW(runners), 1);
              EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(runners)), 0u);
              EXPECT_NE(find_label(wexmoor, "No Wexmoor found yet"), nullptr);
              EXPECT_EQ(toasts_below(s->root()),
                        std::vector<std::string>{"Could not save the settings: " +
                                                 reload_settings_strict().error().message});
              EXPECT_EQ(testing::read_text(config_path()), broken);
              EXPECT_TRUE(banner_get_revealed(banner));

              testing::write_text(config_path(), mended);
              ASSERT_TRUE(s->go_to("desktop"));
              EXPECT_FALSE(banner_get_revealed(banner));
              click(s->next());  // Finish
            })
      .when("the Studio window", [&] { return (studio = main_window()) && !setup_window(); },
            [&] {
              EXPECT_FALSE(banner_get_revealed(find_named(GTK_WIDGET(studio), "settings-banner")));
              gtk_window_close(studio);
            });
  EXPECT_EQ(script.run([] { return run_studio_app({}); }), 0);

  // What the mended file held, finished; the choice made meanwhile was not
  // saved, as the banner said.
  Config expected_config = parse_config(mended).value();
  expected_config.setup_done = true;
  EXPECT_EQ(config_on_disk(), expected_config);
}

// Finish that cannot save (the settings directory cannot be written) still
// opens the main window, which says that the settings could not be saved;
// setup is not recorded as done.
TEST(SetupAssistant, AFinishThatCannotSaveSaysSoInTheMainWindow) {
  for (Edition e : {Edition::Player, Edition::Studio}) {
    testing::ScopedEdition edition(e);
    SCOPED_TRACE(program_name());
    SetupHome home;
    ASSERT_OK(save_config(default_config()));
    const std::string saved = testing::read_text(config_path());
    TestApplication app;
    build_setup_assistant(app);
    SetupDriver s{windows_of(app).front()};
    ASSERT_TRUE(s.go_to("desktop"));
    ReadOnlyDir read_only(config_dir());
    if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    const std::string why = save_config(default_config()).error().message;
    click(s.next());  // Finish
    EXPECT_EQ(setup_window(), nullptr);
    GtkWindow* main = main_window();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(toasts_below(GTK_WIDGET(main)), std::vector<std::string>{"Could not save the settings: " + why});
    EXPECT_EQ(testing::read_text(config_path()), saved);
  }
}

// The close button stores nothing beyond what the pages stored, and the next
// start opens the assistant again while setup is not done; `setup` on a
// finished setup leaves it finished.
TEST(SetupAssistant, TheCloseButtonLeavesSetupAsItWas) {
  for (Edition e : {Edition::Player, Edition::Studio}) {
    testing::ScopedEdition edition(e);
    for (bool done : {false, true}) {
      SCOPED_TRACE(std::string(program_name()) + (done ? ", setup done" : ", first run"));
      SetupHome home;
      Config before = default_config();
      before.setup_done = done;
      ASSERT_OK(save_config(before));
      auto run = [&] { return is_studio() ? run_studio_app(done ? std::vector<std::string>{"setup"} : std::vector<std::string>{})
                                          : run_player_app(std::nullopt, done); };
      for (int start = 0; start < 2; ++start) {
        Script script;
        script.when("the assistant", [] { return setup_window() && close_button(setup_window()); },
                    [] {
                      SetupDriver s{setup_window()};
                      switch_row_set_active(find_row(s.root(), "Show on Discord"), false);
                      s.go_to("desktop");
                      click(close_button(s.window));
                    });
        EXPECT_EQ(script.run(run), 0);
        EXPECT_EQ(config_on_disk(), before);
        EXPECT_FALSE(entries_installed());
      }
    }
  }
}

// Keys typed as a user types them: Enter and Space on the focused links
// switch toggle it and nothing else; Finish is reached with Tab like any
// button, and Enter on it finishes.
TEST(SetupAssistant, EnterAndSpaceActOnTheFocusedControl) {
  for (Edition e : {Edition::Player, Edition::Studio}) {
    testing::ScopedEdition edition(e);
    SCOPED_TRACE(program_name());
    SetupHome home;
    const std::string other = home.other_link_handler();
    TestApplication app;
    build_setup_assistant(app);
    SetupDriver s{windows_of(app).front()};
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(s.root()); }));
    ASSERT_TRUE(s.go_to("desktop"));
    GtkWidget* links = find_row(s.page_widget("desktop"), e == Edition::Player ? "Open Roblox links with Quillet"
                                                                                : "Open Studio links with Quillet Studio");
    auto focus_is = [&](GtkWidget* target) {
      GtkWidget* focus = gtk_window_get_focus(s.window);
      return focus && (focus == target || gtk_widget_is_ancestor(focus, target));
    };
    // Tabs until `target` has the focus; false when it never comes.
    auto tab_to = [&](GtkWidget* target) {
      for (int i = 0; i < 30 && !focus_is(target); ++i) {
        GtkWidget* before = gtk_window_get_focus(s.window);
        if (!type_key(s.window, GDK_KEY_Tab)) return false;
        if (!iterate_until([&] { return gtk_window_get_focus(s.window) != before; })) return false;
      }
      return focus_is(target);
    };
    ASSERT_TRUE(tab_to(links));
    ASSERT_TRUE(switch_row_get_active(links));

    for (guint key : {GDK_KEY_Return, GDK_KEY_space, GDK_KEY_KP_Enter}) {
      const bool was = switch_row_get_active(links);
      ASSERT_TRUE(type_key(s.window, key));
      ASSERT_TRUE(iterate_until([&] { return switch_row_get_active(links) != was || !setup_window(); })) << key;
      ASSERT_TRUE(setup_window()) << key << " finished the assistant";
      EXPECT_EQ(s.page(), "desktop");
    }
    EXPECT_FALSE(switch_row_get_active(links));
    EXPECT_FALSE(std::filesystem::exists(config_path()));

    ASSERT_TRUE(tab_to(s.next()));
    ASSERT_TRUE(type_key(s.window, GDK_KEY_Return));
    ASSERT_TRUE(iterate_until([&] { return !setup_window(); }));
    EXPECT_TRUE(config_on_disk().setup_done);
    EXPECT_TRUE(entries_installed());
    EXPECT_EQ(link_handler(), other);  // the switch was off
  }
}

}  // namespace
}  // namespace quillet::ui
