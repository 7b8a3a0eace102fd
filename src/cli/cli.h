#pragma once
// The command line: dispatch of the command words and the commands that run
// in a terminal. Every function returns the process's exit status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/edition.h"

namespace quillet {

// The process's arguments without argument 0.
using Args = std::vector<std::string>;

// The whole program: records the edition, checks the arguments and runs the
// command word (or the windows).
int run_main(Edition edition, int argc, char** argv);

// Prints the edition's usage text on standard error; returns 1.
int print_usage();

// The progress printer of the command line (standard error).
void print_cli_progress(std::string_view text, std::optional<double> fraction);

// Each command in its own file.
int run_update_command();
int run_verify_command(const Args& args);  // player edition
// `verify` without a path: the installed build and the prefix (verify_report.cpp).
int print_verify_report();
int run_repair_command();
int install_runtime_binary(const std::optional<std::string>& path);
int run_install_desktop_command(const Args& args);
int run_uninstall_desktop_command();
int run_status_command();
int run_headless_launch(const std::optional<std::string>& link);

// The windows, loaded from the quillet-windows module (windows.cpp).
int open_player_windows(const std::optional<std::string>& link, bool force_setup);
int open_studio_windows(const Args& args);

}  // namespace quillet
