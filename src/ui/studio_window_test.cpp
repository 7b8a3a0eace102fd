// The Studio window and its Studio page, driven as a user would: updates and
// repairs against loopback stand-ins of Roblox's services, launches of the
// fake Wexmoor's client, and the prefix's folders.
#include <signal.h>

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/paths.h"
#include "launch/machine.h"
#include "provision/installed.h"
#include "support/lib/roblox_services.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/compat.h"
#include "ui/studio_pages.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::ClientScript;
using testing::ScopedEdition;

GtkWidget* studio_page(GtkWindow* window) { return view_stack_page(GTK_WIDGET(window), "studio"); }

std::string description(GtkWindow* window) {
  return shown_description(studio_page(window));
}

std::string status(GtkWindow* window) {
  return label_text(find(studio_page(window), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "dim-label");
  }));
}

GtkWidget* button(GtkWindow* window, const char* label) { return find_button(studio_page(window), label); }
GtkWidget* progress_bar(GtkWindow* window) { return find_of_type(studio_page(window), GTK_TYPE_PROGRESS_BAR); }

// The repair confirmation, once it is shown.
AdwMessageDialog* repair_dialog() {
  for (GtkWindow* window : toplevels())
    if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) return ADW_MESSAGE_DIALOG(window);
  return nullptr;
}

TEST(StudioWindow, OpensOnceWithItsThreePagesAndTellsWhatIsInstalled) {
  ScopedEdition edition(Edition::Studio);
  {
    testing::ScopedHome home;
    testing::ScopedEnv no_path("PATH", "/nonexistent");
    EXPECT_EQ(studio_status_text(load_config()), "Roblox Studio not installed yet\nWexmoor not found");
  }
  LaunchWorld world;
  world.config.nvidia_only = true;
  world.save();
  EXPECT_EQ(studio_status_text(load_config()), "Roblox Studio 0.600.0\nWexmoor: " + managed_runtime_path().string());

  TestApplication app;
  show_studio_window(app);
  show_studio_window(app);  // a second start presents the same window
  ASSERT_EQ(windows_of(app).size(), 1u);
  GtkWindow* window = windows_of(app).front();
  EXPECT_EQ(gtk_window_get_title(window), std::string("Quillet Studio"));
  EXPECT_EQ(gtk_widget_get_name(GTK_WIDGET(window)), std::string("studio-main"));
  for (const char* page : {"studio", "settings", "advanced"}) EXPECT_NE(view_stack_page(GTK_WIDGET(window), page), nullptr);
  EXPECT_EQ(description(window), studio_status_text(load_config()));
  EXPECT_FALSE(visible(progress_bar(window)));
  EXPECT_EQ(status(window), "");

  struct Tip {
    const char* button;
    const char* tooltip;
  };
  for (Tip tip : {Tip{"Plugins folder", "Where Studio loads your local plugins from"},
                  Tip{"Documents", "The prefix's Documents folder, with Studio's autosaves"}, Tip{"Update", nullptr},
                  Tip{"Repair…", "Download Studio again and put the prefix's system files back"}}) {
    ASSERT_NE(button(window, tip.button), nullptr) << tip.button;
    EXPECT_STREQ(gtk_widget_get_tooltip_text(button(window, tip.button)), tip.tooltip) << tip.button;
  }

  // The machine checks as banners, as the window found them.
  std::vector<std::string> expected;
  for (const Notice& notice : machine_notices(true, false, std::nullopt))
    expected.push_back(notice.title + ": " + notice.text);
  std::vector<std::string> shown;
  for (GtkWidget* banner : find_all(studio_page(window), [](GtkWidget* w) { return GTK_IS_REVEALER(w); })) {
    EXPECT_TRUE(banner_get_revealed(banner));
    shown.push_back(banner_get_title(banner));
  }
  EXPECT_EQ(shown, expected);

  // Building the window wrote nothing.
  EXPECT_EQ(load_config(), world.config);
}

// No handler keeps the widget tree alive: once closed, with no job running,
// the window, every page and the rows of the Advanced page's maps are freed.
TEST(StudioWindow, ClosingTheWindowFreesIt) {
  ScopedEdition edition(Edition::Studio);
  LaunchWorld world;
  world.config.flags = {{"FFlagA", true}};
  world.config.extra_env = {{"A", "1"}};
  world.save();
  TestApplication app;
  show_studio_window(app);
  GtkWindow* window = windows_of(app).front();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  // The Advanced page has been shown, so its lists have made their rows (the
  // flag's row holds its title).
  GtkWidget* stack = find_of_type(GTK_WIDGET(window), ADW_TYPE_VIEW_STACK);
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), "advanced");
  GtkWidget* advanced = view_stack_page(GTK_WIDGET(window), "advanced");
  GtkWidget* flag_row = nullptr;
  ASSERT_TRUE(iterate_until([&] { return (flag_row = find_label(advanced, "FFlagA")) != nullptr; }));
  int alive = 0;
  for (const char* name : {"studio", "settings", "advanced"}) {
    ++alive;
    g_object_weak_ref(G_OBJECT(view_stack_page(GTK_WIDGET(window), name)),
                      +[](gpointer count, GObject*) { --*static_cast<int*>(count); }, &alive);
  }
  ++alive;
  g_object_weak_ref(G_OBJECT(flag_row), +[](gpointer count, GObject*) { --*static_cast<int*>(count); }, &alive);
  gtk_window_destroy(window);
  EXPECT_TRUE(iterate_until([&] { return alive == 0; })) << alive << " pages or rows left";
}

// Update and Repair against Roblox's services on the loopback: the page
// follows each job to its final line and shows the new build; cancelling or
// closing the confirmation starts nothing.
TEST(StudioPage, UpdateAndRepairEndWithTheirLines) {
  ScopedEdition edition(Edition::Studio);
  LaunchWorld world;
  testing::RobloxServices roblox(world.home.home());
  roblox.serve(Edition::Studio, "0.650.1", "version-b");
  std::filesystem::create_directories(prefix_dir() / "root");
  TestApplication app;
  show_studio_window(app);
  GtkWindow* window = windows_of(app).front();
  const std::string wexmoor_line = "\nWexmoor: " + managed_runtime_path().string();

  click(button(window, "Update"));
  EXPECT_FALSE(sensitive(button(window, "Update")));
  EXPECT_TRUE(visible(progress_bar(window)));
  ASSERT_TRUE(iterate_until([&] { return status(window) == "Roblox Studio 0.650.1 is the current one"; }));
  EXPECT_TRUE(sensitive(button(window, "Update")));
  EXPECT_FALSE(visible(progress_bar(window)));
  EXPECT_EQ(description(window), "Roblox Studio 0.650.1" + wexmoor_line);
  EXPECT_EQ(roblox.downloads(), 1u);
  // Already the current one: no download.
  click(button(window, "Update"));
  ASSERT_TRUE(iterate_until([&] { return sensitive(button(window, "Update")); }));
  EXPECT_EQ(status(window), "Roblox Studio 0.650.1 is the current one");
  EXPECT_EQ(roblox.downloads(), 1u);

  // Cancel, then closing the dialog: nothing starts.
  roblox.serve(Edition::Studio, "0.651.0", "version-c");
  for (bool cancel : {true, false}) {
    click(button(window, "Repair…"));
    AdwMessageDialog* dialog = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (dialog = repair_dialog()) != nullptr; }));
    EXPECT_EQ(text_of(adw_message_dialog_get_heading(dialog)), "Repair Roblox Studio?");
    EXPECT_EQ(text_of(adw_message_dialog_get_default_response(dialog)), "cancel");
    EXPECT_EQ(adw_message_dialog_get_response_appearance(dialog, "repair"), ADW_RESPONSE_DESTRUCTIVE);
    EXPECT_EQ(text_of(adw_message_dialog_get_response_label(dialog, "repair")), "Repair");
    if (cancel) click(find_button(GTK_WIDGET(dialog), "Cancel"));
    else gtk_window_close(GTK_WINDOW(dialog));
    ASSERT_TRUE(iterate_until([] { return repair_dialog() == nullptr; }));
    iterate_for(300ms);
    EXPECT_TRUE(sensitive(button(window, "Repair…")));
    EXPECT_FALSE(visible(progress_bar(window)));
  }
  EXPECT_EQ(roblox.downloads(), 1u);
  EXPECT_TRUE(world.wexmoor->prefix_words().empty());

  click(button(window, "Repair…"));
  AdwMessageDialog* dialog = nullptr;
  ASSERT_TRUE(iterate_until([&] { return (dialog = repair_dialog()) != nullptr; }));
  click(find_button(GTK_WIDGET(dialog), "Repair"));
  EXPECT_FALSE(sensitive(button(window, "Repair…")));
  ASSERT_TRUE(iterate_until([&] { return status(window) == "Roblox Studio 0.651.0 is installed again"; }));
  EXPECT_TRUE(sensitive(button(window, "Repair…")));
  EXPECT_FALSE(visible(progress_bar(window)));
  EXPECT_EQ(description(window), "Roblox Studio 0.651.0" + wexmoor_line);
  EXPECT_EQ(roblox.downloads(), 2u);
  EXPECT_EQ(world.wexmoor->prefix_words(), std::vector<std::string>{"repair"});
}

// Paths and versions come from outside and show as they are, never read as
// markup: a Wexmoor in a folder whose name looks like markup, and a version
// answer from Roblox's service that an update installs.
TEST(StudioPage, PathsAndVersionsShowAsTheyAre) {
  ScopedEdition edition(Edition::Studio);
  LaunchWorld world;
  const Path wexmoor = world.home / "Games & <b>Tools</b>/wexmoor";
  testing::write_text(wexmoor, "#!/bin/sh\n");
  world.config.wexmoor = wexmoor.string();
  world.save();
  testing::RobloxServices roblox(world.home.home());
  const std::string version = "0.700 & <b>beta</b>";
  roblox.serve(Edition::Studio, version, "version-b");

  TestApplication app;
  show_studio_window(app);
  GtkWindow* window = windows_of(app).front();
  EXPECT_EQ(description(window), "Roblox Studio 0.600.0\nWexmoor: " + wexmoor.string());
  click(button(window, "Update"));
  ASSERT_TRUE(iterate_until([&] { return sensitive(button(window, "Update")); }));
  EXPECT_EQ(status(window), "Roblox Studio " + version + " is the current one");
  EXPECT_EQ(description(window), "Roblox Studio " + version + "\nWexmoor: " + wexmoor.string());
}

TEST(StudioPage, AFailedUpdateShowsTheJobsMessage) {
  ScopedEdition edition(Edition::Studio);
  testing::ScopedHome home;
  testing::ScopedEnv no_path("PATH", "/nonexistent");
  testing::ScopedEndpoints endpoints(home.home(), {{"clientsettings", testing::refused_url()},
                                                   {"clientsettings_direct", testing::refused_url()}});
  TestApplication app;
  show_studio_window(app);
  GtkWindow* window = windows_of(app).front();
  click(button(window, "Update"));
  ASSERT_TRUE(iterate_until([&] { return sensitive(button(window, "Update")); }));
  EXPECT_NE(status(window), "");
  EXPECT_EQ(status(window).find("is the current one"), std::string::npos) << status(window);
  EXPECT_EQ(description(window), "Roblox Studio not installed yet\nWexmoor not found");
}

// A stand-in Studio of an installed build, running from the versions
// directory as Studio does.
testing::IdleProcess running_studio() {
  return testing::IdleProcess({display(app_bundle_path(kWorldUpload) / "Contents/MacOS/RobloxStudio")});
}

// "Open Roblox Studio" runs the fake client: the page follows it to "Roblox
// Studio is running" and clears the line after it exits, unless another
// Studio of an installed build still runs.
TEST(StudioPage, OpenRobloxStudioFollowsTheClient) {
  ScopedEdition edition(Edition::Studio);
  LaunchWorld world;
  const bool notice = !find_nvidia_icd();
  world.config.nvidia_only = notice;  // without NVIDIA's driver: one notice, as a toast
  world.config.launch_args = {"-first"};
  world.save();
  ClientScript client;
  client.hold_until = world.home / "first-client-may-exit";
  testing::script_fake_client(*world.wexmoor, client);
  TestApplication app;
  show_studio_window(app);
  GtkWindow* window = windows_of(app).front();

  click(button(window, "Open Roblox Studio"));
  EXPECT_FALSE(sensitive(button(window, "Open Roblox Studio")));
  EXPECT_TRUE(visible(progress_bar(window)));
  ASSERT_TRUE(iterate_until([&] { return status(window) == "Roblox Studio is running"; }));
  EXPECT_TRUE(sensitive(button(window, "Open Roblox Studio")));
  EXPECT_FALSE(visible(progress_bar(window)));
  if (notice) {
    const auto notices = machine_notices(true, false, std::nullopt);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(toasts_below(GTK_WIDGET(window)), std::vector<std::string>{notices[0].title + ": " + notices[0].text});
  }
  testing::release_client(*client.hold_until);
  ASSERT_TRUE(iterate_until([&] { return status(window).empty(); }));
  auto runs = world.wexmoor->calls();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().args, (std::vector<std::string>{"run", app_bundle_path(kWorldUpload).string(), "-first"}));

  // Another Studio still runs when this one exits: the line stays. The
  // window closes while the client runs; the launch holds the application
  // until the page has taken the client's exit.
  client.hold_until = world.home / "second-client-may-exit";
  testing::script_fake_client(*world.wexmoor, client);
  testing::IdleProcess other = running_studio();
  click(button(window, "Open Roblox Studio"));
  ASSERT_TRUE(iterate_until([&] { return status(window) == "Roblox Studio is running"; }));
  const Ref<GtkWidget> line(find(studio_page(window), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "dim-label");
  }));
  gtk_window_destroy(window);
  testing::release_client(*client.hold_until);
  ASSERT_TRUE(run_until_released(app));
  EXPECT_EQ(testing::fake_client_pids(*world.wexmoor).size(), 2u);
  EXPECT_EQ(label_text(line), "Roblox Studio is running");
}

TEST(StudioPage, AFailedLaunchLeavesTheButtonUsableWithTheMessage) {
  ScopedEdition edition(Edition::Studio);
  testing::ScopedHome home;  // nothing installed, no Wexmoor anywhere
  testing::ScopedEnv no_path("PATH", "/nonexistent");
  TestApplication app;
  show_studio_window(app);
  GtkWindow* window = windows_of(app).front();
  click(button(window, "Open Roblox Studio"));
  ASSERT_TRUE(iterate_until([&] { return sensitive(button(window, "Open Roblox Studio")); }));
  EXPECT_EQ(status(window),
            "Wexmoor was not found. Set its path in Settings, or install one with `quillet-studio wexmoor <path>`.");
  EXPECT_FALSE(visible(progress_bar(window)));
}

// The folders live in the prefix, which the first launch makes.
TEST(StudioPage, TheFolderButtonsWaitForTheFirstLaunch) {
  ScopedEdition edition(Edition::Studio);
  LaunchWorld world;
  TestApplication app;
  show_studio_window(app);
  GtkWindow* window = windows_of(app).front();
  click(button(window, "Plugins folder"));
  click(button(window, "Documents"));
  const std::string first = "Open Roblox Studio once first; its folders are made on the first launch";
  EXPECT_EQ(toasts_below(GTK_WIDGET(window)), (std::vector<std::string>{first, first}));
  EXPECT_FALSE(std::filesystem::exists(prefix_dir()));

  // After it they are made, then shown in the file manager; without one, a
  // toast names the folder. (A machine with a file manager would open it.)
  GAppInfo* file_manager = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (file_manager) {
    g_object_unref(file_manager);
    GTEST_SKIP() << "this machine has a file manager";
  }
  std::filesystem::create_directories(prefix_dir() / "root");
  click(button(window, "Plugins folder"));
  EXPECT_TRUE(std::filesystem::is_directory(studio_plugins_dir()));
  const std::string shown = "Folder: " + studio_plugins_dir().string();
  EXPECT_TRUE(iterate_until([&] { return toasts_below(GTK_WIDGET(window)).size() == 3; }));
  EXPECT_EQ(toasts_below(GTK_WIDGET(window)).back(), shown);
}

// A settings file that cannot be read is never written over by the window:
// a banner says why, a switch and the launch arguments change only the
// window's record (the arguments' toast says the save failed). Once the file
// is mended by hand, the next change is made to what it holds.
TEST(StudioWindow, ASettingsFileThatCannotBeReadIsNeverWrittenOver) {
  ScopedEdition edition(Edition::Studio);
  testing::ScopedHome home;
  const std::string broken = testing::kUnreadableStudioSettings;
  testing::write_text(config_path(), broken);
  const std::string why = reload_settings_strict().error().message;
  TestApplication app;
  show_studio_window(app);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  GtkWidget* banner = find_named(window, "settings-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner_get_revealed(banner));
  EXPECT_EQ(banner_get_title(banner), why + ". Nothing is saved until it is fixed.");

  GtkWidget* gamemode = find_row(view_stack_page(window, "settings"), "GameMode");
  const bool stored = switch_row_get_active(gamemode);
  switch_row_set_active(gamemode, !stored);
  EXPECT_EQ(switch_row_get_active(gamemode), stored);  // taken back
  EXPECT_EQ(toasts_below(window), std::vector<std::string>{"Could not save the settings: " + why});
  GtkWidget* arguments = find_row(view_stack_page(window, "advanced"), "Arguments");
  apply_text(arguments, "-other");
  EXPECT_EQ(toasts_below(window).back(), "Could not save the settings: " + why);
  EXPECT_EQ(testing::read_text(config_path()), broken);
  EXPECT_TRUE(banner_get_revealed(banner));

  std::string mended = broken;
  mended.replace(mended.find("\"yes\""), 5, "true");
  testing::write_text(config_path(), mended);
  switch_row_set_active(gamemode, !stored);
  EXPECT_FALSE(banner_get_revealed(banner));
  Config expected = parse_config(mended).value();
  expected.gamemode = !stored;
  EXPECT_EQ(config_on_disk(), expected);
  apply_text(arguments, "-other");
  EXPECT_EQ(toasts_below(window).back(), "Saved; it takes effect on the next launch");
  expected.launch_args = {"-other"};
  EXPECT_EQ(config_on_disk(), expected);
}

}  // namespace
}  // namespace quillet::ui
