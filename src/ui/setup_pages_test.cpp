// The setup assistant's pages one by one, in an assistant built for the test:
// the Wexmoor page's runners, chooser and download, the two downloads side by
// side, the advanced page's switches, check and "Edit", and the desktop page
// inside a Flatpak.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "base/paths.h"
#include "provision/install.h"
#include "provision/runtime_download.h"
#include "support/lib/http_server.h"
#include "support/lib/roblox_services.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/setup_driver.h"
#include "support/ui/setup_home.h"
#include "ui/compat.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::HttpReply;

constexpr const char* kOwnReleases = "/repos/tessfold/quillet/releases";
constexpr const char* kOwnAsset = "/dl/wexmoor-quillet-x86_64-freebsd";

void save(const Config& config) { ASSERT_OK(save_config(config)); }

// An assistant of the running edition, in a test application.
struct Assistant {
  Assistant() {
    build_setup_assistant(app);
    s.window = windows_of(app).front();
  }
  TestApplication app;
  SetupDriver s{nullptr};
};

GtkWidget* message_of(const SetupDriver& s) {
  return find(s.page_widget("advanced"), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "error");
  });
}

GtkWidget* progress_bar_of(GtkWidget* page) { return find_of_type(page, GTK_TYPE_PROGRESS_BAR); }

std::vector<std::string> entries_of(GtkWidget* combo_row) {
  std::vector<std::string> out;
  GListModel* model = adw_combo_row_get_model(ADW_COMBO_ROW(combo_row));
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
    out.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
  return out;
}

TEST(SetupWexmoorPage, RunnersAndTheStatusLine) {
  SetupHome home;
  {
    Assistant none;  // no runner anywhere: no list
    GtkWidget* page = none.s.page_widget("wexmoor");
    EXPECT_FALSE(visible(find_row(page, "Wexmoor from Pommel")));
    EXPECT_NE(find_label(page, "No Wexmoor found yet"), nullptr);
  }
  // Names that are markup, and a runner of Pommel's Flatpak.
  const Path first = home.add_runner("a<b>&c", "Wexmoor <b>2.1</b>");
  const Path second = home.add_runner("wexmoor-2.0", "Wexmoor 2.0", true);
  Config config = default_config();
  struct Case {
    std::string configured;
    guint selected;
  };
  for (const Case& c : {Case{second.string(), 2}, Case{"/opt/wexmoor", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.configured);
    config.wexmoor = c.configured;
    save(config);
    Assistant a;
    GtkWidget* page = a.s.page_widget("wexmoor");
    GtkWidget* row = find_row(page, "Wexmoor from Pommel");
    EXPECT_TRUE(visible(row));
    EXPECT_EQ(entries_of(row), (std::vector<std::string>{"Choose one", "Wexmoor <b>2.1</b>", "Wexmoor 2.0 · Pommel Flatpak"}));
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row)), c.selected);
    EXPECT_EQ(config_on_disk().wexmoor, c.configured);  // building wrote nothing
  }
  Assistant a;
  GtkWidget* page = a.s.page_widget("wexmoor");
  GtkWidget* row = find_row(page, "Wexmoor from Pommel");
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), 1);
  EXPECT_EQ(config_on_disk().wexmoor, first.string());
  EXPECT_NE(find_label(row, "Wexmoor <b>2.1</b>"), nullptr);  // shown as it is
  // The path is shown as it is, in bold.
  GtkWidget* status = find_label(page, "Using " + first.string());
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(status)));
  // "Choose one" keeps the runner.
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), 0);
  EXPECT_EQ(config_on_disk().wexmoor, first.string());
  EXPECT_NE(find_label(page, "Using " + first.string()), nullptr);
}

// A runner or a binary chosen while the settings directory cannot be
// written or config.json cannot be read (the file is the user's to mend):
// the choice is taken back, so that the runner row and the status show what
// is stored, config.json stays as it was, and a toast says why. Once it can
// be saved, the next choice is.
TEST(SetupWexmoorPage, AChoiceThatCannotBeSavedIsTakenBack) {
  for (Edition e : {Edition::Player, Edition::Studio}) {
    testing::ScopedEdition edition(e);
    for (SavesFail::Way way : {SavesFail::Way::ReadOnlyDirectory, SavesFail::Way::BrokenFile}) {
      SCOPED_TRACE(fmt::format("{}, {}", program_name(), describe(way)));
      SetupHome home;
      const Path stored = home.add_runner("wexmoor-2.1", "Wexmoor 2.1");
      const Path other = home.add_runner("wexmoor-3.0", "Wexmoor 3.0");
      const Path binary = home.home / "bin/my-wexmoor";
      testing::write_text(binary, "#!/bin/sh\n");
      Config config = default_config();
      config.wexmoor = stored.string();
      save(config);
      Assistant a;
      GtkWidget* page = a.s.page_widget("wexmoor");
      GtkWidget* row = find_row(page, "Wexmoor from Pommel");
      const std::vector<std::string> entries = entries_of(row);
      const auto entry = [&](const char* label) {
        return static_cast<guint>(std::find(entries.begin(), entries.end(), label) - entries.begin());
      };
      ASSERT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row)), entry("Wexmoor 2.1"));
      std::optional<SavesFail> failing(std::in_place, way, "{\"frame_cap\": 60,");
      if (!failing->possible()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
      const std::string saved = failing->saved, why = failing->why;

      adw_combo_row_set_selected(ADW_COMBO_ROW(row), entry("Wexmoor 3.0"));
      choose_in_file_chooser(find_button(page, "Choose a Wexmoor binary…"), binary);
      EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row)), entry("Wexmoor 2.1"));
      EXPECT_NE(find_label(page, "Using " + stored.string()), nullptr);
      EXPECT_EQ(toasts_below(a.s.root()), std::vector<std::string>(2, "Could not save the settings: " + why));
      EXPECT_EQ(testing::read_text(config_path()), saved);

      failing.reset();
      if (way == SavesFail::Way::BrokenFile) testing::write_text(config_path(), serialize_config(config));
      adw_combo_row_set_selected(ADW_COMBO_ROW(row), entry("Wexmoor 3.0"));
      EXPECT_EQ(config_on_disk().wexmoor, other.string());
      EXPECT_NE(find_label(page, "Using " + other.string()), nullptr);
      EXPECT_EQ(toasts_below(a.s.root()).size(), 2u);
    }
  }
}

// Inside a Flatpak the player's page is never shown, so its runners are not
// looked for; Studio's page offers the chooser and the runners but no
// download.
TEST(SetupWexmoorPage, InsideAFlatpak) {
  for (Edition e : {Edition::Player, Edition::Studio}) {
    testing::ScopedEdition edition(e);
    SCOPED_TRACE(program_name());
    SetupHome home(true);
    home.add_runner("wexmoor-2.1", "Wexmoor 2.1");
    Assistant a;
    GtkWidget* page = a.s.page_widget("wexmoor");
    EXPECT_EQ(visible(find_row(page, "Wexmoor from Pommel")), is_studio());
    EXPECT_TRUE(visible(find_button(page, "Choose a Wexmoor binary…")));
    EXPECT_FALSE(visible(find_button(page, "Download Quillet's Wexmoor")));
  }
}

// The chooser's pick is stored at once; cancelling changes nothing.
TEST(SetupWexmoorPage, ChoosingABinary) {
  SetupHome home;
  const Path binary = home.home / "bin/my wexmoor";
  testing::write_text(binary, "#!/bin/sh\n");
  Assistant a;
  GtkWidget* page = a.s.page_widget("wexmoor");
  for (bool pick : {false, true}) {
    click(find_button(page, "Choose a Wexmoor binary…"));
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (chooser = dialog_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    EXPECT_EQ(gtk_window_get_title(chooser), std::string("Choose Wexmoor"));
    if (pick) {
      GFile* file = g_file_new_for_path(binary.c_str());
      gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file, nullptr);
      g_object_unref(file);
      // The file is selected once its folder has been read.
      ASSERT_TRUE(iterate_until([&] {
        GFile* chosen = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
        if (chosen) g_object_unref(chosen);
        return chosen != nullptr;
      }));
    }
    gtk_dialog_response(GTK_DIALOG(chooser), pick ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(iterate_until([] { return !dialog_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG); }));
    EXPECT_EQ(std::filesystem::exists(config_path()), pick);
    EXPECT_EQ(find_label(page, "Using " + binary.string()) != nullptr, pick);
  }
  EXPECT_EQ(config_on_disk().wexmoor, binary.string());
}

// Both downloads run at once; the Wexmoor download, held back until the
// Roblox one is done, then clears the runner chosen meanwhile, so that the
// downloaded copy is the one used.
TEST(SetupDownloads, BothRunAtOnceAndAFinishedWexmoorDownloadClearsAChoice) {
  SetupHome home;
  const Path runner = home.add_runner("wexmoor-2.1", "Wexmoor 2.1");
  testing::RobloxServices roblox(home.home.home());
  roblox.serve(Edition::Player, "0.650", "version-b");
  roblox.server.route(kOwnReleases, HttpReply::json(R"([{"tag_name": "v1.0", "assets": [{"browser_download_url": ")" +
                                                    roblox.server.base_url() + kOwnAsset + R"("}]}])"));
  testing::Gate wexmoor_download;  // opens before the server stops
  roblox.server.route(kOwnAsset, [&](const testing::HttpRequest&) {
    wexmoor_download.wait();
    return HttpReply::text("#!/bin/sh\n");
  });
  testing::ScopedEndpoints endpoints(home.home / "endpoints", roblox.server,
                                     {"clientsettings", "clientsettings_direct", "setup", "setup_alt1", "setup_alt2",
                                      "github_api"});
  Assistant a;
  GtkWidget* wexmoor = a.s.page_widget("wexmoor");
  GtkWidget* roblox_page = a.s.page_widget("roblox");
  GtkWidget* get_wexmoor = find_button(wexmoor, "Download Quillet's Wexmoor");
  click(get_wexmoor);
  EXPECT_FALSE(sensitive(get_wexmoor));
  EXPECT_TRUE(visible(progress_bar_of(wexmoor)));
  ASSERT_TRUE(iterate_until([&] { return roblox.server.hits(kOwnAsset) == 1; }));
  adw_combo_row_set_selected(ADW_COMBO_ROW(find_row(wexmoor, "Wexmoor from Pommel")), 1);
  EXPECT_EQ(config_on_disk().wexmoor, runner.string());

  GtkWidget* get_roblox = find_button(roblox_page, "Download Roblox now");
  click(get_roblox);
  EXPECT_FALSE(sensitive(get_roblox));
  ASSERT_TRUE(iterate_until([&] { return find_label(roblox_page, "Roblox 0.650 is installed") != nullptr; }));
  EXPECT_TRUE(sensitive(get_roblox));
  EXPECT_FALSE(visible(progress_bar_of(roblox_page)));
  // The Wexmoor download is still running.
  EXPECT_FALSE(sensitive(get_wexmoor));
  EXPECT_TRUE(visible(progress_bar_of(wexmoor)));

  wexmoor_download.open();
  ASSERT_TRUE(iterate_until([&] { return find_label(wexmoor, "Wexmoor is ready") != nullptr; }));
  EXPECT_TRUE(sensitive(get_wexmoor));
  EXPECT_FALSE(visible(progress_bar_of(wexmoor)));
  EXPECT_EQ(config_on_disk().wexmoor, "");
  EXPECT_NE(find_label(wexmoor, "Using " + managed_runtime_path().string()), nullptr);
  // A finished download can run again.
  click(get_wexmoor);
  EXPECT_TRUE(visible(progress_bar_of(wexmoor)));
  ASSERT_TRUE(iterate_until([&] { return sensitive(get_wexmoor); }));
}

// A label showing a job's error message as `message` has it, but for how
// long a refused connection was tried ("after 0 ms"), which differs between
// two tries.
GtkWidget* find_message(GtkWidget* root, const std::string& message) {
  static const std::regex elapsed("after [0-9]+ ms");
  const std::string expected = std::regex_replace(message, elapsed, "after N ms");
  return find(root, [&](GtkWidget* w) {
    return GTK_IS_LABEL(w) && std::regex_replace(label_text(w), elapsed, "after N ms") == expected;
  });
}

// A failed job shows its own text; the button can be used again.
TEST(SetupDownloads, AFailureShowsTheJobsText) {
  SetupHome home;
  testing::ScopedEndpoints nowhere(home.home.home(),
                                   {{"clientsettings", testing::refused_url()},
                                    {"clientsettings_direct", testing::refused_url()},
                                    {"github_api", testing::refused_url()}});
  Assistant a;
  GtkWidget* wexmoor = a.s.page_widget("wexmoor");
  GtkWidget* roblox_page = a.s.page_widget("roblox");
  GtkWidget* get_wexmoor = find_button(wexmoor, "Download Quillet's Wexmoor");
  GtkWidget* get_roblox = find_button(roblox_page, "Download Roblox now");
  click(get_wexmoor);
  click(get_roblox);
  ASSERT_TRUE(iterate_until([&] { return sensitive(get_wexmoor) && sensitive(get_roblox); }));
  const ProgressFn quiet = [](std::string_view, std::optional<double>) {};
  const std::string wexmoor_error = download_runtime(RuntimeSource::OwnBuild, quiet).error().message;
  const std::string roblox_error = ensure_installed(true, quiet).error().message;
  EXPECT_NE(find_message(wexmoor, wexmoor_error), nullptr) << wexmoor_error;
  EXPECT_NE(find_message(roblox_page, roblox_error), nullptr) << roblox_error;
  EXPECT_FALSE(visible(progress_bar_of(wexmoor)));
  EXPECT_FALSE(visible(progress_bar_of(roblox_page)));
  EXPECT_NE(find_label(wexmoor, "No Wexmoor found yet"), nullptr);
}

// Each switch writes the settings file at once, over the file as it is then
// (a hand edit made meanwhile stays); the same variable with another value
// counts as off; a save that fails snaps the switch back.
TEST(SetupAdvancedPage, SwitchesWriteTheSettingsFileAtOnce) {
  SetupHome home;
  testing::write_text(config_path(), R"({"frame_cap": 60,
    "extra_env": {"WEXMOOR_DECORATIONS": "native", "WEXMOOR_PLAIN_CTRL_CLICK": "1"}})");
  Assistant a;
  GtkWidget* ctrl_click = find_row(a.s.root(), "Control-click is a left click");
  GtkWidget* pointer = find_row(a.s.root(), "Keep the pointer in the window");
  GtkWidget* title_bar = find_row(a.s.root(), "Desktop's title bar");
  EXPECT_TRUE(switch_row_get_active(ctrl_click));
  EXPECT_FALSE(switch_row_get_active(pointer));
  EXPECT_FALSE(switch_row_get_active(title_bar));
  EXPECT_EQ(label_text(message_of(a.s)), "");

  switch_row_set_active(title_bar, true);
  EXPECT_EQ(config_on_disk().extra_env,
            (EnvMap{{"WEXMOOR_DECORATIONS", "server"}, {"WEXMOOR_PLAIN_CTRL_CLICK", "1"}}));
  Config by_hand = config_on_disk();
  by_hand.frame_cap = 30;
  save(by_hand);
  switch_row_set_active(pointer, true);
  switch_row_set_active(title_bar, false);
  Config config = config_on_disk();
  EXPECT_EQ(config.frame_cap, 30u);
  EXPECT_EQ(config.extra_env, (EnvMap{{"WEXMOOR_CONFINE_POINTER", "1"}, {"WEXMOOR_PLAIN_CTRL_CLICK", "1"}}));

  ReadOnlyDir read_only(config_dir());
  if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
  const std::string why = save_config(config).error().message;
  switch_row_set_active(ctrl_click, false);
  EXPECT_TRUE(switch_row_get_active(ctrl_click));
  EXPECT_EQ(label_text(message_of(a.s)), "Could not save the settings: " + why);
  EXPECT_EQ(config_on_disk(), config);
}

// Names a launch refuses are listed in key order, and Finish still completes.
TEST(SetupAdvancedPage, RefusedNamesInKeyOrderAndFinishStillCompletes) {
  SetupHome home;
  testing::write_text(config_path(),
                      R"({"extra_env": {"WEXMOOR_PREFIX": "/p", "WEXMOOR_STATS": "1", "VK_LAYER_PATH": "/v"}})");
  Assistant a;
  EXPECT_EQ(label_text(message_of(a.s)),
            "Roblox will not open while the settings file has VK_LAYER_PATH, WEXMOOR_PREFIX: Quillet does not pass "
            "on what can load code into Roblox, or Wexmoor settings that are its own to set.");
  ASSERT_TRUE(a.s.go_to("desktop"));
  click(a.s.next());
  EXPECT_EQ(setup_window(), nullptr);
  EXPECT_TRUE(config_on_disk().setup_done);
}

// "Edit" makes a missing file from the assistant's settings, then asks which
// app opens it; dismissing that question says nothing. A file that cannot be
// made opens nothing.
TEST(SetupAdvancedPage, EditMakesTheFileAndAsksWhichAppOpensIt) {
  SetupHome home;
  Assistant a;
  GtkWidget* row = find_row(a.s.root(), "Settings file");
  EXPECT_NE(find_label(row, config_path().string()), nullptr);
  GtkWidget* edit = find_button(row, "Edit");
  click(edit);
  EXPECT_EQ(testing::read_text(config_path()), serialize_config(default_config()));
  GtkWindow* chooser = nullptr;
  ASSERT_TRUE(iterate_until([&] { return (chooser = dialog_of_type(GTK_TYPE_APP_CHOOSER_DIALOG)) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(iterate_until([] { return !dialog_of_type(GTK_TYPE_APP_CHOOSER_DIALOG); }));
  EXPECT_EQ(label_text(message_of(a.s)), "");

  std::filesystem::remove(config_path());
  ReadOnlyDir read_only(config_dir());
  if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
  const std::string why = save_config(default_config()).error().message;
  click(edit);
  EXPECT_EQ(label_text(message_of(a.s)), "Could not save the settings: " + why);
  iterate_for(200ms);
  EXPECT_EQ(dialog_of_type(GTK_TYPE_APP_CHOOSER_DIALOG), nullptr);
}

// Inside a Flatpak the desktop page shows the command that hands the links
// over, with the switch on and unseen. The texts name the production hosts,
// whatever the endpoints file says.
TEST(SetupDesktopPage, InsideAFlatpakTheCommandTakesTheSwitchsPlace) {
  struct Case {
    Edition edition;
    const char* body;
    const char* how;
    const char* command;
    const char* links;
  };
  const Case cases[] = {
      {Edition::Player, "Quillet adds itself to your app menu. It can also open the Play buttons on www.roblox.com.",
       "If another app opens the Play buttons on www.roblox.com, run this once in a terminal to hand them to Quillet:",
       "xdg-mime default io.github.quillet.Quillet.player.desktop x-scheme-handler/roblox-player "
       "x-scheme-handler/roblox",
       "Open Roblox links with Quillet"},
      {Edition::Studio,
       "Quillet Studio adds itself to your app menu. It can also open \"Edit in Studio\" on www.roblox.com, and has to "
       "for Studio's browser login to come back to it.",
       "If another app opens Studio's links, run this once in a terminal to hand them to Quillet Studio:",
       "xdg-mime default io.github.quillet.Quillet.studio.editor.desktop x-scheme-handler/roblox-studio "
       "x-scheme-handler/roblox-studio-auth",
       "Open Studio links with Quillet Studio"},
  };
  for (const Case& c : cases) {
    testing::ScopedEdition edition(c.edition);
    SCOPED_TRACE(program_name());
    SetupHome home(true);
    testing::ScopedEndpoints endpoints(home.home.home(), {{"roblox_www", "http://127.0.0.1:1"},
                                                          {"geolocation", "http://127.0.0.1:2"}});
    Assistant a;
    GtkWidget* page = a.s.page_widget("desktop");
    EXPECT_NE(find_label(page, c.body), nullptr);
    EXPECT_TRUE(visible(find_label(page, c.how)));
    GtkWidget* command = find_label(page, c.command);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(command)));
    EXPECT_TRUE(gtk_widget_has_css_class(command, "monospace"));
    GtkWidget* links = find_row(page, c.links);
    EXPECT_FALSE(visible(links));
    EXPECT_TRUE(switch_row_get_active(links));
    EXPECT_NE(find_label(a.s.page_widget("region"),
                         "Show where the Roblox server you join is, for a few seconds over the game. Finding them "
                         "asks ipinfo.io about the server's address, which also lets ipinfo.io see yours. It works "
                         "with Quillet's own Wexmoor."),
              nullptr);
  }
}

}  // namespace
}  // namespace quillet::ui
