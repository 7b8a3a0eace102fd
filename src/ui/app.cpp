// The application objects of both editions and which window a start opens.
// The player's application is not unique: every start is a process of its
// own. Studio's is: a later start hands its arguments and working directory
// to the first, whose command-line handler opens the window they ask for.
#include "ui/ui.h"

#include "base/config.h"
#include "base/edition.h"
#include "base/text.h"
#include "launch/tables.h"
#include "provision/processes.h"
#include "ui/gtk.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

void on_app_startup(GApplication*) { gtk_window_set_default_icon_name(application_id().c_str()); }

void on_player_activate(GtkApplication* app, const std::optional<std::string>& link, bool force_setup) {
  if (link) return show_launch_window(app, *link, false);
  if (force_setup || !load_config().setup_done) return build_setup_assistant(app);
  show_main_window(app);
}

// A relative place file named to a later start is resolved against the
// directory where that start was made.
std::string absolute_launch_text(const std::string& text, const char* caller_directory) {
  const LaunchTarget target = classify_launch_target(text);
  if (target.kind != LaunchTarget::Kind::Other || target.text.starts_with('/') || !caller_directory) return text;
  return lossy_utf8((Path(caller_directory) / target.text).native());
}

int on_studio_command_line(GtkApplication* app, GApplicationCommandLine* command_line) {
  gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
  std::vector<std::string> args;
  for (gchar** arg = argv && *argv ? argv + 1 : argv; arg && *arg; ++arg) args.push_back(lossy_utf8(*arg));
  g_strfreev(argv);

  if (!args.empty() && args[0] == "setup") {
    build_setup_assistant(app);
  } else if (!args.empty() && args[0] == "launch") {
    const std::string text =
        absolute_launch_text(args.size() > 1 ? args[1] : "", g_application_command_line_get_cwd(command_line));
    // A sign-in link for a Studio of ours that runs already goes unseen
    // unless it fails.
    const bool hidden = classify_launch_target(text).kind == LaunchTarget::Kind::AuthLink && !versions_in_use().empty();
    show_launch_window(app, text, hidden);
  } else if (load_config().setup_done) {
    show_studio_window(app);
  } else {
    build_setup_assistant(app);
  }
  return 0;
}

int run(GApplication* app, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int status = g_application_run(app, static_cast<int>(args.size()), argv.data());
  g_object_unref(app);
  return status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quillet::ui

namespace quillet {

int run_player_app(const std::optional<std::string>& link, bool force_setup) {
  AdwApplication* app = adw_application_new(application_id().c_str(), G_APPLICATION_NON_UNIQUE);
  ui::on<void(GApplication*)>(app, "startup", ui::on_app_startup);
  ui::on<void(GApplication*)>(app, "activate", [link, force_setup](GApplication* application) {
    ui::on_player_activate(GTK_APPLICATION(application), link, force_setup);
  });
  // main has read the arguments; the toolkit gets none.
  return ui::run(G_APPLICATION(app), {});
}

int run_studio_app(const std::vector<std::string>& args) {
  AdwApplication* app = adw_application_new(application_id().c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  ui::on<void(GApplication*)>(app, "startup", ui::on_app_startup);
  ui::on<int(GApplication*, GApplicationCommandLine*)>(
      app, "command-line", [](GApplication* application, GApplicationCommandLine* command_line) {
        return ui::on_studio_command_line(GTK_APPLICATION(application), command_line);
      });
  std::vector<std::string> argv{std::string(program_name())};
  argv.insert(argv.end(), args.begin(), args.end());
  return ui::run(G_APPLICATION(app), argv);
}

}  // namespace quillet
