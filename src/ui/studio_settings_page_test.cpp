// The Studio window's Settings page, used as a user would: the option rows,
// the Wexmoor path with Pommel's runners, the download from a loopback code
// host, the link handler with a stand-in xdg-mime, and the page inside a
// Flatpak.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
#include "support/lib/http_server.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/compat.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using nlohmann::json;
using testing::HttpReply;
using testing::ScopedEdition;
using testing::write_text;

// Each test gets the Studio edition, a home of its own and an application. Members are built in
// declaration order and destroyed in reverse, so the edition and the home are in place for the
// application's whole life.
class StudioSettingsPage : public ::testing::Test {
 protected:
  // Saves `config` and opens a Studio window on it, at its Settings page.
  void open(const Config& config) {
    // Windows from an earlier open() are destroyed first, so that front() below and the toasts
    // read later belong to the window built on `config`.
    for (GtkWindow* window : windows_of(app_)) gtk_window_destroy(window);
    // Saved before the window is built, because the page reads the record once, when it is built.
    ASSERT_OK(save_config(config));
    show_studio_window(app_);
    window_ = GTK_WIDGET(windows_of(app_).front());
    page_ = view_stack_page(window_, "settings");
    ASSERT_NE(page_, nullptr);
  }
  static Config setup_done() {
    Config config = default_config();
    config.setup_done = true;
    return config;
  }
  GtkWidget* row(std::string_view title) { return find_row(page_, title); }
  std::string entry_text(GtkWidget* entry) { return text_of(gtk_editable_get_text(GTK_EDITABLE(entry))); }
  std::vector<std::string> toasts() { return toasts_below(window_); }

  ScopedEdition edition_{Edition::Studio};
  testing::ScopedHome home_;
  TestApplication app_;
  GtkWidget* window_ = nullptr;
  GtkWidget* page_ = nullptr;
};

// Each option row shows its field when the page is built, which writes
// nothing, and then writes that one field.
TEST_F(StudioSettingsPage, OptionRowsShowAndWriteTheirField) {
  // Each field is given a value that a flip below can move away from. "fifo" is the third mode, so
  // presentation_entry returns 2 + 1 = 3 for it, as checked further down.
  Config config = setup_done();
  config.auto_update = false;
  config.control_edit_keys = false;
  config.vsync = true;
  config.gamemode = false;
  config.mangohud = true;
  config.nvidia_only = false;
  config.pause_wallpaper = true;
  config.presentation = "fifo";
  open(config);
  // The file is read right after open and again after the main loop has run for a while. Equal
  // texts show that building the page, and any handlers it queued, wrote nothing.
  const std::string saved = testing::read_text(config_path());
  iterate_for(100ms);
  EXPECT_EQ(testing::read_text(config_path()), saved);

  struct Switch {
    const char* title;
    const char* subtitle;
    bool Config::*field;
  };
  const Switch switches[] = {
      {"Update Roblox Studio automatically", "Check before opening it, unless one is already running",
       &Config::auto_update},
      {"Control as Command", "Ctrl does what Command does on a Mac, as in Studio on Windows", &Config::control_edit_keys},
      {"VSync", "Off draws as fast as it can, which an editor rarely needs", &Config::vsync},
      {"GameMode", "Run through GameMode, for playtesting", &Config::gamemode},
      {"MangoHud", "Show the MangoHud overlay", &Config::mangohud},
      {"NVIDIA only", "Keep Vulkan on the NVIDIA driver when it is installed", &Config::nvidia_only},
      {"Pause video wallpaper", "Through mpvpaper's pause list, while Wexmoor runs", &Config::pause_wallpaper},
  };
  Config expected = config;
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.title);
    GtkWidget* option = row(s.title);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(subtitle(option), s.subtitle);
    EXPECT_EQ(switch_row_get_active(option), config.*s.field);
    // The switch widget itself is flipped, as a click would do. The row's toggle handler then
    // writes through write_setting.
    gtk_switch_set_active(GTK_SWITCH(find_of_type(option, GTK_TYPE_SWITCH)), !(config.*s.field));
    expected.*s.field = !(config.*s.field);
    // `expected` keeps every earlier flip. Each load therefore checks that a toggle wrote its own
    // field and left the others as they were.
    EXPECT_EQ(load_config(), expected);
  }

  GtkWidget* presentation = row("Presentation");
  ASSERT_NE(presentation, nullptr);
  EXPECT_EQ(subtitle(presentation), "WEXMOOR_METAL_PRESENTATION_MODE");
  GListModel* modes = adw_combo_row_get_model(ADW_COMBO_ROW(presentation));
  std::vector<std::string> labels;
  for (guint i = 0; i < g_list_model_get_n_items(modes); ++i)
    labels.push_back(gtk_string_list_get_string(GTK_STRING_LIST(modes), i));
  EXPECT_EQ(labels, (std::vector<std::string>{"Wexmoor's own", "mailbox", "immediate", "fifo", "fifo_relaxed"}));
  EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(presentation)), 3u);
  // Index 4 stores PRESENTATION_MODES[3] ("fifo_relaxed"), index 0 stores the empty string
  // (Wexmoor picks), and index 2 stores "immediate".
  for (auto [index, stored] : {std::pair{4u, "fifo_relaxed"}, std::pair{0u, ""}, std::pair{2u, "immediate"}}) {
    adw_combo_row_set_selected(ADW_COMBO_ROW(presentation), index);
    expected.presentation = stored;
    EXPECT_EQ(load_config(), expected);
  }

  // Only the exact text selects a mode.
  config.presentation = " Mailbox";
  open(config);
  presentation = row("Presentation");
  // " Mailbox" differs from "mailbox" in its blank and its case, so no mode matches and entry 0 is
  // shown.
  EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(presentation)), 0u);
  // Selecting 1 first makes the return to 0 a change. That second change stores "" over the
  // "mailbox" written by the first.
  adw_combo_row_set_selected(ADW_COMBO_ROW(presentation), 1);
  adw_combo_row_set_selected(ADW_COMBO_ROW(presentation), 0);
  EXPECT_EQ(load_config().presentation, "");
  // Option rows report nothing by toast. Only the path and the link row do.
  EXPECT_TRUE(toasts().empty());
}

TEST_F(StudioSettingsPage, TheWexmoorPathTypedChosenFromPommelOrLeftBlank) {
  // The `true` runner is a Pommel Flatpak runner; the combo labels it with "· Pommel Flatpak".
  const Path flatpak_runner = add_pommel_runner(home_.home(), "wexmoor-8.0", "Wexmoor 8.0", true, "v8.0");
  const Path runner = add_pommel_runner(home_.home(), "wexmoor-7.1", "Wexmoor 7.1", false, "v7.1");
  const Path managed = managed_runtime_path();
  // A managed copy exists, so a blank path resolves to it further down.
  write_text(managed, "#!/bin/sh\n");
  Config config = setup_done();
  config.wexmoor = "/typed/by/hand";
  open(config);

  GtkWidget* entry = row("Wexmoor binary (blank: Quillet Studio's own, then PATH)");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry_text(entry), "/typed/by/hand");
  EXPECT_NE(find(entry, [](GtkWidget* w) {
              return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Choose a Wexmoor binary") == 0;
            }),
            nullptr);

  GtkWidget* runners = row("Wexmoor from Pommel");
  ASSERT_NE(runners, nullptr);
  EXPECT_EQ(subtitle(runners), "A runner Pommel installed");
  GListModel* model = adw_combo_row_get_model(ADW_COMBO_ROW(runners));
  std::vector<std::string> labels;
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
    labels.push_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
  EXPECT_EQ(labels, (std::vector<std::string>{"Choose one", "Wexmoor 8.0 · Pommel Flatpak", "Wexmoor 7.1"}));
  // "/typed/by/hand" matches no runner's path, so the placeholder entry stays selected.
  EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(runners)), 0u);  // the typed path is no runner's

  // A runner fills the entry and is used; "Choose one" afterwards keeps it.
  adw_combo_row_set_selected(ADW_COMBO_ROW(runners), 2);
  EXPECT_EQ(entry_text(entry), runner.string());
  EXPECT_EQ(load_config().wexmoor, runner.string());
  EXPECT_EQ(toasts(), std::vector<std::string>{"Using " + runner.string()});
  // Going back to "Choose one" neither writes nor toasts. The stored path and the single toast
  // stay.
  adw_combo_row_set_selected(ADW_COMBO_ROW(runners), 0);
  EXPECT_EQ(load_config().wexmoor, runner.string());
  EXPECT_EQ(toasts().size(), 1u);

  // Typed: blanks around the path are not stored; a path to nothing is.
  apply_text(entry, "  " + flatpak_runner.string() + "\u00a0");
  EXPECT_EQ(load_config().wexmoor, flatpak_runner.string());
  EXPECT_EQ(toasts().back(), "Using " + flatpak_runner.string());
  EXPECT_EQ(entry_text(entry), "  " + flatpak_runner.string() + "\u00a0");
  // A path to nothing is still stored, as set_runtime_path does, and only the toast tells that it
  // names no file.
  apply_text(entry, "/nowhere/wexmoor");
  EXPECT_EQ(load_config().wexmoor, "/nowhere/wexmoor");
  EXPECT_EQ(toasts().back(), "That file does not exist");
  // A lone blank trims to "", and locate_runtime then falls back to the managed copy written
  // above.
  apply_text(entry, " ");
  EXPECT_EQ(load_config().wexmoor, "");
  EXPECT_EQ(toasts().back(), "Using " + managed.string());
  // With the managed copy gone and PATH pointing nowhere, a blank path locates nothing. Applying
  // "" again still saves and toasts, although the stored value was already blank.
  std::filesystem::remove(managed);
  {
    testing::ScopedEnv no_path("PATH", "/nonexistent");
    apply_text(entry, "");
    EXPECT_EQ(toasts().back(), "That file does not exist");
  }

  // A stored runner's path selects it.
  config.wexmoor = runner.string();
  open(config);
  // A stored path equal to a runner's selects that runner, here entry 2 (after "Choose one" and
  // the Flatpak runner). Opening shows no toast.
  EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row("Wexmoor from Pommel"))), 2u);
  EXPECT_TRUE(toasts().empty());
}

// Every control of the page, changed once as a user would while the
// settings directory cannot be written or config.json cannot be read: the
// change is taken back, config.json stays as it was, and the failure toast is
// all the window says ("Using {}" never shows). Once the settings can be
// saved again, the next change saves, and every control shows what
// config.json holds, as a window built now would.
TEST_F(StudioSettingsPage, AChangeThatCannotBeSavedIsTakenBackOnEveryControl) {
  const Path runner = add_pommel_runner(home_.home(), "wexmoor-7.1", "Wexmoor 7.1", false, "v7.1");
  const Path picked = home_ / "bin/my-wexmoor";
  // The picked file must exist for the file-chooser step to hand back a path.
  write_text(picked, "#!/bin/sh\n");
  constexpr const char* kPath = "Wexmoor binary (blank: Quillet Studio's own, then PATH)";
  struct Step {
    std::string what;
    std::function<void()> change;
  };
  std::vector<Step> steps;
  for (const char* title : {"Update Roblox Studio automatically", "Control as Command", "VSync", "GameMode",
                            "MangoHud", "NVIDIA only", "Pause video wallpaper"})
    steps.push_back({title, [this, title] {
                       switch_row_set_active(row(title), !switch_row_get_active(row(title)));
                     }});
  // Index 4 ("fifo_relaxed") differs from the stored "fifo", so the selection is a real change.
  steps.push_back({"Presentation", [this] { adw_combo_row_set_selected(ADW_COMBO_ROW(row("Presentation")), 4); }});
  steps.push_back({"a path typed", [this] { apply_text(row(kPath), " /no/such/wexmoor "); }});
  steps.push_back({"a runner chosen", [this] {
                     // Index 1 is the only runner added in this test.
                     adw_combo_row_set_selected(ADW_COMBO_ROW(row("Wexmoor from Pommel")), 1);
                   }});
  // The chosen file reaches set_runtime_path through the dialog's answer callback, not through the
  // entry's apply handler.
  steps.push_back({"a file chosen", [this, picked] {
                     choose_in_file_chooser(find(row(kPath),
                                      [](GtkWidget* w) {
                                        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w),
                                                                             "Choose a Wexmoor binary") == 0;
                                      }),
                                 picked);
                   }});

  // Saves fail in two ways: the settings directory is made read-only, or config.json is given
  // content that cannot be read.
  for (SavesFail::Way way : {SavesFail::Way::ReadOnlyDirectory, SavesFail::Way::BrokenFile}) {
    SCOPED_TRACE(describe(way));
    Config config = setup_done();
    config.wexmoor = "/opt/typed/wexmoor";
    config.presentation = "fifo";
    open(config);
    // Saving is made to fail only after the window is open, so the page was built from a good
    // record.
    std::optional<SavesFail> failing(std::in_place, way, "{\"vsync\": 1}");
    // Some systems, for example when the test runs with root rights, can still write into a
    // read-only directory. The first way cannot be shown there, so the test is skipped.
    if (!failing->possible()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    const std::string saved = failing->saved, why = failing->why;
    std::vector<std::string> toasts;
    for (const Step& step : steps) {
      // The page's shown values are taken before each step. After the change, the controls must
      // settle back to them, and exactly one failure toast is added per step.
      const std::vector<std::string> shown = shown_settings(page_);
      step.change();
      toasts.push_back("Could not save the settings: " + why);
      EXPECT_EQ(settled_settings(page_, shown), shown) << step.what;
      EXPECT_EQ(this->toasts(), toasts) << step.what;
      EXPECT_EQ(testing::read_text(config_path()), saved) << step.what;
    }

    Config expected = config;
    // With a read-only directory, ending the failure is enough, because config.json still holds
    // the record the window was opened with.
    if (way == SavesFail::Way::ReadOnlyDirectory) {
      failing.reset();
    } else {
      // With a broken file, a readable record is written that differs in every field the steps
      // touched except mangohud, the field toggled next. The page must then take over that record.
      for (bool Config::*field : {&Config::auto_update, &Config::control_edit_keys, &Config::vsync, &Config::gamemode,
                                  &Config::nvidia_only, &Config::pause_wallpaper})
        expected.*field = !(expected.*field);
      expected.presentation = "";
      expected.wexmoor = runner.string();
      testing::write_text(config_path(), serialize_config(expected));
    }
    // The toggle writes on top of what config.json now holds, so `expected` is the file's record
    // with mangohud flipped. No toast is added.
    switch_row_set_active(row("MangoHud"), !switch_row_get_active(row("MangoHud")));
    expected.mangohud = !expected.mangohud;
    EXPECT_EQ(load_config(), expected);
    EXPECT_EQ(this->toasts(), toasts);
    // A window built from scratch shows what config.json holds. The old page must settle to the
    // same values.
    TestApplication other;
    show_studio_window(other);
    const std::vector<std::string> stored_shown =
        shown_settings(view_stack_page(GTK_WIDGET(windows_of(other).front()), "settings"));
    EXPECT_EQ(settled_settings(page_, stored_shown), stored_shown);
  }
}

// Both sources through a loopback code host: the row follows the job to
// "Ready at" with the managed copy, and the settings keep their path.
TEST_F(StudioSettingsPage, TheDownloadRowFetchesEitherSource) {
  testing::HttpServer server;
  // The github_api endpoint is sent to the loopback server, whose routes are added below.
  testing::ScopedEndpoints endpoints(home_.home(), server, {"github_api"});
  Config config = setup_done();
  config.wexmoor = "/opt/custom/wexmoor";
  open(config);
  GtkWidget* download = row("Download Wexmoor");
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(subtitle(download), "Into Quillet Studio's own folder, used when the field above is blank");
  GtkWidget* official = find_button(download, "Official");
  GtkWidget* own = find_button(download, "Quillet's");
  ASSERT_TRUE(official && own);
  GtkWidget* bar = find_of_type(download, GTK_TYPE_PROGRESS_BAR);
  EXPECT_FALSE(visible(bar));
  auto run = [&](GtkWidget* button) {
    click(button);
    EXPECT_FALSE(sensitive(official));
    EXPECT_FALSE(sensitive(own));
    EXPECT_TRUE(visible(bar));
    // The buttons come back only with the job's final result, and the bar is hidden at that point.
    EXPECT_TRUE(iterate_until([&] { return sensitive(official) && sensitive(own); }));
    EXPECT_FALSE(visible(bar));
    return subtitle(download);
  };

  // Nothing served yet: the job's error.
  EXPECT_EQ(run(official), "could not reach GitHub: http status: 404");

  const std::string base = server.base_url();
  server.route("/repos/harlowind/wexmoor/releases/latest",
               HttpReply::json(json{{"tag_name", "9.1"},
                                    {"assets", {{{"browser_download_url", base + "/dl/wexmoor-9.1-x86_64.AppImage"}}}}}
                                   .dump()));
  server.route("/dl/wexmoor-9.1-x86_64.AppImage", HttpReply::text("the official build"));
  server.route("/repos/tessfold/quillet/releases",
               HttpReply::json(json::array({{{"tag_name", "studio-v2.0"},
                                             {"assets", {{{"browser_download_url",
                                                           base + "/dl/studio-v2.0/wexmoor-quillet-x86_64-freebsd"}}}}}})
                                   .dump()));
  server.route("/dl/studio-v2.0/wexmoor-quillet-x86_64-freebsd", HttpReply::text("our own build"));

  // Both sources write the same managed path, so the second download overwrites the first.
  const std::string ready = "Ready at " + managed_runtime_path().string();
  EXPECT_EQ(run(official), ready);
  EXPECT_EQ(testing::read_text(managed_runtime_path()), "the official build");
  EXPECT_EQ(run(own), ready);
  EXPECT_EQ(testing::read_text(managed_runtime_path()), "our own build");
  // A download changes no setting and toasts nothing. The configured path stays as it was, and the
  // outcome shows only in the subtitle.
  EXPECT_EQ(load_config().wexmoor, "/opt/custom/wexmoor");
  EXPECT_TRUE(toasts().empty());
}

// Inside a Flatpak any Wexmoor may still be chosen, but nothing is
// downloaded, the host's link handler is a command to run there, and the
// wallpaper switch is gone.
TEST_F(StudioSettingsPage, InsideAFlatpak) {
  add_pommel_runner(home_.home(), "wexmoor-7.1", "Wexmoor 7.1", true);
  write_text(home_ / "flatpak-info", "[Application]\n");
  // in_flatpak() is asked once, while the page is built, so the info path can be reset right after
  // open without changing this page.
  set_flatpak_info_path_for_testing(home_ / "flatpak-info");
  open(setup_done());
  set_flatpak_info_path_for_testing({});

  EXPECT_NE(row("Wexmoor binary (blank: the one the Flatpak comes with)"), nullptr);
  EXPECT_NE(row("Wexmoor from Pommel"), nullptr);
  // Inside the sandbox, the download row and the wallpaper switch are left out. The Wexmoor rows
  // and "NVIDIA only" remain.
  EXPECT_EQ(row("Download Wexmoor"), nullptr);
  EXPECT_EQ(row("Pause video wallpaper"), nullptr);
  EXPECT_NE(row("NVIDIA only"), nullptr);
  GtkWidget* links = row("Open Studio links with Quillet Studio");
  ASSERT_NE(links, nullptr);
  const std::string command = "Run on the host: xdg-mime default " + link_handler_id(Edition::Studio) +
                              ".desktop x-scheme-handler/roblox-studio x-scheme-handler/roblox-studio-auth";
  EXPECT_EQ(subtitle(links), command);
  GtkWidget* label = find_label(links, command);
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(label)));
  // The link row shows the host command as selectable text and offers no button to run it.
  EXPECT_EQ(find_of_type(links, GTK_TYPE_BUTTON), nullptr);
}

// "Use Quillet Studio" runs xdg-mime on a job of its own and tells the outcome.
TEST_F(StudioSettingsPage, UseQuilletStudioForStudioLinks) {
  DesktopTools tools;
  // Data directories point into the test home, so the lookup of the current link handler sees only
  // files set up there.
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (home_ / "system").string());
  open(setup_done());
  GtkWidget* links = row("Open Studio links with Quillet Studio");
  ASSERT_NE(links, nullptr);
  // Who opens them is asked in the background.
  const std::string other = "Another program opens them now; Studio's browser login needs Quillet Studio";
  // The current handler is found in the background, so the subtitle is waited for.
  EXPECT_TRUE(iterate_until([&] { return subtitle(links) == other; }));
  GtkWidget* use = find_button(links, "Use Quillet Studio");

  tools.fail_default();
  click(use);
  EXPECT_FALSE(sensitive(use));
  // The button stays insensitive while the job runs. A failure is reported by toast and leaves the
  // subtitle unchanged.
  ASSERT_TRUE(iterate_until([&] { return sensitive(use); }));
  EXPECT_EQ(toasts(), std::vector<std::string>{"xdg-mime could not set the default"});
  EXPECT_EQ(subtitle(links), other);

  DesktopTools working;
  click(use);
  ASSERT_TRUE(iterate_until([&] { return sensitive(use); }));
  EXPECT_EQ(toasts().back(), "Studio links now open with Quillet Studio");
  EXPECT_EQ(subtitle(links), "Quillet Studio opens them now");
  const std::string handler = link_handler_id(Edition::Studio) + ".desktop";
  // One call sets the handler for both Studio schemes in a single command.
  EXPECT_EQ(working.calls(), "default " + handler + " x-scheme-handler/roblox-studio x-scheme-handler/roblox-studio-auth\n");

  // A window built afresh asks again and now finds Quillet Studio as the handler.
  open(setup_done());
  links = row("Open Studio links with Quillet Studio");
  EXPECT_TRUE(iterate_until([&] { return subtitle(links) == "Quillet Studio opens them now"; }));
}

}  // namespace
}  // namespace quillet::ui
