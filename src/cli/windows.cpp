/*
 * Opens the launcher windows by looking up an entry function by name in the windows module and
 * calling it; when the lookup fails, the error is printed and the status is 1.
 */
#include <fmt/format.h>

#include "base/edition.h"
#include "base/text.h"
#include "cli/cli.h"
#include "platform/modules.h"
#include "ui/ui.h"

namespace quillet {
namespace {

template <typename Entry>
Result<Entry> windows_entry(const char* name) {
  return module_function<Entry>(WINDOWS_MODULE, name);
}

int cannot_open(const Error& error) {
  fmt::print(stderr, "{}: {}\n", program_name(), escape_controls(error.message));
  return 1;
}

}  // namespace

int open_player_windows(const std::optional<std::string>& link, bool force_setup) {
  auto entry = windows_entry<PlayerAppEntry>(PLAYER_APP_ENTRY);
  if (!entry) return cannot_open(entry.error());
  // The entry function's return value becomes the process's exit status.
  return (*entry)(link, force_setup);
}

int open_studio_windows(const Args& args) {
  auto entry = windows_entry<StudioAppEntry>(STUDIO_APP_ENTRY);
  if (!entry) return cannot_open(entry.error());
  return (*entry)(args);
}

}  // namespace quillet
