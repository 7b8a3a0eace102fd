/*
 * Entry point of the command line: run_main sets the edition and log sink, refuses any argument
 * that is not valid UTF-8, and hands the rest to dispatch, which picks a command by the first
 * word. The edition decides the usage text, whether verify exists and which window entry opens.
 * Exit statuses are 0 for success, 1 for failures and usage, 2 for an unreadable argument.
 */
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "cli/cli.h"

namespace quillet {
namespace {

constexpr const char* kPlayerUsage =
    "usage: quillet [command]\n"
    "\n"
    "  (none)                  open the launcher (the setup, on the first run)\n"
    "  setup                   run the setup again\n"
    "  launch [link]           start Roblox, joining the game a roblox-player: or roblox: link names\n"
    "  update                  download the current Roblox if it is not installed\n"
    "  verify [Roblox.app]     check that Roblox and the prefix are exactly as signed\n"
    "  repair                  download a clean Roblox and put the prefix's system files back\n"
    "  wexmoor <path>          copy a Wexmoor binary into Quillet and use it\n"
    "  install-desktop [--default]\n"
    "                          add menu entries; --default also opens Roblox links with Quillet\n"
    "  uninstall-desktop       remove the menu entries\n"
    "  status                  show what is installed and what would get in the way\n";

constexpr const char* kStudioUsage =
    "usage: quillet-studio [command]\n"
    "\n"
    "  (none)                  open the launcher (the setup, on the first run)\n"
    "  setup                   run the setup again\n"
    "  launch [link or file]   start Roblox Studio, opening a roblox-studio: or\n"
    "                          roblox-studio-auth: link or a place file; a running\n"
    "                          Studio is handed the link instead\n"
    "  update                  download the current Roblox Studio if it is not installed\n"
    "  repair                  download a clean Roblox Studio and put the prefix's system files back\n"
    "  wexmoor <path>          copy a Wexmoor binary into Quillet Studio and use it\n"
    "  install-desktop [--default]\n"
    "                          add menu entries; --default also opens Studio links with Quillet Studio\n"
    "  uninstall-desktop       remove the menu entries\n"
    "  status                  show what is installed, where, and what would get in the way\n";

bool present(const char* variable) { return std::getenv(variable) != nullptr; }

// QUILLET_NO_WINDOW set to any value, even an empty one, forces a windowless launch and is checked
// first; otherwise windows need a Wayland or X11 display variable.
bool launch_is_headless() {
  if (present("QUILLET_NO_WINDOW")) return true;
  if (present("WAYLAND_DISPLAY") || present("DISPLAY")) return false;
  return true;
}

// The word after the command word, or nothing when there is none; arguments after it are dropped.
std::optional<std::string> second(const Args& args) {
  if (args.size() < 2) return std::nullopt;
  return args[1];
}

int dispatch(const Args& args) {
  const bool studio = is_studio();
  // Studio gets an empty argument list; the player gets no link and no forced setup.
  if (args.empty()) return studio ? open_studio_windows({}) : open_player_windows(std::nullopt, false);

  const std::string& word = args[0];
  if (word == "setup") return studio ? open_studio_windows(args) : open_player_windows(std::nullopt, true);
  if (word == "launch") {
    if (launch_is_headless()) return run_headless_launch(second(args));
    // The player with windows receives an empty link rather than no link when none was given.
    return studio ? open_studio_windows(args) : open_player_windows(second(args).value_or(""), false);
  }
  if (word == "update") return run_update_command();
  // Studio has no verify command, so it answers with the usage text and status 1.
  if (word == "verify") return studio ? print_usage() : run_verify_command(args);
  if (word == "repair") return run_repair_command();
  if (word == "wexmoor") {
    if (!studio && in_flatpak()) {
      std::fputs("quillet: the Flatpak runs only the Wexmoor it comes with\n", stderr);
      return 1;
    }
    return install_runtime_binary(second(args));
  }
  if (word == "install-desktop") return run_install_desktop_command(args);
  if (word == "uninstall-desktop") return run_uninstall_desktop_command();
  if (word == "status") return run_status_command();
  return print_usage();
}

}  // namespace

int print_usage() {
  std::fputs(is_studio() ? kStudioUsage : kPlayerUsage, stderr);
  return 1;
}

int run_main(Edition edition, int argc, char** argv) {
  set_edition(edition);
  set_log_sink(stderr_log_sink);
  Args args;
  // Argument 0 is checked too, so the program name must be valid UTF-8, but only later arguments
  // are kept.
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!is_valid_utf8(arg)) {
      // Nothing may run on an argument we cannot read as text.
      std::fprintf(stderr, "%s: argument %d is not valid UTF-8\n",
                   std::string(program_name()).c_str(), i);
      return 2;
    }
    if (i > 0) args.emplace_back(arg);
  }
  return dispatch(args);
}

}  // namespace quillet
