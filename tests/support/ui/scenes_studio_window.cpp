// The Studio window: the Studio page with a build, a Wexmoor and one machine
// notice; the Settings page with a runner from Pommel, outside and inside a
// Flatpak; the Advanced page with flags, variables and launch arguments; and
// the repair confirmation; the Studio page over settings it cannot read.
#include "base/paths.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/scenes.h"
#include "support/ui/screenshot.h"
#include "support/ui/world.h"
#include "ui/gtk.h"
#include "ui/windows.h"

namespace quillet::testing::ui {
namespace {

// A Studio home with a build, the fake Wexmoor and runners Pommel installed
// (one of them through its Flatpak).
struct StudioScene {
  StudioScene() {
    world.config.nvidia_only = true;  // a notice, unless this machine has NVIDIA's driver
    world.config.auto_update = true;
    world.config.presentation = "mailbox";
    world.config.flags = {{"DFIntTaskSchedulerTargetFps", 240},
                          {"FFlagDebugGraphicsPreferVulkan", true},
                          {"FStringStudioWelcome", "hello there"}};
    world.config.extra_env = {{"DXVK_HUD", "fps,frametimes"}, {"WEXMOOR_LOG", "warn"}};
    world.config.launch_args = {"-debug", "two words", "it's"};
    world.save();
    world.config.wexmoor = add_pommel_runner(world.home.home(), "wexmoor-7.1", "Wexmoor 7.1", false, "v7.1.0").string();
    add_pommel_runner(world.home.home(), "wexmoor-8.0", "Wexmoor 8.0", true, "v8.0");
    world.save();
  }

  GtkWindow* open(const char* page) {
    quillet::ui::show_studio_window(app);
    GtkWindow* window = windows_of(app).front();
    GtkWidget* stack = find_of_type(GTK_WIDGET(window), ADW_TYPE_VIEW_STACK);
    adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), page);
    // Who opens Studio's links is asked in the background.
    GtkWidget* links = find_row(GTK_WIDGET(window), "Open Studio links with Quillet Studio");
    iterate_until([&] { return !quillet::ui::text_of(adw_action_row_get_subtitle(ADW_ACTION_ROW(links))).empty(); }, 10s);
    return window;
  }

  LaunchWorld world;
  TestApplication app;
};

Status page(const Path& file, const char* name) {
  StudioScene scene;
  return save_window_png(scene.open(name), file);
}

// The end of a page that is taller than the window.
Status page_end(const Path& file, const char* name) {
  StudioScene scene;
  GtkWindow* window = scene.open(name);
  GtkWidget* page = view_stack_page(GTK_WIDGET(window), name);
  if (!iterate_until([&] { return gtk_widget_get_mapped(page) && gtk_widget_get_height(page) > 0; }, 5s))
    return fail("the page was never shown");
  iterate_for(200ms);
  GtkWidget* scrolled = find_of_type(page, GTK_TYPE_SCROLLED_WINDOW);
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
  return save_window_png(window, file);
}

Status settings_in_flatpak(const Path& file) {
  StudioScene scene;
  write_text(scene.world.home / "flatpak-info", "[Application]\n");
  set_flatpak_info_path_for_testing(scene.world.home / "flatpak-info");
  const Status saved = save_window_png(scene.open("settings"), file);
  set_flatpak_info_path_for_testing({});
  return saved;
}

// The Studio page over a settings file that cannot be read: the banner says
// why.
Status unreadable_settings(const Path& file) {
  StudioScene scene;
  write_text(config_path(), "{\n  \"vsync\": \"yes\",\n  \"setup_done\": true\n}");
  return save_window_png(scene.open("studio"), file);
}

Status repair_dialog(const Path& file) {
  StudioScene scene;
  GtkWindow* window = scene.open("studio");
  if (!iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 5s)) return fail("no window");
  click(find_button(GTK_WIDGET(window), "Repair…"));
  GtkWindow* dialog = nullptr;
  if (!iterate_until([&] {
        for (GtkWindow* w : toplevels())
          if (ADW_IS_MESSAGE_DIALOG(w)) dialog = w;
        return dialog != nullptr;
      }, 5s))
    return fail("no dialog");
  const Status saved = save_window_png(dialog, file);
  gtk_window_destroy(dialog);
  return saved;
}

}  // namespace

std::vector<Scene> studio_window_scenes() {
  return {{"studio-studio", Edition::Studio, [](const Path& file) { return page(file, "studio"); }},
          {"studio-settings", Edition::Studio, [](const Path& file) { return page(file, "settings"); }},
          {"studio-settings-flatpak", Edition::Studio, settings_in_flatpak},
          {"studio-settings-end", Edition::Studio, [](const Path& file) { return page_end(file, "settings"); }},
          {"studio-advanced", Edition::Studio, [](const Path& file) { return page(file, "advanced"); }},
          {"studio-advanced-end", Edition::Studio, [](const Path& file) { return page_end(file, "advanced"); }},
          {"studio-repair-dialog", Edition::Studio, repair_dialog},
          {"studio-unreadable-settings", Edition::Studio, unreadable_settings}};
}

}  // namespace quillet::testing::ui
