/*
 * Writes, removes and queries the per-user menu entries and icons of the running edition.
 * Linked-in icon arrays are gathered into one IconImage table per edition; desktop_entry_files
 * builds three desktop files around an Exec value that exec_text quotes when needed;
 * install_desktop_entries writes icons and files under the data home, refreshes caches and can set
 * the default link handler with xdg-mime. Install and uninstall do nothing when in_flatpak()
 * holds.
 */
#include "desktop/desktop.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "platform/process_table.h"
#include "platform/spawn.h"

// Each icon is an external byte array plus its byte count, with names pasted together, so edition
// player and size 16 give icon_player_16 and icon_player_16_size.
#define QUILLET_DECLARE_ICON(edition, size)      \
  extern const unsigned char icon_##edition##_##size[]; \
  extern const std::size_t icon_##edition##_##size##_size;
// Eight sizes per edition; QUILLET_ICON_SET must name the same ones or the link fails.
#define QUILLET_DECLARE_ICONS(edition)                                                     \
  QUILLET_DECLARE_ICON(edition, 16) QUILLET_DECLARE_ICON(edition, 24)                      \
  QUILLET_DECLARE_ICON(edition, 32) QUILLET_DECLARE_ICON(edition, 48)                      \
  QUILLET_DECLARE_ICON(edition, 64) QUILLET_DECLARE_ICON(edition, 128)                     \
  QUILLET_DECLARE_ICON(edition, 256) QUILLET_DECLARE_ICON(edition, 512)
QUILLET_DECLARE_ICONS(player)
QUILLET_DECLARE_ICONS(studio)

namespace quillet {
namespace {

// The string_view points at the linked-in bytes without copying them.
#define QUILLET_ICON(edition, size) \
  IconImage { size, std::string_view(reinterpret_cast<const char*>(icon_##edition##_##size), icon_##edition##_##size##_size) }
#define QUILLET_ICON_SET(edition)                                                             \
  {                                                                                           \
    QUILLET_ICON(edition, 16), QUILLET_ICON(edition, 24), QUILLET_ICON(edition, 32),          \
        QUILLET_ICON(edition, 48), QUILLET_ICON(edition, 64), QUILLET_ICON(edition, 128),     \
        QUILLET_ICON(edition, 256), QUILLET_ICON(edition, 512)                                \
  }

// One image per size in ascending order; install and uninstall each walk this table, one icon file
// per size.
const IconImage kPlayerIcons[] = QUILLET_ICON_SET(player);
const IconImage kStudioIcons[] = QUILLET_ICON_SET(studio);

std::string_view window_class_of(Edition edition) {
  return edition == Edition::Studio ? "com.Roblox.RobloxStudio" : "com.roblox.RobloxPlayer";
}

// Characters that may stand in an Exec path without quotation marks.
bool plain_exec_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '+';
}

Path data_home() { return xdg_base_dir("XDG_DATA_HOME", ".local/share"); }

// Runs a desktop tool with inherited streams and waits; the outcome is ignored.
void run_tool(std::string_view name, std::vector<std::string> args) {
  // A tool that cannot start is skipped; one that starts is waited for, so its update finishes
  // before the next step.
  auto child = spawn(command_in_path(name, std::move(args)));
  if (child) (void)wait_for(child->pid);
}

Path icon_path(int size) {
  // For example, size 48 gives 48x48/apps/<application id>.png under the hicolor directory.
  return hicolor_icons_dir() / fmt::format("{}x{}/apps", size, size) / (application_id() + ".png");
}

}  // namespace

std::string_view window_class() { return window_class_of(edition()); }

std::array<std::string_view, 2> link_schemes() {
  // install_desktop_entries passes both schemes to xdg-mime, while is_default_link_handler queries
  // only the first.
  if (is_studio()) return {"x-scheme-handler/roblox-studio", "x-scheme-handler/roblox-studio-auth"};
  return {"x-scheme-handler/roblox-player", "x-scheme-handler/roblox"};
}

std::span<const IconImage> icon_set(Edition edition) {
  if (edition == Edition::Studio) return kStudioIcons;
  return kPlayerIcons;
}
std::span<const IconImage> icon_set() { return icon_set(edition()); }

// Three files: the launcher entry named by the application id, the link handler entry declaring
// the schemes, and a NoDisplay entry named by the window class. exec is inserted verbatim, so
// callers pass text already quoted by exec_text.
std::vector<DesktopFile> desktop_entry_files(Edition edition, std::string_view exec) {
  const bool studio = edition == Edition::Studio;
  const std::string id = application_id(edition);
  const std::string_view wm_class = window_class_of(edition);
  std::vector<DesktopFile> files;
  files.push_back(
      {id + ".desktop",
       fmt::format("[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name={}\n"
                   "Comment={}\n"
                   "Exec={}\n"
                   "Icon={}\n"
                   "Categories={}\n"
                   "StartupWMClass={}\n",
                   studio ? "Quillet Studio" : "Quillet",
                   studio ? "Roblox Studio launcher and settings" : "Roblox launcher and settings", exec,
                   id, studio ? "Development;" : "Game;", id)});
  // %u is the desktop field code for a single URL, handed to the program after the launch word.
  files.push_back(
      {link_handler_id(edition) + ".desktop",
       fmt::format("[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name={}\n"
                   "GenericName={}\n"
                   "Comment={}\n"
                   "Exec={} launch %u\n"
                   "Icon={}\n"
                   "Categories={}\n"
                   "MimeType={};\n"
                   "StartupNotify=false\n"
                   "StartupWMClass={}\n",
                   studio ? "Roblox Studio" : "Roblox",
                   studio ? "Roblox Studio (Quillet Studio)" : "Roblox (Quillet)",
                   studio ? "Build Roblox experiences through Quillet Studio" : "Play Roblox through Quillet",
                   exec, id, studio ? "Development;" : "Game;",
                   studio ? "x-scheme-handler/roblox-studio;x-scheme-handler/roblox-studio-auth"
                          : "x-scheme-handler/roblox-player;x-scheme-handler/roblox",
                   wm_class)});
  files.push_back({std::string(wm_class) + ".desktop",
                   fmt::format("[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name={}\n"
                               "Exec={} launch\n"
                               "Icon={}\n"
                               "StartupWMClass={}\n"
                               "NoDisplay=true\n",
                               studio ? "Roblox Studio" : "Roblox", exec, id, wm_class)});
  return files;
}

// Returns the path unchanged when every byte is plain, otherwise quoted; for example /opt/my
// app/50% becomes "/opt/my app/50%%" with the quotation marks included.
Result<std::string> exec_text(const Path& path) {
  const std::string text = display(path);
  bool plain = true;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, tab and newline among them, are refused outright, since no escaping lets an
    // entry value carry them.
    if (byte < 0x20 || byte == 0x7F)
      return fail("the program's path {} holds a control character, which a desktop entry cannot hold",
                  text);
    plain = plain && plain_exec_char(c);
  }
  if (plain) return text;
  // Inside quotation marks a desktop entry escapes ", `, $ and \ with a
  // backslash. A backslash is then escaped once more for the value's own
  // string escapes, and "%" is doubled so it is not taken for a field code.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\\\\\"; break;
      case '"':
      case '`':
      case '$': out += '\\'; out += c; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

Path applications_dir() { return data_home() / "applications"; }
Path hicolor_icons_dir() { return data_home() / "icons/hicolor"; }

// Splits XDG_DATA_DIRS on colons, using the two standard directories when it is unset or empty; a
// doubled colon yields an empty path, and a value without colons yields one entry.
std::vector<Path> system_data_dirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = value && *value ? value : "/usr/local/share:/usr/share";
  std::vector<Path> out;
  for (;;) {
    std::size_t colon = dirs.find(':');
    out.emplace_back(std::string(dirs.substr(0, colon)));
    // With npos the substring takes the rest, so the last piece is added before returning.
    if (colon == std::string_view::npos) return out;
    dirs.remove_prefix(colon + 1);
  }
}

Status install_desktop_entries(bool make_default) {
  // Returns success before anything else, so --default does nothing here either.
  if (in_flatpak()) return {};
  const std::string handler_file = link_handler_id() + ".desktop";

  bool system_copy = false;
  // When any system data directory already has the link handler file, no per-user icons or entries
  // are written, though the default can still be set below.
  for (const Path& dir : system_data_dirs())
    if (quillet::is_regular_file(dir / "applications" / handler_file)) system_copy = true;

  if (!system_copy) {
    auto program = running_executable_path();
    // Errors in finding or quoting the program's path end the install before any file is written.
    if (!program) return program.error();
    auto exec = exec_text(*program);
    if (!exec) return exec.error();

    for (const IconImage& icon : icon_set()) {
      Path path = icon_path(icon.size);
      // A failure returns at once and leaves files already written in place.
      if (auto made = create_dirs(path.parent_path()); !made) return made;
      if (auto written = write_file(path, icon.png); !written) return written;
    }
    run_tool("gtk-update-icon-cache", {"-f", "-t", hicolor_icons_dir().native()});

    const Path apps = applications_dir();
    if (auto made = create_dirs(apps); !made) return made;
    for (const DesktopFile& file : desktop_entry_files(edition(), *exec))
      if (auto written = write_file(apps / file.name, file.contents); !written) return written;
    run_tool("update-desktop-database", {apps.native()});
  }

  if (make_default) {
    const auto schemes = link_schemes();
    // Sets the handler for both schemes in one call; unlike the cache tools, failing to start or a
    // nonzero exit is reported as an error.
    auto child = spawn(command_in_path(
        "xdg-mime", {"default", handler_file, std::string(schemes[0]), std::string(schemes[1])}));
    if (!child) return fail("could not run xdg-mime: {}", child.error());
    auto status = wait_for(child->pid);
    if (!status || !status->success()) return fail("xdg-mime could not set the default");
  }
  return {};
}

void uninstall_desktop_entries() {
  if (in_flatpak()) return;
  const Path apps = applications_dir();
  std::error_code ignored;
  // An empty Exec suffices because it does not affect the file names; files that are already gone
  // are ignored through the error_code overload.
  for (const DesktopFile& file : desktop_entry_files(edition(), ""))
    std::filesystem::remove(apps / file.name, ignored);
  run_tool("update-desktop-database", {apps.native()});
  for (const IconImage& icon : icon_set()) std::filesystem::remove(icon_path(icon.size), ignored);
}

bool is_default_link_handler() {
  // A run that fails counts as not being the default.
  auto answer = run_captured(command_in_path("xdg-mime", {"query", "default", std::string(link_schemes()[0])}));
  if (!answer) return false;
  // xdg-mime's answer is decoded lossily and trimmed, dropping its trailing newline, before it is
  // compared with the handler's file name.
  return trim_unicode(lossy_utf8(answer->out)) == link_handler_id() + ".desktop";
}

}  // namespace quillet
