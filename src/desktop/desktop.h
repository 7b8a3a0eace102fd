#pragma once
// Desktop integration: the edition's desktop entries and hicolor icons for
// the current user, and the default handler of its link schemes (through
// xdg-mime). Inside a Flatpak the sandbox's packaging provides all of this,
// so installing and removing do nothing there. The identifiers they use are
// in base/edition.h.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/edition.h"
#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// The class Roblox's own client window carries.
std::string_view window_class();
// The edition's two link schemes as MIME types, in order.
std::array<std::string_view, 2> link_schemes();

// One image of an icon set.
struct IconImage {
  int size;               // width and height in pixels
  std::string_view png;   // the PNG file's bytes
};
// The edition's icons, sizes 16, 24, 32, 48, 64, 128, 256 and 512 in order.
std::span<const IconImage> icon_set(Edition edition);
std::span<const IconImage> icon_set();

struct DesktopFile {
  std::string name;      // file name, ".desktop" included
  std::string contents;
};
// The launcher, the link handler and the hidden window-class entry.
std::vector<DesktopFile> desktop_entry_files(Edition edition, std::string_view exec);

// The Exec text that starts the program at `path`: the path itself when it
// holds only ASCII letters, digits and "/._-+", else the path in quotation
// marks with the characters a desktop entry reserves escaped. Fails for a
// path holding a control character, which no desktop entry can carry.
Result<std::string> exec_text(const Path& path);

// XDG_DATA_HOME's base (or ~/.local/share) joined with "applications".
Path applications_dir();
// The same base joined with "icons/hicolor".
Path hicolor_icons_dir();
// The pieces of XDG_DATA_DIRS, or of "/usr/local/share:/usr/share".
std::vector<Path> system_data_dirs();

// Writes the icons and the three entries for the current user (unless a
// system-wide link handler entry exists) and, when `make_default` is on, makes
// the link handler the default for the edition's schemes. Errors are the
// system's text, or the xdg-mime sentences.
Status install_desktop_entries(bool make_default);
// Removes the user's entries and icons; never fails.
void uninstall_desktop_entries();
// Whether xdg-mime names the link handler as the first scheme's default.
bool is_default_link_handler();

}  // namespace quillet
